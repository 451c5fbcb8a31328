// The window on a real Wayland desktop (run by tests/wayland/session.sh: sway, the desktop portal,
// grim): "Take Screen" through the portal, "Find Objects" with "onScreen" checked, the markers seen
// over the desktop in grim's picture at the hits, and gone from the next capture. There is no input
// device, so the test clicks the widgets itself.

#include "windowprobe.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

namespace {

// Waits for the process while the window keeps answering the compositor, which may wait for it
// before it draws. The process may end inside processEvents() (its notifiers run there), and
// waitForFinished() is false for a process that has ended: the state is what tells.
bool finishWhileAnswering(QProcess &process, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < timeoutMs) {
        process.waitForFinished(5);
        QCoreApplication::processEvents();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The desktop as the compositor shows it, taken by grim.
QImage grimPicture(const QString &name)
{
    const QString file = QDir::current().filePath(name);
    QFile::remove(file);
    QProcess grim;
    grim.start(QStringLiteral("grim"), {file});
    if (!finishWhileAnswering(grim, 20000)) {
        qWarning("grim failed or took longer than 20 s");
        return QImage();
    }
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Whether two pictures of the desktop agree everywhere outside the rectangle; *first gets the first
// pixel where they do not.
bool sameOutside(const QImage &a, const QImage &b, const QRect &window, QPoint *first = nullptr)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!window.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) {
                if (first)
                    *first = QPoint(x, y);
                return false;
            }
        }
    }
    return true;
}

// The ring check of the end-to-end tests: every hit of results.dat ringed in its colour, nothing
// else changed outside the window.
bool ringsShown(const QString &before, const QString &after, const QRect &window, QString *report)
{
    QProcess rings;
    rings.setProcessChannelMode(QProcess::MergedChannels);
    rings.start(qEnvironmentVariable("E2E_PICTURE"),
                {QStringLiteral("rings"), before, after, QStringLiteral("results.dat"),
                 QString::number(window.x()), QString::number(window.y()),
                 QString::number(window.width()), QString::number(window.height())});
    const bool shown = finishWhileAnswering(rings, 20000);
    *report = QString::fromLocal8Bit(rings.readAll());
    return shown;
}

} // namespace

class WaylandMarkersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void markersOverTheDesktop();

private:
    QImage desktop;
};

void WaylandMarkersTest::initTestCase()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QSKIP("needs a Wayland desktop: run through tests/wayland/session.sh");
    desktop = QImage(qEnvironmentVariable("DESKTOP_PICTURE")).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!desktop.isNull());
    // The background is on the screen once the compositor has drawn it.
    QTRY_VERIFY_WITH_TIMEOUT(sameOutside(grimPicture(QStringLiteral("start.png")), desktop, QRect()),
                             20000);
}

void WaylandMarkersTest::markersOverTheDesktop()
{
    VandoFinder window(2, debugArgs);
    VandoFinderProbe probe(window);
    const FinderForm &ui = probe.ui();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ui.onscreencheckbox->click();
    ui.takeButton->click();
    settle(ui.takeButton);
    QVERIFY2(!probe.screenImage().isNull(), qPrintable(window.statusBar()->currentMessage()));
    QCOMPARE(probe.screenImage().size(), desktop.size());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The compositor puts the window at the top-left corner (the session's rule), over no hit.
    const QRect area(QPoint(0, 0), window.frameGeometry().size());
    QTRY_VERIFY_WITH_TIMEOUT(grimPicture(QStringLiteral("window.png")).copy(area).size() == area.size(),
                             5000);
    QImage before = grimPicture(QStringLiteral("before.png"));
    QPoint differs;
    QVERIFY2(sameOutside(before, desktop, area, &differs),
             qPrintable(QStringLiteral("the desktop differs at %1 %2").arg(differs.x()).arg(differs.y())));
    QVERIFY(sameOutside(probe.screenImage(), desktop, area)); // the capture, through the portal

    ui.findButton->click();

    settle(ui.findButton);
    QVERIFY(probe.found() > 0);
    QVERIFY(probe.desktopMarkers().isShown());
    QString report;
    QTRY_VERIFY2_WITH_TIMEOUT(
            (grimPicture(QStringLiteral("after.png")),
             ringsShown(QStringLiteral("before.png"), QStringLiteral("after.png"), area, &report)),
            qPrintable(report), 10000);
    qInfo().noquote() << "rings over the desktop:\n" << report.trimmed();

    // The next capture has none, and they are gone from the screen.
    ui.takeButton->click();
    settle(ui.takeButton);
    QVERIFY2(!probe.screenImage().isNull(), qPrintable(window.statusBar()->currentMessage()));
    QVERIFY(!probe.desktopMarkers().isShown());
    QVERIFY2(sameOutside(probe.screenImage(), desktop, area, &differs),
             qPrintable(QStringLiteral("the capture has markers: it differs at %1 %2")
                                .arg(differs.x())
                                .arg(differs.y())));
    QTRY_VERIFY_WITH_TIMEOUT(sameOutside(grimPicture(QStringLiteral("gone.png")), desktop, area), 5000);
}

QTEST_MAIN(WaylandMarkersTest)
#include "tst_waylandmarkers.moc"
