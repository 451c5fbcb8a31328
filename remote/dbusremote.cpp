/*
 * Carries actions between processes over the session bus, in both directions. In the listening
 * process, listen() exports this object and takes the well-known name; an incoming ActivateAction
 * then reaches the adaptor, which emits actionRequested on the DBusRemote. In the sending process,
 * send() looks for an owner of that name and makes the same call to it, without listen() having
 * been called. Path, interface and name come from the same helpers on both sides, so they cannot
 * drift apart.
 */
#include "dbusremote.h"

#include "translate.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace {

QString objectPath()
{
    return QStringLiteral("/org/vandofinder/VandoFinder");
}

QString applicationInterface()
{
    return QStringLiteral("org.freedesktop.Application");
}

} // namespace

// The standard interface of a desktop application on the bus: Activate (brings nothing forward:
// the window stays where it is), Open (the tool opens no files) and ActivateAction, which hands
// the action on.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(DBusRemote *remote) : QDBusAbstractAdaptor(remote), remote(remote) {}

public slots:
    void Activate(const QVariantMap &platformData) { Q_UNUSED(platformData); }
    void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        Q_UNUSED(uris);
        Q_UNUSED(platformData);
    }
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData)
    {
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
        // Handlers connected directly run before this slot returns, and the caller gets its reply
        // only after that, so a slow handler uses up the sender's waiting time.
        emit remote->actionRequested(actionName);
    }

private:
    // Also the adaptor's QObject parent, which deletes it; this pointer owns nothing.
    DBusRemote *remote;
};

DBusRemote::DBusRemote()
{
    // Owned by this object as its child. ExportAdaptors publishes child adaptors, so nothing is
    // reachable on the bus until listen() registers the object.
    new ApplicationAdaptor(this);
}

DBusRemote::~DBusRemote()
{
    // A process that only sends has nothing to withdraw.
    if (!registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath());
    bus.unregisterService(name());
}

bool DBusRemote::listen(QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *error = ::tr("no session bus: %1").arg(bus.lastError().message());
        return false;
    }
    // The object goes up before the name is taken, so that whoever sees the name owned finds the
    // path already served.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors)) {
        *error = ::tr("the path %1 is taken on the session bus").arg(objectPath());
        return false;
    }
    if (!bus.registerService(name())) {
        bus.unregisterObject(objectPath());
        *error = ::tr("%1 is owned by another instance").arg(name());
        return false;
    }
    registered = true;
    return true;
}

RemoteControl::SendOutcome DBusRemote::send(const QString &action, QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *error = ::tr("no session bus: %1").arg(bus.lastError().message());
        return Failed;
    }
    // Asked first, so that an absent instance is told apart from a call that failed; *error stays
    // untouched here.
    if (!bus.interface()->isServiceRegistered(name()))
        return NoInstance;
    QDBusMessage call = QDBusMessage::createMethodCall(name(), objectPath(), applicationInterface(),
                                                       QStringLiteral("ActivateAction"));
    // The arguments have the types that ActivateAction declares: a string, a list of variants and
    // a map, the last two empty. The call below waits at most 10 seconds.
    call << action << QVariant::fromValue(QVariantList()) << QVariant::fromValue(QVariantMap());
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *error = ::tr("%1 did not take the action: %2").arg(name(), reply.errorMessage());
        return Failed;
    }
    return Delivered;
}

std::unique_ptr<RemoteControl> RemoteControl::create()
{
    return std::make_unique<DBusRemote>();
}

#include "dbusremote.moc"
