/*
 * Picks the back end at build time and filters what back ends report, so that a run of failures is
 * told once until a notification is shown.
 */
#include "desktopnotifier.h"

#include "nonotifier.h"
#ifdef VANDOFINDER_DBUS_NOTIFIER
#include "dbusnotifier.h"

#include <QDBusConnection>
#endif

std::unique_ptr<DesktopNotifier> DesktopNotifier::create()
{
#ifdef VANDOFINDER_DBUS_NOTIFIER
    return std::make_unique<DBusNotifier>(QDBusConnection::sessionBus());
#else
    return std::make_unique<NoNotifier>();
#endif
}

void DesktopNotifier::reportUnavailable(const QString &reason)
{
    if (unavailableTold)
        return;
    // Set before emitting, so a slot that calls notify() again cannot cause a second report.
    unavailableTold = true;
    emit unavailable(reason);
}

void DesktopNotifier::reportShown(quint32 id)
{
    unavailableTold = false;
    emit shown(id);
}
