#include "alertsender.h"
#include "dbusnotifier.h"
#include "signaturestore.h"
#include "support/xserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

// The desktop notifications of --alert on a real notification server: dunst, on a private X
// server, on the private session bus that tests/alerts/notifications.sh starts the suite on (no
// service is started on demand there); dbus-monitor shows every Notify call that reaches the bus.
class NotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void oneAppearanceOneNotification();
    void unavailable_data();
    void unavailable();
    void toldAgainAfterShown();
    void scansOfTheWatching();
};

namespace {

const QString notificationsName = QStringLiteral("org.freedesktop.Notifications");
// How long a step may take on a busy machine before the suite gives up: it only guards a hang.
constexpr int hangGuardMs = 30000;

bool notificationServerOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(notificationsName);
}

// dunst on an Xvfb of its own, owning org.freedesktop.Notifications on the session bus.
class NotificationServer
{
public:
    bool start()
    {
        if (!display)
            display = std::make_unique<PrivateXServer>(QStringLiteral("640x480x24"));
        if (display->display().isEmpty())
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display->display());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        dunst.setProcessEnvironment(environment);
        dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dunst.setStandardOutputFile(QProcess::nullDevice());
        dunst.start(QStringLiteral("dunst"), {});
        if (!dunst.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(hangGuardMs);
        while (dunst.state() == QProcess::Running && !deadline.hasExpired()) {
            if (notificationServerOnBus())
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    // The server keeps the name but answers nothing.
    void pause() { ::kill(pid_t(dunst.processId()), SIGSTOP); }
    void stop()
    {
        if (dunst.state() == QProcess::NotRunning)
            return;
        dunst.kill(); // SIGKILL, which ends a paused process too
        dunst.waitForFinished(hangGuardMs);
        QDeadlineTimer deadline(hangGuardMs);
        while (notificationServerOnBus() && !deadline.hasExpired())
            QTest::qWait(50);
    }
    ~NotificationServer() { stop(); }

private:
    std::unique_ptr<PrivateXServer> display;
    QProcess dunst;
};

// dbus-monitor on the session bus, watching the Notify calls. Each call is the list of its
// arguments' lines as dbus-monitor prints them, trimmed.
class NotifyMonitor
{
public:
    bool start()
    {
        monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--session"), QStringLiteral("type='method_call',interface='"
                                                                   "org.freedesktop.Notifications',member='Notify'")});
        if (!monitor.waitForStarted(10000))
            return false;
        // it has become a monitor once it lost its own name
        while (!output.contains("member=NameLost") && monitor.waitForReadyRead(hangGuardMs))
            output += monitor.readAllStandardOutput();
        return output.contains("member=NameLost");
    }
    ~NotifyMonitor()
    {
        monitor.kill();
        monitor.waitForFinished(10000);
    }

    QList<QStringList> calls()
    {
        output += monitor.readAllStandardOutput();
        QList<QStringList> found;
        bool inCall = false;
        for (const QByteArray &line : output.split('\n')) {
            if (!line.startsWith(' ')) {
                inCall = line.startsWith("method call ") && line.contains("member=Notify");
                if (inCall)
                    found.append(QStringList());
            } else if (inCall) {
                found.last().append(QString::fromUtf8(line.trimmed()));
            }
        }
        return found;
    }

    // Waits until the bus has shown the monitor a call with this summary.
    bool waitForSummary(const QString &summary)
    {
        const QString line = QStringLiteral("string \"%1\"").arg(summary);
        QDeadlineTimer deadline(hangGuardMs);
        while (!deadline.hasExpired()) {
            for (const QStringList &call : calls()) {
                if (call.size() > 3 && call.at(3) == line)
                    return true;
            }
            monitor.waitForReadyRead(50);
        }
        return false;
    }

private:
    QProcess monitor;
    QByteArray output;
};

