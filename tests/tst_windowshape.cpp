// The X11 shape of the marker windows on a private X server (Xvfb, started by CTest at 3840x2160):
// what the server holds after a shape is set is read back from it and compared with what was asked,
// for lists of rectangles beyond one request (more than 65,536 of them) and for the layers of busy
// desktops; a shape the server refuses is reported, and the markers then take the bitmap's way.

#include "desktopmarkers.h"
#include "foundobjects.h"
#include "support/pictures.h"
#include "windowshape.h"
#include "x11translucent.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The rectangles of the window's bounding shape, as the server holds them.
std::vector<QRect> serverShape(QWindow &window)
{
    std::unique_ptr<xcb_shape_get_rectangles_reply_t, decltype(&std::free)> reply(
            xcb_shape_get_rectangles_reply(
                    connection(),
                    xcb_shape_get_rectangles(connection(), xcb_window_t(window.winId()), XCB_SHAPE_SK_BOUNDING),
                    nullptr),
            &std::free);
    std::vector<QRect> rectangles;
    if (!reply)
        return rectangles;
    const xcb_rectangle_t *held = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int index = 0; index < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++index)
        rectangles.emplace_back(held[index].x, held[index].y, held[index].width, held[index].height);
    return rectangles;
}

// count rectangles in bands one pixel apart, each band's rectangles one pixel apart and of widths 1
// to 3: a list that no server can merge, so that it must come back as it went.
std::vector<QRect> separateRectangles(int count, int width)
{
    std::vector<QRect> rectangles;
    int x = 0;
    int y = 0;
    for (int index = 0; index < count; ++index) {
        const int w = 1 + (index * 7 + y) % 3;
        if (x + w > width) {
            x = 0;
            y += 2;
        }
        rectangles.emplace_back(x, y, w, 1);
        x += w + 1;
    }
    return rectangles;
}

QImage busyLayer(int width, int height)
{
    const QImage desktop = pictures::photoPicture(width, height, 7);
    ChannelBuffer channels;
    fitChannelBuffer(channels, width, height);
    const HitList hits = scanPicture(desktop, channels);
    return DesktopMarkers::markerLayer(desktop.size(), hits, Signatures::table);
}

std::unique_ptr<QWindow> nativeWindow(QSize size)
{
    auto window = std::make_unique<QWindow>();
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->resize(size);
    window->winId();
    return window;
}

// A window that shows a picture.
class PictureWindow : public QRasterWindow
{
public:
    explicit PictureWindow(const QImage &picture) : picture(picture) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(QPoint(0, 0), picture); }

private:
    QImage picture;
};

} // namespace

class WindowShapeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rectanglesInFull_data();
    void rectanglesInFull();
    void busyLayerInFull_data();
    void busyLayerInFull();
    void refusedShapeReported_data();
    void refusedShapeReported();
    void markersShapedInFull();
    void wayFollowsTheCompositor();
    void ringsOnTheScreen_data();
    void ringsOnTheScreen();
};

void WindowShapeTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QVERIFY(shapeRectanglesPerRequest() > 0);
}

void WindowShapeTest::rectanglesInFull_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("one request, full") << 32765;
    QTest::newRow("one more than a request") << 32766;
    QTest::newRow("32,768: BIG-REQUESTS' first length in one") << 32768;
    QTest::newRow("over 65,536") << 70000;
    QTest::newRow("four requests and a bit") << 4 * 32765 + 3;
}

void WindowShapeTest::rectanglesInFull()
{
    QFETCH(int, count);
    const auto window = nativeWindow(QSize(3840, 2160));
    const std::vector<QRect> rectangles = separateRectangles(count, 3840);
    const ShapeResult result = setWindowDeviceShape(window.get(), rectangles);
    QVERIFY2(result, qPrintable(result.reason));
    QVERIFY(result.reason.isEmpty());
    const std::vector<QRect> held = serverShape(*window);
    QCOMPARE(held.size(), rectangles.size());
    QVERIFY(held == rectangles);
}

void WindowShapeTest::busyLayerInFull_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("bitmap");
    QTest::newRow("1920x1080, rectangles") << QSize(1920, 1080) << false;
    QTest::newRow("1920x1080, bitmap") << QSize(1920, 1080) << true;
    QTest::newRow("3840x2160, rectangles") << QSize(3840, 2160) << false;
    QTest::newRow("3840x2160, bitmap") << QSize(3840, 2160) << true;
    QTest::newRow("odd width, bitmap (rows padded)") << QSize(1917, 1003) << true;
}

