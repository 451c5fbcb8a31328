#ifndef VANDOFINDER_NONOTIFIER_H
#define VANDOFINDER_NONOTIFIER_H

#include "desktopnotifier.h"

// Where the tool has no way to the desktop's notifications (built without Qt's D-Bus module): every
// notification is dropped, and the first says so.
class NoNotifier : public DesktopNotifier
{
    Q_OBJECT

public:
    void notify(const QString &summary, const QString &body) override;
};

#endif
