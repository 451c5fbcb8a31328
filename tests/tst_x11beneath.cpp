// DesktopGrabber::grabBeneath on a private X display (Xvfb, 1920x1080) that the test's registration
// starts: with Composite, under openbox, which this suite starts itself (the tool's window gets a
// frame); and on a server without Composite (TEST_COMPOSITE=0). A busy game scene of the test's own,
// the markers of its scan over it (DesktopMarkers), and a window standing in for the tool's: the
// grab beneath them must equal a grab taken with them off the screen, pixel for pixel, while a plain
// grab shows them.

#include "capturetesting.h"
#include "desktopcapture.h"
#include "desktopmarkers.h"
#include "objectscan.h"
#include "support/pictures.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>

namespace {

const QSize screen(1920, 1080);

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

HitList scan(const QImage &picture)
{
    const QImage pixels = toScanImage(picture);
    ChannelBuffer channels;
    fitChannelBuffer(channels, pixels.width(), pixels.height());
    return scanPicture(pixels, channels);
}

bool found(const HitList &hits, int x, int y, int signature)
{
    return std::find(hits.begin(), hits.end(), ScanHit{x, y, signature}) != hits.end();
}

// Where two pictures of the same size differ: empty where they do not.
QString difference(const QImage &got, const QImage &expected)
{
    if (got.size() != expected.size())
        return QString("sizes %1x%2 and %3x%4").arg(got.width()).arg(got.height()).arg(expected.width()).arg(expected.height());
    qint64 count = 0;
    QString first;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) == expected.pixel(x, y))
                continue;
            if (count++ == 0)
                first = QString("%1, %2: %3 instead of %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(expected.pixel(x, y), 8, 16);
        }
    }
    return count ? QString("%1 pixels differ, the first at %2").arg(count).arg(first) : QString();
}

// Lets every window of this process paint, and the server take it.
void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QGuiApplication::sync();
        QTest::qWait(20);
    }
}

QList<WId> idsOf(const QList<QWidget *> &widgets)
{
    QList<WId> ids;
    for (QWidget *widget : widgets)
        ids.append(widget->winId());
    return ids;
}

// A window of another program's kind beside the toolkit's: plain X, with a border of its own.
class BorderedWindow
{
public:
    BorderedWindow(const QRect &geometry, int border, QRgb inside, QRgb edge) : c(connection())
    {
        window = xcb_generate_id(c);
        const uint32_t values[] = {inside & 0xffffff, edge & 0xffffff, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, rootWindow(), int16_t(geometry.x()), int16_t(geometry.y()),
                          uint16_t(geometry.width()), uint16_t(geometry.height()), uint16_t(border),
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        xcb_flush(c);
    }
    xcb_window_t id() const { return window; }
    ~BorderedWindow()
    {
        xcb_destroy_window(c, window);
        xcb_flush(c);
    }

private:
    xcb_connection_t *c;
    xcb_window_t window;
};

// A translucent window (32 bits a pixel, with alpha), filled with one colour.
class TranslucentWindow : public QRasterWindow
{
public:
    explicit TranslucentWindow(const QRect &geometry)
    {
        QSurfaceFormat format;
        format.setAlphaBufferSize(8);
        setFormat(format);
        setFlags(Qt::FramelessWindowHint);
        setGeometry(geometry);
    }
    int depth()
    {
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), xcb_window_t(winId())), nullptr),
                &std::free);
        return geometry ? geometry->depth : 0;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(200, 60, 90, 130));
    }
};

// Whether any pixel of the area has a ring of the layer.
bool ringIn(const QImage &layer, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(layer.pixel(x, y)) != 0)
                return true;
        }
    }
    return false;
}

