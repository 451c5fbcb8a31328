// The capture through the desktop portal, on a private session bus where a stand-in portal
// (testportal, its path in TEST_PORTAL) answers as told: a picture, a denial, a failure or nothing.
// Also the library's, the window's and the scanner's behaviour after each failure.

#include "capturetesting.h"
#include "desktopcapture.h"
#include "portalcapture.h"
#include "scansession.h"
#include "scanwatch.h"
#include "windowprobe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const char portalName[] = "org.freedesktop.portal.Desktop";

bool portalOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(portalName));
}

// The stand-in portal as a child process; it is stopped, and its name gone from the bus, at the end.
class TestPortal
{
public:
    ~TestPortal() { stop(); }

    bool start(const QStringList &arguments)
    {
        stop();
        process.start(qEnvironmentVariable("TEST_PORTAL"), arguments);
        if (!process.waitForStarted())
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        return process.readLine().trimmed() == "ready";
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        QElapsedTimer timer;
        timer.start();
        while (portalOnBus() && timer.elapsed() < 10000)
            QTest::qWait(10);
    }

    // The handle tokens of the requests it received.
    QStringList requests()
    {
        QStringList tokens;
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n');
        for (const QString &line : lines) {
            if (line.startsWith("request "))
                tokens.append(line.mid(8));
        }
        return tokens;
    }

    QProcess process;
};


// One request to the portal, waited for (the tests' own event loop: the tool's never waits).
QImage askPortal(PortalScreenshot &portal, QString *error)
{
    QSignalSpy finished(&portal, &PortalScreenshot::finished);
    if (!portal.start(error))
        return QImage();
    if (!finished.wait(defaultPortalTimeoutMs + 10000)) {
        *error = QStringLiteral("no answer, not even a failure");
        return QImage();
    }
    *error = portal.errorString();
    return portal.picture();
}

} // namespace

class PortalCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void success();
    void failures_data();
    void failures();
    void onlyOneWait();
    void watchSaysWhy();
    void window();
    void scanner_data();
    void scanner();

private:
    // Starts the portal in the mode ("" for none); "success" copies `picture` to `target`.
    bool startPortal(const QString &mode, int delayMs = 0);

    QTemporaryDir directory;
    QString picture;   // what the portal's screenshots show
    QString target;    // where the portal puts them
    QImage expected;
    TestPortal portal;
};

void PortalCaptureTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the suite runs on a private session bus");
    QVERIFY(!portalOnBus());
    QVERIFY(directory.isValid());
    expected = QImage(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x)
            expected.setPixel(x, y, qRgb(x % 256, (x * y) % 256, y));
    }
    picture = directory.filePath("desktop.png");
    target = directory.filePath("Screenshot.png");
    QVERIFY(expected.save(picture));
}

void PortalCaptureTest::init()
{
    portal.stop();
    qputenv("VANDOFINDER_CAPTURE", "portal");
    qunsetenv("VANDOFINDER_PORTAL_TIMEOUT_MS");
}

bool PortalCaptureTest::startPortal(const QString &mode, int delayMs)
{
    if (mode.isEmpty())
        return true;
    if (mode == "success")
        return portal.start({mode, picture, target, QString::number(delayMs)});
    return portal.start({mode});
}

void PortalCaptureTest::success()
{
    QVERIFY(startPortal("success"));
    PortalScreenshot screenshot;
    QString error;
    const QImage shot = askPortal(screenshot, &error);
    QVERIFY2(!shot.isNull(), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(shot.devicePixelRatio(), 1.0);
    QVERIFY(sameColours(shot, expected));
    QVERIFY(!QFile::exists(target)); // read, then removed

    // One request per capture, each with a token of its own.
    QStringList tokens;
    QTRY_VERIFY((tokens += portal.requests(), tokens.size() == 1));
    QVERIFY(!askPortal(screenshot, &error).isNull());
    QTRY_VERIFY((tokens += portal.requests(), tokens.size() == 2));
    QVERIFY(tokens[0].startsWith("vandofinder_"));
    QVERIFY(tokens[0] != tokens[1]);

    // A grab that does not wait fails at once where only the portal could answer, and asks nothing.
    QVERIFY(grabDesktop(&error).isNull());
    QCOMPARE(error, QString("only the desktop portal can take the picture here, and this capture does not wait for its answer"));
    QTest::qWait(100);
    QVERIFY(portal.requests().isEmpty());
}

void PortalCaptureTest::failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("denied") << "deny" << "the screenshot was cancelled or not allowed";
    QTest::newRow("failed") << "fail" << "the desktop portal could not take the screenshot (response 2)";
    QTest::newRow("no portal") << "" << "no desktop portal answers on the session bus";
    QTest::newRow("no answer") << "silent" << "the desktop portal did not answer in time (waited 0.8 s)";
}

void PortalCaptureTest::failures()
{
    QFETCH(QString, mode);
    QFETCH(QString, reason);

    qputenv("VANDOFINDER_PORTAL_TIMEOUT_MS", "800");
    QVERIFY(startPortal(mode));
    PortalScreenshot screenshot;
    QElapsedTimer timer;
    timer.start();
    QString error;
    QVERIFY(askPortal(screenshot, &error).isNull());
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QVERIFY(timer.elapsed() < defaultPortalTimeoutMs / 2); // the shortened wait, not the default

    // Nothing is left behind that stops the next capture.
    QVERIFY(startPortal("success"));
    QVERIFY2(sameColours(askPortal(screenshot, &error), expected), qPrintable(error));
}

