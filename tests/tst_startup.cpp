// Start-up: the mode that each argument list selects, through the real start-up sequence (Qt takes
// its own options out first), and the widgets that each mode shows.

#include <QMap>
#include <QProcess>
#include <QTest>

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void mode_data();
    void mode();
};

void StartupTest::mode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("debug");

    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("-d") << QStringList{"-d"} << true;
    QTest::newRow("-D") << QStringList{"-D"} << false;
    QTest::newRow("-dx") << QStringList{"-dx"} << false;
    QTest::newRow("--d") << QStringList{"--d"} << false;
    QTest::newRow("x -d") << QStringList{"x", "-d"} << false;
    QTest::newRow("-d more") << QStringList{"-d", "more", "-x"} << true;
    QTest::newRow("-widgetcount -d") << QStringList{"-widgetcount", "-d"} << true;
    QTest::newRow("-reverse -d") << QStringList{"-reverse", "-d"} << true;
    QTest::newRow("empty") << QStringList{""} << false;
}

void StartupTest::mode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, debug);

    QProcess probe;
    probe.start(QString::fromLocal8Bit(qgetenv("STARTUP_PROBE")), arguments);
    QVERIFY2(probe.waitForFinished(30000), "the start-up probe did not finish");
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    QMap<QString, QString> state;
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            state.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    const QString on = debug ? "1" : "0";
    const QString off = debug ? "0" : "1";
    QCOMPARE(state.value("debug"), on);
    QCOMPARE(state.value("notelabel"), off);
    QCOMPARE(state.value("debugsaveButton"), on);
    QCOMPARE(state.value("debugloadButton"), on);
    QCOMPARE(state.value("fixlabel2"), on);
    QCOMPARE(state.value("timelabel"), on);
    QCOMPARE(state.value("findButton"), QString("0"));
    QCOMPARE(state.value("screenlabel"), QString("0"));
    QCOMPARE(state.value("size"), QString("100x50"));
    QCOMPARE(state.value("title"), QString("VANDO Finder build 13-11-23"));
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
