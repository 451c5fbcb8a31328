#ifndef VANDOFINDER_DBUSNOTIFIER_H
#define VANDOFINDER_DBUSNOTIFIER_H

#include "desktopnotifier.h"

#include <QDBusConnection>

class QDBusPendingCallWatcher;

// The notification server on a bus (the session bus, as DesktopNotifier::create() gives it):
// org.freedesktop.Notifications.Notify, called without waiting, with the tool's name and icon, no
// notification to replace, no actions, the desktop entry as hint and the server's own timeout.
// An error for the call (no server owns the name and none can be started, the call refused) or no
// answer within replyTimeoutMs makes the notification unavailable.
class DBusNotifier : public DesktopNotifier
{
    Q_OBJECT

public:
    static constexpr int defaultReplyTimeoutMs = 10000;

    explicit DBusNotifier(const QDBusConnection &bus, int replyTimeoutMs = defaultReplyTimeoutMs);
    void notify(const QString &summary, const QString &body) override;
    // Notify calls sent and not answered yet.
    int callsInFlight() const { return inFlight; }

private:
    void answered(QDBusPendingCallWatcher *watcher);

    QDBusConnection bus;
    int replyTimeoutMs;
    int inFlight = 0;
};

#endif
