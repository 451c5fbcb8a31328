// The markers over the desktop without a window system: the layer they are drawn from, the ring
// rectangles their shape is made of, and the window's picture, which must not change when the
// markers are also shown over the desktop.

#include "hitmarker.h"
#include "support/pictures.h"
#include "desktopmarkers.h"
#include "ringpixels.h"
#include "signaturestore.h"
#include "windowprobe.h"
#include "form/messagebar.h"

Q_DECLARE_METATYPE(HitList)

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegion>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The pixels that are not fully transparent, one by one.
QRegion opaquePixels(const QImage &picture)
{
    QRegion region;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(picture.pixel(x, y)) != 0)
                region += QRect(x, y, 1, 1);
        }
    }
    return region;
}

QImage randomPicture(int width, int height, int percent, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (int(random.bounded(100)) < percent)
                picture.setPixel(x, y, qRgba(0, 0, 0, 1 + random.bounded(255)));
        }
        if (y % 3 == 1) // a row like the last one: the two go in one band
            std::memcpy(picture.scanLine(y), picture.constScanLine(y - 1), size_t(picture.bytesPerLine()));
    }
    return picture;
}

// Objects all over a desktop of the given size, in every signature, many of them with overlapping
// rings and some whose rings cross the desktop's edges.
std::vector<FoundObject> scatteredObjects(QSize desktop, int count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<FoundObject> objects;
    for (int index = 0; index < count; ++index) {
        FoundObject object;
        object.signature = int(random.bounded(Signatures::signatureCount));
        object.x = int(random.bounded(-30, desktop.width() + 30));
        object.y = int(random.bounded(-30, desktop.height() + 30));
        object.hits = 1;
        objects.push_back(object);
    }
    return objects;
}

HitList hitsOf(const std::vector<FoundObject> &objects)
{
    HitList hits;
    for (const FoundObject &object : objects)
        hits.push_back({object.x, object.y, object.signature});
    return hits;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<FoundObject>)

class DesktopMarkersTest : public QObject
{
    Q_OBJECT

private slots:
    void opaqueRectangles_data();
    void opaqueRectangles();
    void layerIsTheCircles();
    void ringPixelsAsTheLayer_data();
    void ringPixelsAsTheLayer();
    void pictureAsWithoutMarkers_data();
    void pictureAsWithoutMarkers();
    void oneRingPerObject_data();
    void oneRingPerObject();
};

void DesktopMarkersTest::opaqueRectangles_data()
{
    QTest::addColumn<QImage>("picture");
    QImage empty(30, 20, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    QImage full(30, 20, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::red);
    QTest::newRow("empty") << empty;
    QTest::newRow("full") << full;
    QTest::newRow("sparse") << randomPicture(61, 47, 5, 1);
    QTest::newRow("half") << randomPicture(64, 33, 50, 2);
    QTest::newRow("dense") << randomPicture(17, 90, 95, 3);
    QTest::newRow("rgb32 picture") << QImage(full.convertToFormat(QImage::Format_RGB32));
    HitList hits = {{5, 5, 0}, {40, 30, 8}, {41, 30, 5}};
    QTest::newRow("circles at the edges")
            << DesktopMarkers::markerLayer(QSize(50, 40), hits, Signatures::table);
}

void DesktopMarkersTest::opaqueRectangles()
{
    QFETCH(QImage, picture);
    const std::vector<QRect> rectangles = DesktopMarkers::opaqueRectangles(picture);

    // The rectangles cover exactly the opaque pixels, without overlapping.
    QRegion covered;
    qint64 area = 0;
    for (const QRect &rectangle : rectangles) {
        QVERIFY(picture.rect().contains(rectangle));
        covered += rectangle;
        area += qint64(rectangle.width()) * rectangle.height();
    }
    QVERIFY((covered ^ opaquePixels(picture)).isEmpty()); // QRegion keeps no one form of a region
    qint64 coveredArea = 0;
    for (const QRect &rectangle : covered)
        coveredArea += qint64(rectangle.width()) * rectangle.height();
    QCOMPARE(area, coveredArea);

    // In bands: top to bottom, left to right; the rectangles of a band share top and height and
    // do not touch. That is the order that the X shape extension is told they come in.
    for (size_t index = 1; index < rectangles.size(); ++index) {
        const QRect &previous = rectangles[index - 1];
        const QRect &rectangle = rectangles[index];
        if (rectangle.top() == previous.top()) {
            QCOMPARE(rectangle.height(), previous.height());
            QVERIFY(rectangle.left() > previous.right() + 1);
        } else {
            QVERIFY(rectangle.top() >= previous.bottom() + 1);
        }
    }
}

void DesktopMarkersTest::layerIsTheCircles()
{
    // The layer holds what drawHitMarkers draws on a picture, and nothing else.
    const QImage desktop = pictures::gamePicture(320, 200, 5);
    const HitList hits = {{3, 3, 0}, {100, 60, 5}, {101, 60, 8}, {316, 196, 9}, {160, 100, 1}};
    const QImage layer = DesktopMarkers::markerLayer(desktop.size(), hits, Signatures::table);
    QCOMPARE(layer.size(), desktop.size());

    QImage drawn = desktop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&drawn);
    drawHitMarkers(painter, hits, Signatures::table);
    painter.end();
    for (int y = 0; y < desktop.height(); ++y) {
        for (int x = 0; x < desktop.width(); ++x) {
            const QRgb pixel = layer.pixel(x, y);
            if (qAlpha(pixel) == 0)
                QCOMPARE(drawn.pixel(x, y), desktop.pixel(x, y) | 0xff000000);
            else
                QCOMPARE(pixel, drawn.pixel(x, y));
        }
    }
}