// Gives the root window a desktop picture as a desktop-picture tool does: a pixmap as the root
// window's background, named in _XROOTPMAP_ID (or, with an empty picture, no such property).
void setDesktopPicture(const QImage &picture)
{
    xcb_connection_t *c = connection();
    const xcb_window_t root = rootWindow();
    const char name[] = "_XROOTPMAP_ID";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr), &std::free);
    QVERIFY(atom);
    if (picture.isNull()) {
        xcb_delete_property(c, root, atom->atom);
        xcb_flush(c);
        return;
    }
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, pixmap, root, uint16_t(pixels.width()), uint16_t(pixels.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const int rows = 30; // a request of the core length
    for (int top = 0; top < pixels.height(); top += rows) {
        const int height = std::min(rows, pixels.height() - top);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(pixels.width()), uint16_t(height), 0,
                      int16_t(top), 0, 24, uint32_t(pixels.bytesPerLine() * height), pixels.constScanLine(top));
    }
    xcb_free_gc(c, gc);
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_flush(c);
}

} // namespace

class X11BeneathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void markersLeftOut();
    void toolWindowLeftOut();
    void rootBackground_data();
    void rootBackground();
    void withoutComposite();
    void monitorLayout();

private:
    static QPoint desktopCorner();
    // The scene at the top-left corner: a game screen with A planted and B under A's ring.
    void showScene(QSize size);
    void showMarkers(const QImage &picture);
    QImage grabPlain();

    bool composite = true;
    bool monitors = false; // several monitors (TEST_MONITORS): only monitorLayout runs
    std::unique_ptr<QProcess> windowManager;
    DesktopGrabber grabber;
    QImage scene;
    std::unique_ptr<PictureWindow> sceneWindow;
    DesktopMarkers markers;
    QPoint a, b;           // where A and B are planted
    int aKind = 0, bKind = 0;
};

void X11BeneathTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    monitors = qEnvironmentVariableIsSet("TEST_MONITORS");
    if (!monitors)
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), screen);
    composite = qEnvironmentVariableIntValue("TEST_COMPOSITE") != 0;
    QString reason;
    QCOMPARE(grabber.canLeaveOut(&reason), composite);
    if (!composite) {
        QVERIFY(reason.contains("Composite"));
        return;
    }
    QVERIFY2(reason.isEmpty(), qPrintable(reason));
    windowManager = std::make_unique<QProcess>();
    windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(windowManager->waitForStarted());
    // Managing windows once it has said so on the root window.
    QVERIFY(QTest::qWaitFor(
            [] {
                QProcess xprop;
                xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                xprop.waitForFinished();
                return xprop.readAllStandardOutput().contains("window id");
            },
            10000));
    // Openbox says so a moment before it handles maps: a window mapped in that moment stays
    // unmapped, its map request dropped (seen: the scene never exposed, 2 runs in 8). A probe
    // mapped until openbox shows it.
    QRasterWindow probe;
    probe.setGeometry(0, 0, 40, 40);
    QVERIFY(QTest::qWaitFor(
            [&probe] {
                probe.show();
                if (QTest::qWaitForWindowExposed(&probe, 500))
                    return true;
                probe.hide();
                return false;
            },
            10000));
    probe.hide();
}

void X11BeneathTest::cleanupTestCase()
{
    markers.hide();
    sceneWindow.reset();
    if (windowManager) {
        windowManager->terminate();
        windowManager->waitForFinished();
    }
}

void X11BeneathTest::init()
{
    markers.hide();
    sceneWindow.reset();
    setDesktopPicture(QImage());
}

