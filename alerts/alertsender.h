#ifndef VANDOFINDER_ALERTSENDER_H
#define VANDOFINDER_ALERTSENDER_H

#include "desktopnotifier.h"
#include "objectalerts.h"

#include <QObject>

#include <memory>

// The texts of an alert's notification: "NAME found", "at X Y".
QString alertSummary(const ObjectAlert &alert);
QString alertBody(const ObjectAlert &alert);

// What the watching does with each scan for --alert: it owns which objects are worth an alert and
// the way to the desktop's notifications, and sends one notification per alert.
class AlertSender : public QObject
{
    Q_OBJECT

public:
    AlertSender(ObjectAlerts alerts, std::unique_ptr<DesktopNotifier> notifier, QObject *parent = nullptr);

    // One scan's objects, seen at nowMs (a clock that never goes back): notifies each alert of
    // ObjectAlerts::update() and returns them.
    std::vector<ObjectAlert> takeScan(const std::vector<FoundObject> &objects, qint64 nowMs);

    ObjectAlerts &alerts() { return objectAlerts; }
    DesktopNotifier *notifier() const { return desktopNotifier.get(); }

signals:
    // The status bar's text, once, when the notifications cannot be shown (see
    // DesktopNotifier::unavailable).
    void unavailable(const QString &message);

private:
    ObjectAlerts objectAlerts;
    std::unique_ptr<DesktopNotifier> desktopNotifier;
};

#endif
