// The desktop capture through the toolkit: where each screen's picture goes (mixed scales included),
// the composed picture, and the live capture of Qt's offscreen platform with two screens
// (1920 x 1080 at (0, 0) and 1280 x 1024 at (1920, 0)), through the library and the scanner.
//
// Qt 6.4's offscreen platform paints every window into each screen's grab at the window's global
// position, so only windows on the screen at (0, 0) land where they belong; the live test therefore
// shows its window on that screen, and the placement of the others is checked on composed pictures.

#include "capturetesting.h"
#include "desktopcapture.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(QList<ScreenPicture>)

namespace {

// A picture whose every pixel tells where it is, so that an offset shows.
QImage pattern(QSize size, int index)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, 40 + index * 70));
    }
    return picture;
}

ScreenPicture screen(QPoint position, qreal ratio, QSize deviceSize, int index = 0)
{
    return ScreenPicture{position, ratio, pattern(deviceSize, index)};
}

} // namespace

class DesktopCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void layout_data();
    void layout();
    void compose_data();
    void compose();
    void oneScreenIsItsOwnGrab();
    void twoScreens();
    void setting_data();
    void setting();
    void scannerCapture_data();
    void scannerCapture();
    void scannerSetting();
};

void DesktopCaptureTest::init()
{
    qunsetenv("VANDOFINDER_CAPTURE");
}

void DesktopCaptureTest::layout_data()
{
    QTest::addColumn<QList<ScreenPicture>>("screens");
    QTest::addColumn<QList<QRect>>("places");

    QTest::newRow("one screen") << QList<ScreenPicture>{screen({0, 0}, 1, {1920, 1080})}
                                << QList<QRect>{{0, 0, 1920, 1080}};
    QTest::newRow("side by side")
            << QList<ScreenPicture>{screen({0, 0}, 1, {1920, 1080}), screen({1920, 0}, 1, {1280, 1024})}
            << QList<QRect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // Qt's own scaling keeps positions in device pixels: QT_SCALE_FACTOR=2 on the same two screens
    // reports them at (0, 0) and (1920, 0) with half their device sizes.
    QTest::newRow("QT_SCALE_FACTOR 2")
            << QList<ScreenPicture>{screen({0, 0}, 2, {1920, 1080}), screen({1920, 0}, 2, {1280, 1024})}
            << QList<QRect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    QTest::newRow("per-screen factors")
            << QList<ScreenPicture>{screen({0, 0}, 2, {3840, 2160}), screen({3840, 0}, 1, {1920, 1080})}
            << QList<QRect>{{0, 0, 3840, 2160}, {3840, 0, 1920, 1080}};
    QTest::newRow("left of and above the primary")
            << QList<ScreenPicture>{screen({0, 0}, 1, {1920, 1080}), screen({-1280, -100}, 1, {1280, 1024})}
            << QList<QRect>{{1280, 100, 1920, 1080}, {0, 0, 1280, 1024}};
    // Positions in scaled units (1440 x 900 points at ratio 2, then a screen at ratio 1 at x 1440
    // points): as they stand the pictures would overlap, so every position counts twice.
    QTest::newRow("scaled units, mixed ratios")
            << QList<ScreenPicture>{screen({0, 0}, 2, {2880, 1800}), screen({1440, 0}, 1, {1920, 1080})}
            << QList<QRect>{{0, 0, 2880, 1800}, {2880, 0, 1920, 1080}};
    QTest::newRow("scaled units, to the left")
            << QList<ScreenPicture>{screen({0, 0}, 2, {2880, 1800}), screen({-1000, 0}, 1, {1920, 1080})}
            << QList<QRect>{{2000, 0, 2880, 1800}, {0, 0, 1920, 1080}};
    QTest::newRow("scaled units, fractional ratio")
            << QList<ScreenPicture>{screen({0, 0}, 1.5, {2880, 1620}), screen({1920, 0}, 1, {1920, 1080}),
                                    screen({0, 1080}, 1, {1920, 1080})}
            << QList<QRect>{{0, 0, 2880, 1620}, {2880, 0, 1920, 1080}, {0, 1620, 1920, 1080}};
}

void DesktopCaptureTest::layout()
{
    QFETCH(QList<ScreenPicture>, screens);
    QFETCH(QList<QRect>, places);

    const QList<QRect> layout = desktopLayout(screens);
    QCOMPARE(layout, places);
    for (qsizetype first = 0; first < layout.size(); ++first) {
        QCOMPARE(layout[first].size(), screens[first].picture.size()); // full device resolution
        for (qsizetype second = first + 1; second < layout.size(); ++second)
            QVERIFY(!layout[first].intersects(layout[second]));
    }
}

void DesktopCaptureTest::compose_data()
{
    QTest::addColumn<QList<ScreenPicture>>("screens");
    QTest::addColumn<QSize>("size");

    QTest::newRow("side by side, different heights")
            << QList<ScreenPicture>{screen({0, 0}, 1, {64, 36}, 0), screen({64, 0}, 1, {40, 30}, 1)}
            << QSize(104, 36);
    QTest::newRow("offset vertically")
            << QList<ScreenPicture>{screen({0, 10}, 1, {64, 36}, 0), screen({64, 0}, 1, {40, 30}, 1)}
            << QSize(104, 46);
    QTest::newRow("scaled units, mixed ratios")
            << QList<ScreenPicture>{screen({0, 0}, 2, {60, 40}, 0), screen({30, 5}, 1, {20, 20}, 1),
                                    screen({0, 20}, 1, {25, 10}, 2)}
            << QSize(80, 50);
}