void DesktopMarkersTest::pictureAsWithoutMarkers_data()
{
    QTest::addColumn<bool>("capture");
    QTest::newRow("a capture: markers over the desktop") << true;
    QTest::newRow("a loaded picture: no markers over the desktop") << false;
}

void DesktopMarkersTest::pictureAsWithoutMarkers()
{
    QFETCH(bool, capture);
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());
    const QImage desktop = pictures::gamePicture(640, 400, 11);

    VandoFinder plain(1, normalArgs);
    VandoFinderProbe plainProbe(plain);
    plainProbe.setPicture(desktop);
    plainProbe.ui().findButton->click();
    QVERIFY(plainProbe.waitIdle());

    VandoFinder marked(1, normalArgs);
    VandoFinderProbe markedProbe(marked);
    markedProbe.setPicture(desktop, capture);
    markedProbe.ui().onscreencheckbox->click();
    QVERIFY(markedProbe.ui().onscreencheckbox->isChecked());
    markedProbe.ui().findButton->click();
    QVERIFY(markedProbe.waitIdle());

    QVERIFY(plainProbe.found() > 0);
    QCOMPARE(markedProbe.found(), plainProbe.found());
    QCOMPARE(markedProbe.screenPixmap().toImage(), plainProbe.screenPixmap().toImage());
    QCOMPARE(markedProbe.desktopMarkers().isShown(), capture);
    for (QWidget *window : markedProbe.desktopMarkers().windows()) {
        QVERIFY(window->isVisible());
        QVERIFY(window->windowFlags() & Qt::WindowTransparentForInput);
        QVERIFY(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
    }

    // Unchecking takes them away; so does a collapse after they are back.
    markedProbe.ui().onscreencheckbox->click();
    QVERIFY(!markedProbe.desktopMarkers().isShown());
    markedProbe.ui().onscreencheckbox->click();
    markedProbe.ui().findButton->click();
    QVERIFY(markedProbe.waitIdle());
    QCOMPARE(markedProbe.desktopMarkers().isShown(), capture);
    markedProbe.ui().resizeButton->click();
    QVERIFY(!markedProbe.desktopMarkers().isShown());
}

int signatureIndex(const char *name)
{
    for (int index = 0; index < Signatures::signatureCount; ++index) {
        if (QByteArray(Signatures::table[index].name) == name)
            return index;
    }
    return -1;
}

// The rings of a watch's marker update come from the pens' stamps, not from a layer of the whole
// desktop: their rectangles and their picture must be the layer's, on every screen of the desktop.
void DesktopMarkersTest::ringPixelsAsTheLayer_data()
{
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<std::vector<FoundObject>>("objects");
    QTest::addColumn<QRect>("place");
    const QSize hd(1920, 1080);
    const QSize twoScreens(3840, 1080);
    const QSize uhd(3840, 2160);
    QTest::newRow("busy 1080p, 800 objects") << hd << scatteredObjects(hd, 800, 1) << QRect(QPoint(0, 0), hd);
    QTest::newRow("crowded: 3000 on 1080p") << hd << scatteredObjects(hd, 3000, 2) << QRect(QPoint(0, 0), hd);
    QTest::newRow("right screen of two") << twoScreens << scatteredObjects(twoScreens, 1500, 3)
                                         << QRect(1920, 0, 1920, 1080);
    QTest::newRow("left screen of two") << twoScreens << scatteredObjects(twoScreens, 1500, 3)
                                        << QRect(0, 0, 1920, 1080);
    QTest::newRow("4K, 3000 objects") << uhd << scatteredObjects(uhd, 3000, 4) << QRect(QPoint(0, 0), uhd);
    QTest::newRow("one ring over the corner") << QSize(100, 80)
                                              << std::vector<FoundObject>{{0, -3, 2, 1, 0}} << QRect(0, 0, 100, 80);
    QTest::newRow("same place, two signatures")
            << QSize(200, 100) << std::vector<FoundObject>{{0, 50, 50, 1, 0}, {5, 50, 50, 1, 1}, {0, 52, 50, 1, 2}}
            << QRect(0, 0, 200, 100);
    QTest::newRow("none") << hd << std::vector<FoundObject>{} << QRect(QPoint(0, 0), hd);
}

