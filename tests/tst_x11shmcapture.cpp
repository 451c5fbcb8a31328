// The X11 capture through the X server's shared memory, on a private X display (Xvfb) that the test's
// registration sets up: one screen; one wide screen split into RandR monitors (a gap below the
// smaller one, or monitors that leave part of the root window out); a server without MIT-SHM.
// TEST_SCREENS is the number of screens the toolkit must see, TEST_PICTURE the desktop picture's size
// and TEST_SHM whether the server offers MIT-SHM.

#include "capturetesting.h"
#include "desktopcapture.h"
#include "picturedigest.h"
#include "support/scanner.h"
#include "x11shmcapture.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace {

// A picture whose every pixel tells where it is, in the colour of the given shade.
QImage pattern(QSize size, int shade)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7) % 256, (y * 13) % 256, shade);
    }
    return picture;
}

QImage grabWith(const char *way, QString *error = nullptr)
{
    qputenv("VANDOFINDER_CAPTURE", way);
    const QImage picture = grabDesktop(error).toImage();
    qunsetenv("VANDOFINDER_CAPTURE");
    return picture;
}

QSize sizeSetting(const char *name)
{
    const QStringList parts = qEnvironmentVariable(name).split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// The System V shared-memory segments that this process has attached.
int attachedSegments()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return int(maps.readAll().count("/SYSV"));
}

QStringList messages;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    messages.append(message);
}

} // namespace

class X11ShmCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsToolkit();
    void segmentKeptAndReplaced();
    void desktopGrabberKeepsItsSegment();
    void withoutSharedMemory();
    void followsTheServer();
    void scanner();
    void desktopFromRoot_data();
    void desktopFromRoot();

private:
    // Where the toolkit's first screen's top-left corner is in the desktop picture.
    QPoint origin() const;
    bool shows(const QImage &picture, int shade) const;
    void paintDesktop(int shade);

    bool sharedMemory = true;
    QRect desktop; // the screens' bounding box, logical
    std::unique_ptr<PictureWindow> window;
};

void X11ShmCaptureTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QCOMPARE(QGuiApplication::screens().size(), qEnvironmentVariableIntValue("TEST_SCREENS"));
    sharedMemory = qEnvironmentVariableIntValue("TEST_SHM") != 0;
    for (QScreen *screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    paintDesktop(60);
}

