/*
 * Turns each scan into notifications: takeScan() has ObjectAlerts choose the objects, words each
 * alert and hands it to the notifier, whose failure reason comes back by signal and goes out again
 * as a status text.
 */
#include "alertsender.h"

#include "translate.h"

QString alertSummary(const ObjectAlert &alert)
{
    return ::tr("%1 found").arg(alert.name);
}

QString alertBody(const ObjectAlert &alert)
{
    return ::tr("at %1 %2").arg(alert.x).arg(alert.y);
}

AlertSender::AlertSender(ObjectAlerts alerts, std::unique_ptr<DesktopNotifier> notifier, QObject *parent)
    : QObject(parent), objectAlerts(std::move(alerts)), desktopNotifier(std::move(notifier))
{
    // The reason may arrive while takeScan() is still inside notify().
    connect(desktopNotifier.get(), &DesktopNotifier::unavailable, this, [this](const QString &reason) {
        emit unavailable(::tr("Alerts cannot be shown: %1").arg(reason));
    });
}

std::vector<ObjectAlert> AlertSender::takeScan(const std::vector<FoundObject> &objects, qint64 nowMs)
{
    std::vector<ObjectAlert> sent = objectAlerts.update(objects, nowMs);
    for (const ObjectAlert &alert : sent)
        desktopNotifier->notify(alertSummary(alert), alertBody(alert));
    return sent;
}