// The calls' summaries and bodies, as "Kessel found | at 812 407".
QStringList summariesAndBodies(const QList<QStringList> &calls)
{
    QStringList texts;
    for (const QStringList &call : calls) {
        const auto text = [&call](int i) {
            QString line = call.value(i);
            return line.startsWith(QLatin1String("string \"")) ? line.mid(8).chopped(1) : QStringLiteral("?") + line;
        };
        texts += text(3) + QStringLiteral(" | ") + text(4);
    }
    return texts;
}

// Notifies a last call through the notifier and waits for it on the monitor: the bus hands calls
// of one connection on in their order, so every call before it has been seen; that one is left out.
QList<QStringList> callsBefore(DesktopNotifier *notifier, NotifyMonitor &monitor)
{
    const QString end = QStringLiteral("end of the test");
    notifier->notify(end, QString());
    if (!monitor.waitForSummary(end))
        return {{QStringLiteral("the monitor did not see the last call")}};
    QList<QStringList> calls = monitor.calls();
    calls.removeLast();
    return calls;
}

std::vector<FoundObject> objects(const SignatureStore &store, const QList<std::tuple<const char *, int, int>> &places)
{
    std::vector<FoundObject> found;
    for (const auto &[name, x, y] : places) {
        FoundObject object;
        object.signature = store.indexOf(name);
        object.x = x;
        object.y = y;
        object.hits = 1;
        found.push_back(object);
    }
    return found;
}

} // namespace

// One object that appears: one Notify call with the tool's name and icon, "Kessel found" and its
// place, the desktop entry as hint, no actions, nothing to replace, the server's own timeout.
void NotificationsTest::oneAppearanceOneNotification()
{
    NotificationServer server;
    QVERIFY(server.start());
    NotifyMonitor monitor;
    QVERIFY(monitor.start());

    const SignatureStore store = SignatureStore::builtIn();
    AlertSender sender(ObjectAlerts(store, {store.indexOf("Kessel")}), DesktopNotifier::create());
    QSignalSpy shown(sender.notifier(), &DesktopNotifier::shown);
    QSignalSpy told(&sender, &AlertSender::unavailable);
    QCOMPARE(sender.takeScan(objects(store, {{"Banner", 5, 5}, {"Kessel", 812, 407}}), 0).size(), size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), hangGuardMs);
    QVERIFY(shown.at(0).at(0).toUInt() > 0);

    const QList<QStringList> calls = callsBefore(sender.notifier(), monitor);
    QCOMPARE(calls.size(), 1);
    const QStringList expected{
        QStringLiteral("string \"VANDO Finder\""),
        QStringLiteral("uint32 0"),
        QStringLiteral("string \"org.vandofinder.VandoFinder\""),
        QStringLiteral("string \"Kessel found\""),
        QStringLiteral("string \"at 812 407\""),
        QStringLiteral("array ["),
        QStringLiteral("]"),
        QStringLiteral("array ["),
        QStringLiteral("dict entry("),
        QStringLiteral("string \"desktop-entry\""),
        QStringLiteral("variant             string \"org.vandofinder.VandoFinder\""),
        QStringLiteral(")"),
        QStringLiteral("]"),
        QStringLiteral("int32 -1"),
    };
    QCOMPARE(calls.at(0), expected);
    QCOMPARE(told.size(), 0);
}

// Where no notification can be shown, several notifications say so once, with the reason.
void NotificationsTest::unavailable_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("callsOnBus");

    QTest::newRow("no server on the bus") << "none" << "no notification server is on the session bus" << 3;
    QTest::newRow("a server that does not answer") << "paused" << "the notification server did not answer" << 3;
    QTest::newRow("no bus") << "no bus" << "no session bus: " << 0;
}