void PortalCaptureTest::onlyOneWait()
{
    // While a request waits for the portal, a second one fails at once and asks nothing; the
    // session, which asks through its own, is busy meanwhile.
    QVERIFY(startPortal("success", 400));
    PortalScreenshot screenshot;
    QSignalSpy finished(&screenshot, &PortalScreenshot::finished);
    QString error;
    QVERIFY2(screenshot.start(&error), qPrintable(error));
    QVERIFY(screenshot.isWaiting());
    QString secondError;
    QVERIFY(!screenshot.start(&secondError));
    QCOMPARE(secondError, QString("a capture is already waiting for the desktop portal"));
    QVERIFY(finished.wait(10000));
    QVERIFY2(sameColours(screenshot.picture(), expected), qPrintable(screenshot.errorString()));
    QCOMPARE(finished.size(), 1);
    QStringList tokens;
    QTRY_VERIFY((tokens += portal.requests(), !tokens.isEmpty()));
    QTest::qWait(100);
    QCOMPARE(tokens + portal.requests(), tokens); // the second start asked nothing

    ScanSession session;
    QSignalSpy captured(&session, &ScanSession::captureFinished);
    QVERIFY2(session.startCapture(&error), qPrintable(error));
    QVERIFY(session.isBusy());
    QVERIFY(!session.startCapture(&secondError));
    QVERIFY(!session.startFind(FindRequest()));
    QVERIFY(captured.wait(10000));
    QCOMPARE(captured.size(), 1);
    QVERIFY2(captured.at(0).at(0).toBool(), qPrintable(captured.at(0).at(1).toString()));
    QVERIFY(!session.isBusy());
    QVERIFY(sameColours(session.screenImage(), expected));
}

void PortalCaptureTest::watchSaysWhy()
{
    // Watch captures again and again without waiting for the portal: each round says why it could
    // not, and the portal is asked nothing.
    QVERIFY(startPortal("success"));
    ScanSession session;
    ScanWatch watch(&session);
    QSignalSpy failed(&watch, &ScanWatch::roundFailed);
    watch.start();
    QVERIFY(failed.wait(5000));
    watch.stop();
    QCOMPARE(failed.at(0).at(0).toString(),
             QString("Could not capture the screen: only the desktop portal can take the picture here, and this "
                     "capture does not wait for its answer"));
    QTest::qWait(100);
    QVERIFY(portal.requests().isEmpty());
}

void PortalCaptureTest::window()
{
    VandoFinder window(1, normalArgs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VandoFinderProbe probe(window);
    const FinderForm &ui = probe.ui();
    qputenv("VANDOFINDER_PORTAL_TIMEOUT_MS", "500");

    QVERIFY(startPortal("deny"));
    clickAndSettle(ui.takeButton);
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Could not capture the screen: the screenshot was cancelled or not allowed"));
    QVERIFY(probe.screenPixmap().isNull());
    QVERIFY(probe.screenImage().isNull());
    QCOMPARE(probe.bufferWidth(), 0);
    clickAndSettle(ui.findButton); // nothing to scan, nothing breaks
    QCOMPARE(ui.countlabel->text(), QString("0"));

    QVERIFY(startPortal("success"));
    clickAndSettle(ui.takeButton);
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    QVERIFY(sameColours(probe.screenPixmap().toImage(), expected));
    QCOMPARE(probe.screenPixmap().devicePixelRatio(), 1.0);
    QCOMPARE(QSize(probe.bufferWidth(), probe.bufferHeight()), expected.size());
    QCOMPARE(window.size(), QSize(660, 560));

    QVERIFY(startPortal("silent"));
    clickAndSettle(ui.takeButton);
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Could not capture the screen: the desktop portal did not answer in time (waited 0.5 s)"));
    QVERIFY(probe.screenPixmap().isNull());
    QCOMPARE(probe.bufferWidth(), 0);
    QVERIFY(window.isVisible());
}

void PortalCaptureTest::scanner_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message"); // empty: the capture works

    const QStringList portalOnly = {"VANDOFINDER_CAPTURE=portal", "VANDOFINDER_PORTAL_TIMEOUT_MS=500"};
    QTest::newRow("picture") << "success" << portalOnly << QString();
    QTest::newRow("denied") << "deny" << portalOnly
                            << "the screenshot was cancelled or not allowed";
    QTest::newRow("no portal") << "" << portalOnly << "no desktop portal answers on the session bus";
    QTest::newRow("no answer") << "silent" << portalOnly
                               << "the desktop portal did not answer in time (waited 0.5 s)";
    // Qt's minimal platform has no screens to grab: auto turns to the portal, toolkit gives up.
    QTest::newRow("auto, toolkit cannot grab")
            << "success" << QStringList{"VANDOFINDER_CAPTURE=auto", "QT_QPA_PLATFORM=minimal"} << QString();
    QTest::newRow("auto, neither can")
            << "deny" << QStringList{"VANDOFINDER_CAPTURE=auto", "QT_QPA_PLATFORM=minimal"}
            << "there is no display: the platform \"minimal\" has no screens to grab, and through the "
               "desktop portal: the screenshot was cancelled or not allowed";
    QTest::newRow("toolkit cannot grab")
            << "success" << QStringList{"VANDOFINDER_CAPTURE=toolkit", "QT_QPA_PLATFORM=minimal"}
            << "there is no display: the platform \"minimal\" has no screens to grab";
}

void PortalCaptureTest::scanner()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);

    QVERIFY(startPortal(mode));
    QFile::remove("shot.png");
    const ScannerRun run = runScanner({"--capture", "-s", "shot.png", "-o", "results.dat"}, environment);
    if (message.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QVERIFY(sameColours(QImage("shot.png"), expected));
        QVERIFY(!QFile::exists(target));
    } else {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains("vandofinder-scan: Could not capture the screen: " + message),
                 qPrintable(run.errors));
        QVERIFY(!QFile::exists("shot.png"));
    }
}

QTEST_MAIN(PortalCaptureTest)
#include "tst_portalcapture.moc"