void X11BeneathTest::showScene(QSize size)
{
    scene = pictures::gamePicture(size.width(), size.height(), 11);
    pictures::Random random(5);
    aKind = 3;
    bKind = 5;
    a = QPoint(400, 300);
    b = a + QPoint(18, 0); // on A's ring (40 pixels across, a pen of 5)
    // A clear patch for the two, so that no planted object of the scene meets them.
    for (int y = a.y() - 40; y < a.y() + 40; ++y)
        for (int x = a.x() - 40; x < a.x() + 60; ++x)
            pictures::setPixel(scene, x, y, qRgb(52, 96, 40));
    pictures::plant(scene, Signatures::table[aKind], a.x(), a.y(), random);
    pictures::plant(scene, Signatures::table[bKind], b.x(), b.y(), random);
    sceneWindow = std::make_unique<PictureWindow>(scene, QRect(QPoint(0, 0), size));
    if (monitors) // the window manager would fit it to one monitor
        sceneWindow->setFlags(sceneWindow->flags() | Qt::X11BypassWindowManagerHint);
    sceneWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(sceneWindow.get(), 20000));
    settle();
    // Every monitor's part of it in its place in the picture (the monitors' bounding box).
    const QPoint corner = desktopCorner();
    QVERIFY(QTest::qWaitFor(
            [this, corner] {
                const QImage grabbed = grabPlain();
                for (const QScreen *monitor : QGuiApplication::screens()) {
                    const QRect part = monitor->geometry() & QRect(QPoint(0, 0), scene.size());
                    if (grabbed.copy(part.translated(-corner)) != scene.copy(part))
                        return false;
                }
                return true;
            },
            5000));
}

QPoint X11BeneathTest::desktopCorner()
{
    QRect box;
    for (const QScreen *monitor : QGuiApplication::screens())
        box |= monitor->geometry();
    return box.topLeft();
}

// Monitors that leave the root window's edges out and a gap beneath the smaller one (TEST_MONITORS):
// the picture beneath the rings has grab()'s layout, and a scan of it finds what a scan without
// them finds.
void X11BeneathTest::monitorLayout()
{
    if (!monitors)
        QSKIP("one monitor");
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> root(
            xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), rootWindow()), nullptr), &std::free);
    QVERIFY(root);
    showScene(QSize(root->width, root->height));
    const QImage clean = grabPlain();
    QCOMPARE(QString("%1x%2").arg(clean.width()).arg(clean.height()), qEnvironmentVariable("TEST_PICTURE"));
    const HitList cleanHits = scan(clean);
    const QPoint corner = desktopCorner();
    QVERIFY(found(cleanHits, a.x() - corner.x(), a.y() - corner.y(), aKind));
    QVERIFY(found(cleanHits, b.x() - corner.x(), b.y() - corner.y(), bKind));
    // A window of the program's own over the gap beneath the smaller monitor and beyond the monitors.
    BorderedWindow across(QRect(1500, 650, 300, 250), 3, qRgb(200, 40, 200), qRgb(10, 10, 10));
    settle();
    QVERIFY(grabPlain() != clean);
    showMarkers(clean);
    QVERIFY(markers.windows().size() > 1);
    QList<WId> own = idsOf(markers.windows());
    own.append(across.id());
    QString error, shortfall;
    const QImage beneath = opaqueColours(grabber.grabBeneath(own, &error, &shortfall).toImage());
    QVERIFY2(!beneath.isNull(), qPrintable(error));
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    const QImage plain = grabPlain();
    QVERIFY(plain != clean);
    QVERIFY(!found(scan(plain), b.x() - corner.x(), b.y() - corner.y(), bKind));
    QVERIFY2(difference(beneath, clean).isEmpty(), qPrintable(difference(beneath, clean)));
    QVERIFY(scan(beneath) == cleanHits);
}

void X11BeneathTest::showMarkers(const QImage &picture)
{
    QVERIFY(markers.show(DesktopMarkers::markerLayer(picture.size(), scan(picture), Signatures::table)));
    for (QWidget *window : markers.windows())
        QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    settle();
}

QImage X11BeneathTest::grabPlain()
{
    QString error;
    const QImage picture = opaqueColours(grabber.grab(&error).toImage());
    if (picture.isNull())
        qWarning("grab: %s", qPrintable(error));
    return picture;
}