void DesktopCaptureTest::compose()
{
    QFETCH(QList<ScreenPicture>, screens);
    QFETCH(QSize, size);

    const QImage desktop = composeDesktop(screens);
    QCOMPARE(desktop.size(), size);
    QCOMPARE(desktop.devicePixelRatio(), 1.0);
    QVERIFY(!desktop.hasAlphaChannel());
    const QList<QRect> places = desktopLayout(screens);
    for (qsizetype index = 0; index < screens.size(); ++index)
        QVERIFY(sameColours(desktop.copy(places[index]), screens[index].picture));
    for (int y = 0; y < desktop.height(); ++y) {
        for (int x = 0; x < desktop.width(); ++x) {
            const bool covered = std::any_of(places.begin(), places.end(),
                                             [x, y](const QRect &place) { return place.contains(x, y); });
            if (!covered && desktop.pixel(x, y) != qRgb(0, 0, 0))
                QFAIL(qPrintable(QStringLiteral("the gap at %1 %2 is not black").arg(x).arg(y)));
        }
    }
}

void DesktopCaptureTest::oneScreenIsItsOwnGrab()
{
    QImage picture = pattern({50, 30}, 0);
    picture.setDevicePixelRatio(2);
    const QImage desktop = composeDesktop({ScreenPicture{{300, 200}, 2, picture}});
    QCOMPARE(desktop.devicePixelRatio(), 1.0);
    QCOMPARE(desktop.size(), QSize(50, 30));
    QVERIFY(sameColours(desktop, picture));
}

void DesktopCaptureTest::twoScreens()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens[1]->geometry(), QRect(1920, 0, 1280, 1024));

    const QImage shown = pattern({120, 80}, 2);
    PictureWindow window(shown, QRect(100, 200, 120, 80));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString error;
    QPixmap picture;
    QTRY_VERIFY((picture = grabDesktop(&error), sameColours(picture.toImage().copy(100, 200, 120, 80), shown)));
    QVERIFY(error.isEmpty());
    QCOMPARE(picture.size(), QSize(3200, 1080));
    QCOMPARE(picture.devicePixelRatio(), 1.0);
    // Below the smaller screen no screen shows anything.
    QVERIFY(allPixels(picture.toImage(), QRect(1920, 1024, 1280, 56), qRgb(0, 0, 0)));
}

void DesktopCaptureTest::setting_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("error"); // empty: the capture works

    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("auto") << QByteArray("auto") << QString();
    QTest::newRow("toolkit, any case") << QByteArray("Toolkit") << QString();
#ifdef VANDOFINDER_X11SHM
    QTest::newRow("x11shm off X11") << QByteArray("x11shm")
                                    << QString("the X11 shared-memory capture failed: the shared-memory capture "
                                               "works on X11 only (the platform is \"offscreen\")");
#else
    QTest::newRow("x11shm not built") << QByteArray("x11shm")
                                      << QString("the X11 shared-memory capture failed: this build has no X11 "
                                                 "shared-memory capture");
#endif
    QTest::newRow("unknown") << QByteArray("screen")
                             << QString("VANDOFINDER_CAPTURE is \"screen\", but it takes auto, toolkit, x11shm or portal");
}

void DesktopCaptureTest::setting()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, error);

    // The offscreen platform's screens show this program's windows: one is shown, or there would
    // be nothing to grab (see scannerCapture).
    PictureWindow window(pattern({120, 80}, 3), QRect(100, 200, 120, 80));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    qputenv("VANDOFINDER_CAPTURE", value);
    QString reason;
    const QPixmap picture = grabDesktop(&reason);
    QCOMPARE(reason, error);
    QCOMPARE(picture.size(), error.isEmpty() ? QSize(3200, 1080) : QSize(0, 0));
}

void DesktopCaptureTest::scannerCapture_data()
{
    QTest::addColumn<QStringList>("environment");

    QTest::newRow("auto") << QStringList{"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="};
    QTest::newRow("toolkit") << QStringList{"VANDOFINDER_CAPTURE=toolkit"};
    QTest::newRow("QT_SCALE_FACTOR 2") << QStringList{"VANDOFINDER_CAPTURE=toolkit", "QT_SCALE_FACTOR=2"};
}

// The scanner shows no window: on the offscreen platform there is no desktop to grab, and the
// capture fails as without a display (the two screens' picture would be black), leaving results.dat
// and the -s picture alone.
void DesktopCaptureTest::scannerCapture()
{
    QFETCH(QStringList, environment);

    QFile::remove("shot.png");
    QFile results("results.dat");
    QVERIFY(results.open(QIODevice::WriteOnly) && results.write("earlier results\n") > 0);
    results.close();
    const ScannerRun run = runScanner({"--capture", "-s", "shot.png", "-o", "results.dat"}, environment);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("Could not capture the screen: there is no display: the platform \"offscreen\" "
                                 "has no screens to grab"),
             qPrintable(run.errors));
    QVERIFY(!QFile::exists("shot.png"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    QCOMPARE(results.readAll(), QByteArray("earlier results\n"));
}

void DesktopCaptureTest::scannerSetting()
{
    QFile::remove("shot.png");
    const ScannerRun run = runScanner({"--capture", "-s", "shot.png"}, {"VANDOFINDER_CAPTURE=screen"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("Could not capture the screen: VANDOFINDER_CAPTURE is \"screen\""),
             qPrintable(run.errors));
    QVERIFY(!QFile::exists("shot.png"));
}

QTEST_MAIN(DesktopCaptureTest)
#include "tst_desktopcapture.moc"