void WindowShapeTest::busyLayerInFull()
{
    // A photo-like desktop's circles: hundreds to thousands of hits, their rings in more rectangles
    // than one request takes. The server's region is canonical, and so are opaqueRectangles' bands.
    QFETCH(QSize, size);
    QFETCH(bool, bitmap);
    const QImage layer = busyLayer(size.width(), size.height());
    const std::vector<QRect> rings = DesktopMarkers::opaqueRectangles(layer);
    qInfo("%zu rectangles", rings.size());
    QVERIFY2(rings.size() > shapeRectanglesPerRequest(), qPrintable(QString::number(rings.size())));
    const auto window = nativeWindow(size);
    const ShapeResult result = bitmap ? setWindowDeviceMask(window.get(), layer)
                                      : setWindowDeviceShape(window.get(), rings);
    QVERIFY2(result, qPrintable(result.reason));
    const std::vector<QRect> held = serverShape(*window);
    QCOMPARE(held.size(), rings.size());
    QVERIFY(held == rings);
}

void WindowShapeTest::refusedShapeReported_data()
{
    QTest::addColumn<bool>("outOfOrder");
    QTest::addColumn<bool>("destroyed");
    QTest::addColumn<bool>("drawnAll");
    QTest::addColumn<QString>("reason");
    // Rectangles not in bands: the server refuses them (BadMatch, 8); the bitmap of the same pixels
    // is taken instead.
    QTest::newRow("rectangles out of order") << true << false << true << "X error 8";
    // The window gone behind the toolkit's back (BadWindow, 3): neither way can shape it.
    QTest::newRow("no such window") << false << true << false << "X error 3";
}

void WindowShapeTest::refusedShapeReported()
{
    QFETCH(bool, outOfOrder);
    QFETCH(bool, destroyed);
    QFETCH(bool, drawnAll);
    QFETCH(QString, reason);
    const QImage layer = busyLayer(1920, 1080);
    std::vector<QRect> rings = DesktopMarkers::opaqueRectangles(layer);
    if (outOfOrder)
        std::swap(rings.front(), rings.back());
    const auto window = nativeWindow(layer.size());
    if (destroyed) {
        xcb_destroy_window(connection(), xcb_window_t(window->winId()));
        xcb_flush(connection());
    }

    const ShapeResult byRectangles = setWindowDeviceShape(window.get(), rings);
    QVERIFY(!byRectangles);
    QVERIFY2(byRectangles.reason.contains(reason), qPrintable(byRectangles.reason));
    QVERIFY(byRectangles.reason.contains("ShapeRectangles"));

    X11Shape shape;
    const ShapeResult applied = shape.apply(window.get(), [&layer] { return layer; }, rings);
    QCOMPARE(bool(applied), drawnAll);
    if (drawnAll) {
        std::swap(rings.front(), rings.back());
        QVERIFY(serverShape(*window) == rings);
    } else {
        // Both ways' reasons, so that the user sees why the markers are missing.
        QVERIFY2(applied.reason.contains("ShapeRectangles") && applied.reason.contains("bitmap"),
                 qPrintable(applied.reason));
    }
}

void WindowShapeTest::markersShapedInFull()
{
    // The markers' own way on this server: one window over the 3840x2160 screen, cut to exactly the
    // ring pixels of a busy desktop, and shown.
    const QImage layer = busyLayer(3840, 2160);
    DesktopMarkers markers;
    QVERIFY2(markers.show(layer), qPrintable(markers.errorString()));
    QVERIFY(markers.errorString().isEmpty());
    QCOMPARE(markers.windows().size(), 1);
    QWidget *window = markers.windows().front();
    QVERIFY(window->isVisible());
    QVERIFY(serverShape(*window->windowHandle()) == DesktopMarkers::opaqueRectangles(layer));
    markers.hide();
}

void WindowShapeTest::wayFollowsTheCompositor()
{
    // The watch's markers: cut to their rings without a compositing manager; while one runs,
    // translucent windows that the server does not cut; once it is gone, cut again (a translucent
    // window with no manager shows black between its rings).
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (manager.isEmpty())
        QSKIP("xcompmgr is missing: scripts/install-deps.sh installs it");
    QVERIFY(!x11CompositorRunning());
    const QImage desktop = pictures::photoPicture(3840, 2160, 7);
    ChannelBuffer channels;
    fitChannelBuffer(channels, desktop.width(), desktop.height());
    const std::vector<FoundObject> objects = groupObjects(scanPicture(desktop, channels));
    QVERIFY(objects.size() > 1000);
    HitList rings;
    for (const FoundObject &object : objects)
        rings.push_back({object.x, object.y, object.signature});
    qint64 ringArea = 0;
    for (const QRect &rectangle : DesktopMarkers::opaqueRectangles(DesktopMarkers::markerLayer(desktop.size(), rings, Signatures::table)))
        ringArea += qint64(rectangle.width()) * rectangle.height();

    DesktopMarkers markers;
    const auto cutToTheRings = [&markers, ringArea] {
        qint64 area = 0;
        for (QWidget *window : markers.windows()) {
            if (window->testAttribute(Qt::WA_TranslucentBackground))
                return false;
            for (const QRect &rectangle : serverShape(*window->windowHandle()))
                area += qint64(rectangle.width()) * rectangle.height();
        }
        return !markers.windows().isEmpty() && area == ringArea;
    };
    QVERIFY2(markers.update(objects, Signatures::table), qPrintable(markers.errorString()));
    QVERIFY(cutToTheRings());

    QProcess compositor;
    compositor.start(manager, QStringList());
    QVERIFY(compositor.waitForStarted());
    QVERIFY(QTest::qWaitFor(x11CompositorRunning, 10000));
    QVERIFY2(markers.update(objects, Signatures::table), qPrintable(markers.errorString()));
    QCOMPARE(markers.windows().size(), 1);
    QWidget *window = markers.windows().front();
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(window->isVisible());
    QVERIFY(serverShape(*window->windowHandle()) == std::vector<QRect>{QRect(QPoint(0, 0), desktop.size())});

    compositor.terminate();
    QVERIFY(compositor.waitForFinished(10000));
    QVERIFY(QTest::qWaitFor([] { return !x11CompositorRunning(); }, 10000));
    QVERIFY2(markers.update(objects, Signatures::table), qPrintable(markers.errorString()));
    QVERIFY(cutToTheRings());
    markers.hide();
}