// The rings of a scan of hundreds of hits over the scene and the windows over it (another game
// screen, a window with a border, a translucent one): the grab beneath them is the grab without
// them, so a scan finds the same hits, B under A's ring too; a plain grab shows the rings and B is
// lost under them.
void X11BeneathTest::markersLeftOut()
{
    if (monitors)
        QSKIP("one monitor only");
    if (!composite)
        QSKIP("no Composite on this server");
    showScene(screen);
    const QRect dialogPlace(1000, 500, 500, 300);
    PictureWindow dialog(pictures::gamePicture(dialogPlace.width(), dialogPlace.height(), 31), dialogPlace);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 20000));
    const QRect borderedPlace(200, 700, 300, 200);
    const int border = 7;
    BorderedWindow bordered(borderedPlace, border, qRgb(30, 200, 220), qRgb(250, 240, 10));
    const QRect translucentPlace(1400, 100, 300, 200);
    TranslucentWindow translucent(translucentPlace);
    translucent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&translucent, 20000));
    QCOMPARE(translucent.depth(), 32);
    settle();
    const QImage clean = grabPlain();
    QVERIFY(clean.copy(dialogPlace) == dialog.shown());
    QVERIFY(allPixels(clean, QRect(borderedPlace.topLeft(), QSize(border, border)), qRgb(250, 240, 10)));
    QVERIFY(allPixels(clean, borderedPlace.translated(border, border), qRgb(30, 200, 220))); // the inside
    const QImage layer = DesktopMarkers::markerLayer(screen, scan(clean), Signatures::table);
    QVERIFY(ringIn(layer, dialogPlace));
    QVERIFY(ringIn(layer, QRect(borderedPlace.topLeft(), QSize(borderedPlace.width() + 2 * border, border))));
    QVERIFY(ringIn(layer, translucentPlace));
    const HitList cleanHits = scan(clean);
    QVERIFY(found(cleanHits, a.x(), a.y(), aKind));
    QVERIFY(found(cleanHits, b.x(), b.y(), bKind));
    QVERIFY2(cleanHits.size() > 300, qPrintable(QString::number(cleanHits.size())));

    showMarkers(clean);
    QString error, shortfall;
    const QImage beneath = opaqueColours(grabber.grabBeneath(idsOf(markers.windows()), &error, &shortfall).toImage());
    QVERIFY2(!beneath.isNull(), qPrintable(error));
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    const QImage plain = grabPlain();
    QVERIFY(plain != clean); // the rings are on the screen
    QVERIFY(!found(scan(plain), b.x(), b.y(), bKind));
    QVERIFY2(difference(beneath, clean).isEmpty(), qPrintable(difference(beneath, clean)));
    QVERIFY(scan(beneath) == cleanHits);
    // Grab after grab, as the watch mode takes them.
    QVERIFY(opaqueColours(grabber.grabBeneath(idsOf(markers.windows())).toImage()) == clean);
}

// A window of the tool's own (with openbox's frame) over part of the scene, and the markers over
// both: both are left out.
void X11BeneathTest::toolWindowLeftOut()
{
    if (monitors)
        QSKIP("one monitor only");
    if (!composite)
        QSKIP("no Composite on this server");
    showScene(screen);
    const QImage clean = grabPlain();
    QWidget tool;
    tool.setWindowTitle(QStringLiteral("VANDO Finder"));
    tool.setGeometry(300, 200, 500, 350); // over A and B
    tool.setStyleSheet(QStringLiteral("background: #c040c0"));
    tool.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tool, 20000));
    settle();
    QVERIFY(tool.frameGeometry() != tool.geometry()); // openbox framed it
    showMarkers(clean);
    QList<WId> own = idsOf(markers.windows());
    own.append(tool.winId());
    QString error, shortfall;
    const QImage beneath = opaqueColours(grabber.grabBeneath(own, &error, &shortfall).toImage());
    QVERIFY2(!beneath.isNull(), qPrintable(error));
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QVERIFY(grabPlain() != clean);
    QVERIFY2(difference(beneath, clean).isEmpty(), qPrintable(difference(beneath, clean)));
    // The markers alone left out: the tool's window stays in the picture, frame and all.
    const QImage withTool = opaqueColours(grabber.grabBeneath(idsOf(markers.windows())).toImage());
    QVERIFY(withTool != clean);
    QVERIFY(allPixels(withTool, tool.geometry().adjusted(10, 10, -10, -10), qRgb(0xc0, 0x40, 0xc0)));
}