void DesktopMarkersTest::ringPixelsAsTheLayer()
{
    QFETCH(QSize, desktop);
    QFETCH(std::vector<FoundObject>, objects);
    QFETCH(QRect, place);
    const ObjectSignature *table = Signatures::table;
    const QImage layer = DesktopMarkers::markerLayer(desktop, hitsOf(objects), table).copy(place);
    RingPixels rings;
    QCOMPARE(rings.rectangles(objects, table, place), DesktopMarkers::opaqueRectangles(layer));
    QImage drawn(place.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    rings.draw(drawn, objects, table, place);
    QCOMPARE(drawn, layer);
    // Its stamps kept, the next update gives the same.
    QCOMPARE(rings.rectangles(objects, table, place), DesktopMarkers::opaqueRectangles(layer));
}

// Over the desktop one ring per object (the hits of a signature whose boxes overlap), at its middle
// hit, and the status bar says how many; the window's count stays the number of hits.
void DesktopMarkersTest::oneRingPerObject_data()
{
    QTest::addColumn<HitList>("planted");
    QTest::addColumn<HitList>("rings");
    QTest::addColumn<QString>("message");
    const int kessel = signatureIndex("Kessel");
    const int kuerbis = signatureIndex("Kuerbis");
    QTest::newRow("groups and single hits")
            << HitList{{100, 100, kessel}, {102, 100, kessel}, {108, 101, kessel}, {300, 200, kuerbis},
                       {500, 300, kessel}, {540, 300, kessel}, {301, 212, kessel}}
            << HitList{{102, 100, kessel}, {300, 200, kuerbis}, {301, 212, kessel}, {500, 300, kessel}, {540, 300, kessel}}
            << "5 objects";
    QTest::newRow("a chain of overlapping boxes is one object")
            << HitList{{200, 200, kuerbis}, {230, 200, kuerbis}, {260, 200, kuerbis}, {290, 200, kuerbis}, {320, 200, kuerbis}}
            << HitList{{260, 200, kuerbis}} << "1 object";
    QTest::newRow("boxes 40 apart do not overlap")
            << HitList{{200, 200, kessel}, {240, 200, kessel}} << HitList{{200, 200, kessel}, {240, 200, kessel}}
            << "2 objects";
    QTest::newRow("no hit") << HitList{} << HitList{} << QString();
}

void DesktopMarkersTest::oneRingPerObject()
{
    QFETCH(HitList, planted);
    QFETCH(HitList, rings);
    QFETCH(QString, message);
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());
    QImage desktop(640, 400, QImage::Format_RGB32);
    desktop.fill(qRgb(20, 240, 250)); // no test admits it
    pictures::Random random(3);
    for (const ScanHit &hit : planted)
        pictures::plant(desktop, Signatures::table[hit.signature], hit.x, hit.y, random);

    VandoFinder window(1, normalArgs);
    VandoFinderProbe probe(window);
    probe.setPicture(desktop, true);
    probe.ui().onscreencheckbox->click();
    probe.ui().findButton->click();
    QVERIFY(probe.waitIdle());
    QCOMPARE(probe.found(), int(planted.size()));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(planted.size()));
    QCOMPARE(static_cast<MessageBar *>(window.statusBar())->currentMessage(), message);

    const QList<QWidget *> shown = probe.desktopMarkers().windows();
    QCOMPARE(shown.size(), rings.empty() ? 0 : 1);
    if (rings.empty())
        return;
    const QImage seen = shown[0]->grab().toImage();
    const QImage expected = DesktopMarkers::markerLayer(desktop.size(), rings, Signatures::table)
                                    .copy(QRect(QPoint(0, 0), seen.size()));
    QCOMPARE(DesktopMarkers::opaqueRectangles(seen), DesktopMarkers::opaqueRectangles(expected));
}

QTEST_MAIN(DesktopMarkersTest)
#include "tst_desktopmarkers.moc"