void WindowShapeTest::ringsOnTheScreen_data()
{
    QTest::addColumn<bool>("composited");
    QTest::newRow("translucent, under a compositing manager") << true;
    QTest::newRow("cut to the rings, without one") << false;
}

void WindowShapeTest::ringsOnTheScreen()
{
    // The screen shows the desktop with exactly the rings of the objects over it, as markerLayer
    // draws them, after a watch change too (the rings stamped straight into the windows' backing
    // stores; a cut window's old rings stay there, hidden by its new shape); the desktop here a
    // window of a busy picture beneath the markers.
    QFETCH(bool, composited);
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (composited && manager.isEmpty())
        QSKIP("xcompmgr is missing: scripts/install-deps.sh installs it");
    const QSize size = QGuiApplication::primaryScreen()->size();
    const QImage desktop = pictures::gamePicture(size.width(), size.height(), 5);
    ChannelBuffer channels;
    fitChannelBuffer(channels, desktop.width(), desktop.height());
    std::vector<FoundObject> objects = groupObjects(scanPicture(desktop, channels));
    QVERIFY(objects.size() > 1000);

    QProcess compositor;
    if (composited) {
        compositor.start(manager, QStringList());
        QVERIFY(compositor.waitForStarted());
        QVERIFY(QTest::qWaitFor(x11CompositorRunning, 10000));
    } else {
        QVERIFY(!x11CompositorRunning());
    }
    PictureWindow beneath(desktop);
    beneath.setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    beneath.setGeometry(QRect(QPoint(0, 0), size));
    beneath.show();
    QVERIFY(QTest::qWaitForWindowExposed(&beneath));

    // What the screen shows against the desktop with the objects' rings over it: the pixels that
    // differ, within a few seconds of the change.
    const auto differences = [&](const std::vector<FoundObject> &shown) {
        HitList rings;
        for (const FoundObject &object : shown)
            rings.push_back({object.x, object.y, object.signature});
        QImage expected = desktop.convertToFormat(QImage::Format_RGB32);
        QPainter(&expected).drawImage(0, 0, DesktopMarkers::markerLayer(size, rings, Signatures::table));
        qint64 differing = -1;
        (void)QTest::qWaitFor([&] { // the last count is what the caller judges
            std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
                    xcb_get_image_reply(connection(),
                                        xcb_get_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                      xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root,
                                                      0, 0, uint16_t(size.width()), uint16_t(size.height()), ~0u),
                                        nullptr),
                    &std::free);
            if (!image)
                return false;
            const auto *pixels = reinterpret_cast<const quint32 *>(xcb_get_image_data(image.get()));
            differing = 0;
            for (int y = 0; y < size.height(); ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
                for (int x = 0; x < size.width(); ++x)
                    differing += (pixels[size_t(y) * size.width() + x] & 0xffffff) != (line[x] & 0xffffff);
            }
            return differing == 0;
        }, 5000);
        return differing;
    };
    DesktopMarkers markers;
    QVERIFY2(markers.update(objects, Signatures::table), qPrintable(markers.errorString()));
    QCOMPARE(differences(objects), 0);
    // a watch change: the objects moved and one gone, repainted in place
    for (FoundObject &object : objects)
        object.x += 3, object.y += 2;
    objects.erase(objects.begin() + qsizetype(objects.size() / 2));
    QVERIFY2(markers.update(objects, Signatures::table), qPrintable(markers.errorString()));
    if (composited)
        QCOMPARE(markers.windows().size(), 1);
    QCOMPARE(differences(objects), 0);

    markers.hide();
    if (composited) {
        compositor.terminate();
        QVERIFY(compositor.waitForFinished(10000));
    }
}

QTEST_MAIN(WindowShapeTest)
#include "tst_windowshape.moc"