void X11BeneathTest::rootBackground_data()
{
    QTest::addColumn<bool>("desktopPicture");
    QTest::addColumn<QSize>("tile"); // the desktop picture's size
    QTest::newRow("desktop picture") << true << screen;
    QTest::newRow("tiled desktop picture") << true << QSize(517, 311);
    QTest::newRow("none") << false << QSize();
}

// The scene over the left part of the screen only: rings beyond it lie over the root window's
// background, which the grab takes from the desktop picture, or leaves black and says so.
void X11BeneathTest::rootBackground()
{
    if (monitors)
        QSKIP("one monitor only");
    QFETCH(bool, desktopPicture);
    QFETCH(QSize, tile);
    if (!composite)
        QSKIP("no Composite on this server");
    // The desktop picture, tiled from the root window's top-left corner as the server tiles it.
    const QImage piece = pictures::gamePicture(tile.width(), tile.height(), 23);
    QImage wallpaper(screen, QImage::Format_RGB32);
    {
        QPainter painter(&wallpaper);
        painter.drawTiledPixmap(wallpaper.rect(), QPixmap::fromImage(piece));
    }
    if (desktopPicture)
        setDesktopPicture(piece);
    showScene(QSize(1100, screen.height()));
    settle();
    const QImage clean = grabPlain();
    if (desktopPicture)
        QVERIFY(opaqueColours(clean.copy(1100, 0, 820, 1080)) == opaqueColours(wallpaper.copy(1100, 0, 820, 1080)));
    const QImage layer = DesktopMarkers::markerLayer(screen, scan(clean), Signatures::table);
    showMarkers(clean);
    QString error, shortfall;
    const QImage beneath = opaqueColours(grabber.grabBeneath(idsOf(markers.windows()), &error, &shortfall).toImage());
    QVERIFY2(!beneath.isNull(), qPrintable(error));
    if (desktopPicture) {
        QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
        QVERIFY2(difference(beneath, clean).isEmpty(), qPrintable(difference(beneath, clean)));
        return;
    }
    // Black exactly where a ring lies over the root window; the scene's part as without the rings.
    int black = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const bool ring = qAlpha(layer.pixel(x, y)) != 0;
            const QRgb expected = ring && x >= 1100 ? qRgb(0, 0, 0) : clean.pixel(x, y);
            if (beneath.pixel(x, y) != expected)
                QFAIL(qPrintable(QString("pixel %1, %2").arg(x).arg(y)));
            black += ring && x >= 1100;
        }
    }
    QVERIFY(black > 0);
    QVERIFY2(shortfall.contains(QString::number(black)) && shortfall.contains("_XROOTPMAP_ID"), qPrintable(shortfall));
}

// Without Composite the grab beneath is the plain grab, the markers in it, and it says so.
void X11BeneathTest::withoutComposite()
{
    if (monitors)
        QSKIP("one monitor only");
    if (composite)
        QSKIP("this server has Composite");
    showScene(screen);
    const QImage clean = grabPlain();
    showMarkers(clean);
    QString error, shortfall;
    const QImage beneath = opaqueColours(grabber.grabBeneath(idsOf(markers.windows()), &error, &shortfall).toImage());
    QVERIFY2(!beneath.isNull(), qPrintable(error));
    QVERIFY(shortfall.contains("Composite"));
    QVERIFY(beneath != clean);
    QVERIFY(beneath == grabPlain());
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    X11BeneathTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11beneath.moc"