// A window over every screen (and over the gaps between them) that shows the pattern.
void X11ShmCaptureTest::paintDesktop(int shade)
{
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    QImage shown = pattern(desktop.size() * ratio, shade);
    shown.setDevicePixelRatio(ratio);
    window = std::make_unique<PictureWindow>(shown, desktop);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QPoint X11ShmCaptureTest::origin() const
{
    QPoint corner = QGuiApplication::screens().first()->geometry().topLeft();
    for (QScreen *screen : QGuiApplication::screens())
        corner = QPoint(std::min(corner.x(), screen->geometry().x()), std::min(corner.y(), screen->geometry().y()));
    return QGuiApplication::screens().first()->geometry().topLeft() - corner;
}

// Whether the picture shows the pattern of that shade on the first screen.
bool X11ShmCaptureTest::shows(const QImage &picture, int shade) const
{
    const QPoint at = origin() + QPoint(5, 7);
    const QPoint window = QGuiApplication::screens().first()->geometry().topLeft() - desktop.topLeft()
            + QPoint(5, 7);
    return picture.valid(at) && picture.pixel(at) == qRgb((window.x() * 7) % 256, (window.y() * 13) % 256, shade);
}

void X11ShmCaptureTest::sameAsToolkit()
{
    if (!sharedMemory)
        QSKIP("the server offers no MIT-SHM");
    QImage toolkit;
    QTRY_VERIFY((toolkit = grabWith("toolkit"), shows(toolkit, 60)));
    QCOMPARE(toolkit.size(), sizeSetting("TEST_PICTURE"));
    for (const char *way : {"x11shm", "auto"}) {
        QString error;
        const QImage picture = grabWith(way, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(picture.devicePixelRatio(), 1.0);
        QCOMPARE(picture.size(), toolkit.size());
        QCOMPARE(picture.format(), QImage::Format_RGB32);
        // Pixel for pixel, the padding byte included (opaque).
        for (int y = 0; y < picture.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            const QRgb *expected = reinterpret_cast<const QRgb *>(opaqueColours(toolkit).constScanLine(y));
            if (!std::equal(line, line + picture.width(), expected))
                QFAIL(qPrintable(QStringLiteral("%1: row %2 differs").arg(way).arg(y)));
        }
    }
}

// The segment is reused once nobody holds the last picture; while one does, the next grab goes to a
// segment of its own and the picture held keeps its pixels. Each grabber has its own segment, which
// goes when the grabber and its pictures have let go of it; a picture outlives its grabber.
void X11ShmCaptureTest::segmentKeptAndReplaced()
{
    if (!sharedMemory)
        QSKIP("the server offers no MIT-SHM");
    const int segmentsBefore = attachedSegments();
    {
        X11ShmGrabber grabber;
        QImage first = grabber.grab();
        QVERIFY(shows(first, 60));
        const uchar *firstPixels = first.constBits();
        first = QImage();
        QImage held = grabber.grab();
        QCOMPARE(held.constBits(), firstPixels);
        const QImage heldCopy = held.copy();
        QCOMPARE(attachedSegments(), segmentsBefore + 1);

        // Another grabber has a segment of its own, even with this one's free.
        X11ShmGrabber other;
        QImage elsewhere = other.grab();
        QVERIFY(shows(elsewhere, 60));
        QVERIFY(elsewhere.constBits() != firstPixels);
        const uchar *otherPixels = elsewhere.constBits();
        elsewhere = QImage();
        QCOMPARE(other.grab().constBits(), otherPixels);
        QCOMPARE(attachedSegments(), segmentsBefore + 2);

        paintDesktop(150);
        QImage fresh;
        QTRY_VERIFY((fresh = grabber.grab(), shows(fresh, 150)));
        QVERIFY(fresh.constBits() != held.constBits());
        QVERIFY(held == heldCopy);
        QVERIFY(shows(held, 60));

        // Both let go of: the next grab has a segment again, with the screen's pixels.
        held = QImage();
        fresh = QImage();
        QVERIFY(shows(grabber.grab(), 150));
    }
    QCOMPARE(attachedSegments(), segmentsBefore);

    // A picture outlives its grabber, and its segment goes with it.
    QImage outlived;
    {
        X11ShmGrabber grabber;
        outlived = grabber.grab();
    }
    QCOMPARE(attachedSegments(), segmentsBefore + 1);
    QVERIFY(shows(outlived, 150));
    outlived = QImage();
    QCOMPARE(attachedSegments(), segmentsBefore);
    paintDesktop(60);
}

// A desktop grabber grabs through its one shared-memory grabber: its grabs reuse one segment, which
// goes with the grabber.
void X11ShmCaptureTest::desktopGrabberKeepsItsSegment()
{
    if (!sharedMemory)
        QSKIP("the server offers no MIT-SHM");
    const int segmentsBefore = attachedSegments();
    qputenv("VANDOFINDER_CAPTURE", "x11shm");
    {
        DesktopGrabber grabber;
        QString error;
        QImage picture = grabber.grab(&error).toImage();
        QVERIFY2(shows(picture, 60), qPrintable(error));
        QCOMPARE(grabber.lastDigest(), std::optional<quint64>(pictureDigest(picture))); // taken on the grab's way
        const uchar *pixels = picture.constBits();
        picture = QImage();
        QCOMPARE(attachedSegments(), segmentsBefore + 1); // kept by the grabber for its next grab
        picture = grabber.grab(&error).toImage();
        QCOMPARE(picture.constBits(), pixels);
        QCOMPARE(attachedSegments(), segmentsBefore + 1);
    }
    qunsetenv("VANDOFINDER_CAPTURE");
    QCOMPARE(attachedSegments(), segmentsBefore);
}

// The monitors change on the server before the toolkit has heard of it (no event is handled between
// the change and the grab, as when Qt keeps a screen whose output was left without a mode): the
// grab takes the monitors the server has now, as a fresh scanner would.
void X11ShmCaptureTest::followsTheServer()
{
    if (!sharedMemory || QGuiApplication::screens().size() != 1)
        QSKIP("for the one screen with MIT-SHM");
    const QSize whole = sizeSetting("TEST_PICTURE");
    X11ShmGrabber grabber;
    QCOMPARE(grabber.grab().size(), whole);
    const QString output = QGuiApplication::primaryScreen()->name();
    const QString half = QStringLiteral("%1/100x%2/100+0+0").arg(whole.width() / 2).arg(whole.height() / 2);
    QCOMPARE(QProcess::execute("xrandr", {"--setmonitor", "half", half, output}), 0);
    const QSize changed = grabber.grab().size();
    QCOMPARE(QProcess::execute("xrandr", {"--delmonitor", "half"}), 0);
    QCOMPARE(changed, whole / 2);
    QCOMPARE(grabber.grab().size(), whole);
}

void X11ShmCaptureTest::withoutSharedMemory()
{
    if (sharedMemory)
        QSKIP("the server offers MIT-SHM");
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    QString error;
    QImage picture;
    QTRY_VERIFY((picture = grabWith("auto", &error), shows(picture, 60)));
    qInstallMessageHandler(previous);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QVERIFY(sameColours(picture, grabWith("toolkit")));

    picture = grabWith("x11shm", &error);
    QVERIFY(picture.isNull());
    QCOMPARE(error, QString("the X11 shared-memory capture failed: the X server offers no shared memory (MIT-SHM)"));
}

// The headless scanner: auto says nothing but its line, x11shm fails clearly where it cannot work.
void X11ShmCaptureTest::scanner()
{
    QFile::remove("shot.png");
    const ScannerRun automatic = runScanner({"--capture", "--repeat", "3", "-s", "shot.png", "-o", "results.dat"});
    QVERIFY2(automatic.exitCode == 0, qPrintable(automatic.errors));
    QVERIFY(QImage("shot.png").size() == sizeSetting("TEST_PICTURE"));
    QStringList lines = automatic.errors.split('\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.startsWith("QStandardPaths:"); });
    QCOMPARE(lines.size(), 1);
    // The scan's median, then the grab's.
    const QRegularExpression line("^\\d+ hits in \\d+\\.\\d+ ms \\(grab \\d+\\.\\d+ ms\\)$");
    QVERIFY2(line.match(lines.first()).hasMatch(), qPrintable(lines.first()));

    const ScannerRun chosen = runScanner({"--capture", "-o", "results.dat"}, {"VANDOFINDER_CAPTURE=x11shm"});
    if (sharedMemory) {
        QVERIFY2(chosen.exitCode == 0, qPrintable(chosen.errors));
    } else {
        QCOMPARE(chosen.exitCode, 1);
        QVERIFY2(chosen.errors.contains("Could not capture the screen: the X11 shared-memory capture "
                                             "failed: the X server offers no shared memory (MIT-SHM)"),
                 qPrintable(chosen.errors));
    }
}

void X11ShmCaptureTest::desktopFromRoot_data()
{
    QTest::addColumn<QList<QRect>>("monitors");
    QTest::addColumn<QRect>("box");

    QTest::newRow("no monitors: the root window") << QList<QRect>{} << QRect(0, 0, 60, 40);
    QTest::newRow("one covering all") << QList<QRect>{{0, 0, 60, 40}} << QRect(0, 0, 60, 40);
    QTest::newRow("gap below the smaller") << QList<QRect>{{0, 0, 30, 40}, {30, 0, 30, 25}} << QRect(0, 0, 60, 40);
    QTest::newRow("box inside the root")
            << QList<QRect>{{5, 3, 20, 20}, {25, 10, 30, 25}} << QRect(5, 3, 50, 32);
    QTest::newRow("beyond the root's edge") << QList<QRect>{{40, 30, 50, 50}} << QRect(40, 30, 20, 10);
    QTest::newRow("overlapping") << QList<QRect>{{0, 0, 40, 30}, {20, 10, 40, 30}} << QRect(0, 0, 60, 40);
}

// Against the picture composed from each monitor's part, as the toolkit's grab composes screens: the
// box, the gaps black, every pixel opaque although the root window's padding bytes were 0; the
// digest taken on the way that of the picture (rows of 240 bytes: a rest beyond the 32-byte words).
void X11ShmCaptureTest::desktopFromRoot()
{
    QFETCH(QList<QRect>, monitors);
    QFETCH(QRect, box);

    QImage root = pattern({60, 40}, 90);
    for (int y = 0; y < root.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(root.scanLine(y));
        for (int x = 0; x < root.width(); ++x)
            line[x] &= 0x00ffffffu; // as a 24-bit root window may give it
    }
    QImage expected(box.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    for (const QRect &monitor : monitors.isEmpty() ? QList<QRect>{root.rect()} : monitors) {
        const QRect part = monitor & root.rect();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x)
                expected.setPixel(x - box.x(), y - box.y(), root.pixel(x, y) | 0xff000000u);
        }
    }

    const uchar *rootPixels = root.constBits();
    quint64 digest = 0;
    const QImage picture = ::desktopFromRoot(std::move(root), monitors, &digest);
    QCOMPARE(picture.size(), box.size());
    QCOMPARE(digest, pictureDigest(expected));
    QCOMPARE(picture.constBits(), rootPixels + box.y() * 60 * 4 + box.x() * 4); // no copy
    for (int y = 0; y < box.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        const QRgb *wanted = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        if (!std::equal(line, line + box.width(), wanted))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(y)));
    }
}

QTEST_MAIN(X11ShmCaptureTest)
#include "tst_x11shmcapture.moc"
