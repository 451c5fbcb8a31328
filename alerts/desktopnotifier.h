#ifndef VANDOFINDER_DESKTOPNOTIFIER_H
#define VANDOFINDER_DESKTOPNOTIFIER_H

#include <QObject>
#include <QString>

#include <memory>

// A notification on the desktop, shown by the desktop's notification server: on Linux the one on
// the session bus (org.freedesktop.Notifications, dbusnotifier.cpp), elsewhere none (nonotifier.cpp).
// notify() never waits: what the server answers comes later, through the event loop.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    // The tool's name and icon, as every notification shows them.
    static QString applicationName() { return QStringLiteral("VANDO Finder"); }
    static QString iconName() { return QStringLiteral("org.vandofinder.VandoFinder"); }
    // The desktop entry's id (its file name without .desktop), the hint that ties them to the tool.
    static QString desktopEntry() { return QStringLiteral("org.vandofinder.VandoFinder"); }

    // The way of this platform: the session bus's notification server where Qt's D-Bus module is.
    static std::unique_ptr<DesktopNotifier> create();

    // Asks for one notification; it is dropped where it cannot be shown.
    virtual void notify(const QString &summary, const QString &body) = 0;

signals:
    // Once, when the first notification could not be shown (no server on the bus, no answer in
    // time, no bus at all, no notifications on this platform), with the reason; again only after a
    // notification was shown in between. It may come during notify().
    void unavailable(const QString &reason);
    // The server took a notification and gave it this id.
    void shown(quint32 id);

protected:
    // What a back end reports: emits unavailable() where it has not been emitted since the last
    // notification shown.
    void reportUnavailable(const QString &reason);
    void reportShown(quint32 id);

private:
    bool unavailableTold = false;
};

#endif
