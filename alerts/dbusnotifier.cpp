/*
 * Sends each notification as an asynchronous D-Bus call and turns its outcome into the base
 * class's reports. notify() gives up at once without a connection; otherwise a watcher per call
 * brings the answer or error to answered() through the event loop.
 */
#include "dbusnotifier.h"

#include "translate.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

DBusNotifier::DBusNotifier(const QDBusConnection &bus, int replyTimeoutMs)
    : bus(bus), replyTimeoutMs(replyTimeoutMs)
{
}

void DBusNotifier::notify(const QString &summary, const QString &body)
{
    if (!bus.isConnected()) {
        reportUnavailable(::tr("no session bus: %1").arg(bus.lastError().message()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntry()}};
    // Notify expects an unsigned replacement id, so the 0 is cast: a plain int would be marshalled
    // as signed and not match the method's signature.
    call << applicationName() << quint32(0) << iconName() << summary << body << QStringList() << hints
         << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    ++inFlight;
    // Connecting after the call loses no answer, since finished() is delivered from the event
    // loop.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DBusNotifier::answered);
}

void DBusNotifier::answered(QDBusPendingCallWatcher *watcher)
{
    // The watcher is the sender of the signal being handled, so it is deleted later, and its reply
    // can still be read below.
    watcher->deleteLater();
    --inFlight;
    const QDBusPendingReply<quint32> reply = *watcher;
    if (!reply.isError()) {
        reportShown(reply.value());
        return;
    }
    const QDBusError error = reply.error();
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        reportUnavailable(::tr("no notification server is on the session bus"));
        break;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        reportUnavailable(::tr("the notification server did not answer"));
        break;
    case QDBusError::Disconnected:
        reportUnavailable(::tr("no session bus: %1").arg(error.message()));
        break;
    default:
        reportUnavailable(::tr("the notification server refused: %1 (%2)").arg(error.message(), error.name()));
        break;
    }
}