void NotificationsTest::unavailable()
{
    QFETCH(QString, server);
    QFETCH(QString, reason);
    QFETCH(int, callsOnBus);

    NotificationServer dunst;
    if (server == QLatin1String("paused")) {
        QVERIFY(dunst.start());
        dunst.pause();
    }
    QVERIFY(!notificationServerOnBus() || server == QLatin1String("paused"));
    NotifyMonitor monitor;
    QVERIFY(monitor.start());

    const QDBusConnection bus = server == QLatin1String("no bus")
        ? QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/vandofinder-bus"), QStringLiteral("nowhere"))
        : QDBusConnection::sessionBus();
    DBusNotifier notifier(bus, 1000);
    QSignalSpy told(&notifier, &DesktopNotifier::unavailable);
    QSignalSpy shown(&notifier, &DesktopNotifier::shown);
    for (int i = 0; i < 3; ++i)
        notifier.notify(QStringLiteral("Kessel found"), QStringLiteral("at %1 0").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(notifier.callsInFlight(), 0, hangGuardMs);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.at(0).at(0).toString().startsWith(reason), qPrintable(told.at(0).at(0).toString()));
    QCOMPARE(shown.size(), 0);
    // the calls went out all the same (dbus-monitor prints them a moment after the bus answered)
    QTRY_COMPARE_WITH_TIMEOUT(monitor.calls().size(), callsOnBus, hangGuardMs);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// Once a notification was shown, a server that goes away is told again, once; and one that comes
// back is used again.
void NotificationsTest::toldAgainAfterShown()
{
    DBusNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy told(&notifier, &DesktopNotifier::unavailable);
    QSignalSpy shown(&notifier, &DesktopNotifier::shown);

    notifier.notify(QStringLiteral("before"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(notifier.callsInFlight(), 0, hangGuardMs);
    QCOMPARE(told.size(), 1);

    NotificationServer dunst;
    QVERIFY(dunst.start());
    notifier.notify(QStringLiteral("while it runs"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(notifier.callsInFlight(), 0, hangGuardMs);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(told.size(), 1);

    dunst.stop();
    notifier.notify(QStringLiteral("after it"), QString());
    notifier.notify(QStringLiteral("after it again"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(notifier.callsInFlight(), 0, hangGuardMs);
    QCOMPARE(told.size(), 2);
    QCOMPARE(told.at(1).at(0).toString(), QStringLiteral("no notification server is on the session bus"));
    QCOMPARE(shown.size(), 1);
}

// The watching's scans through AlertSender: objects appear, stay, move a little, another kind
// comes, a second one within 5 s is dropped, one after 5 s alerts; exactly these Notify calls.
void NotificationsTest::scansOfTheWatching()
{
    NotificationServer server;
    QVERIFY(server.start());
    NotifyMonitor monitor;
    QVERIFY(monitor.start());

    const SignatureStore store = SignatureStore::builtIn();
    std::vector<int> kinds;
    QString error;
    QVERIFY(alertKinds(store, {QStringLiteral("Kessel"), QStringLiteral("Herb (hidden)")}, &kinds, &error));
    AlertSender sender(ObjectAlerts(store, kinds), DesktopNotifier::create());
    QSignalSpy told(&sender, &AlertSender::unavailable);

    const QList<std::pair<qint64, std::vector<FoundObject>>> scans{
        {0, objects(store, {{"Banner", 10, 10}})},
        {500, objects(store, {{"Banner", 10, 10}, {"Kessel", 100, 200}})},
        {1000, objects(store, {{"Banner", 10, 10}, {"Kessel", 100, 200}})},
        {1500, objects(store, {{"Kessel", 110, 195}, {"Herb (hidden)", 1919, 1079}})},
        {2000, objects(store, {{"Kessel", 110, 195}, {"Herb (hidden)", 1919, 1079}, {"Kessel", 900, 900}})},
        {5000, objects(store, {{"Kessel", 110, 195}, {"Kessel", 900, 900}})},
        {5500, objects(store, {{"Kessel", 110, 195}, {"Kessel", 900, 900}, {"Kessel", 1500, 800}})},
        {6000, objects(store, {{"Kessel", 110, 195}, {"Kessel", 900, 900}, {"Kessel", 1500, 800}})},
    };
    for (const auto &[at, found] : scans)
        sender.takeScan(found, at);

    QCOMPARE(summariesAndBodies(callsBefore(sender.notifier(), monitor)),
             (QStringList{"Kessel found | at 100 200", "Herb (hidden) found | at 1919 1079",
                          "Kessel found | at 1500 800"}));
    QCOMPARE(told.size(), 0);
}

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
