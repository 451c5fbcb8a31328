// The capture on a high-DPI screen: a private X display of 1600 x 1200 device pixels with
// QT_SCALE_FACTOR=2 (800 x 600 logical). The picture has the device size with a ratio of 1, and scan
// hits and the window's circles sit at device pixels, twice the logical position.

#include "capturetesting.h"
#include "desktopcapture.h"
#include "hitmarker.h"
#include "thumbnail.h"
#include "windowprobe.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

// Where the planted object is: a window at logical (680, 20), the object 41 x 23 device pixels into
// it, so at device (1360 + 41, 40 + 23).
const QPoint plantWindowPosition(680, 20);
const QSize plantWindowSize(100, 80);
const QPoint plantOffset(41, 23);
const QPoint plantHit(1401, 63);

int kesselIndex()
{
    for (int k = 0; k < Signatures::signatureCount; ++k) {
        if (std::strcmp(Signatures::table[k].name, "Kessel") == 0)
            return k;
    }
    return -1;
}

// The window's contents in device pixels: plain grey with a "Kessel" (three pixels in a column).
QImage plantPicture()
{
    QImage picture(plantWindowSize * 2, QImage::Format_RGB32);
    picture.fill(qRgb(200, 200, 200));
    picture.setPixel(plantOffset, qRgb(117, 87, 40));
    picture.setPixel(plantOffset + QPoint(0, 1), qRgb(70, 40, 12));
    picture.setPixel(plantOffset + QPoint(0, 2), qRgb(100, 92, 75));
    picture.setDevicePixelRatio(2); // drawn at logical (0, 0), it covers the device pixels one to one
    return picture;
}

bool hasPlant(const QImage &picture)
{
    return picture.width() > plantHit.x() && picture.pixel(plantHit) == qRgb(117, 87, 40)
            && picture.pixel(plantHit + QPoint(0, 2)) == qRgb(100, 92, 75);
}

bool containsHit(const HitList &hits, const ScanHit &wanted)
{
    return std::find(hits.begin(), hits.end(), wanted) != hits.end();
}


} // namespace

class CaptureScaleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void devicePicture();
    void scanAtDevicePixels();
    void windowCirclesAtDevicePixels();

private:
    PictureWindow plant{plantPicture(), QRect(plantWindowPosition, plantWindowSize)};
};

void CaptureScaleTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    QCOMPARE(screen->geometry(), QRect(0, 0, 800, 600));
    QVERIFY(kesselIndex() >= 0);
    plant.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plant));
}

void CaptureScaleTest::devicePicture()
{
    QString error;
    QPixmap picture;
    QTRY_VERIFY((picture = grabDesktop(&error), hasPlant(picture.toImage())));
    QVERIFY(error.isEmpty());
    QCOMPARE(picture.size(), QSize(1600, 1200));
    QCOMPARE(picture.devicePixelRatio(), 1.0);
    // One screen: the picture is that screen's device grab.
    const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, -1, -1);
    QVERIFY(sameColours(picture.toImage(), grab.toImage()));
}

void CaptureScaleTest::scanAtDevicePixels()
{
    QPixmap grabbed;
    QTRY_VERIFY((grabbed = grabDesktop(), hasPlant(grabbed.toImage())));
    const QImage picture = toScanImage(grabbed.toImage());
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    const HitList hits = scanPicture(picture, channels);
    QVERIFY(containsHit(hits, ScanHit{plantHit.x(), plantHit.y(), kesselIndex()}));
}

void CaptureScaleTest::windowCirclesAtDevicePixels()
{
    VandoFinder window(1, normalArgs);
    window.move(0, 0); // clear of the planted object, also at 660 x 560
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VandoFinderProbe probe(window);
    const FinderForm &ui = probe.ui();

    QTRY_VERIFY((clickAndSettle(ui.takeButton), hasPlant(probe.screenImage())));
    QCOMPARE(probe.screenPixmap().size(), QSize(1600, 1200));
    QCOMPARE(probe.screenPixmap().devicePixelRatio(), 1.0);
    QCOMPARE(QSize(probe.bufferWidth(), probe.bufferHeight()), QSize(1600, 1200));

    // The label's picture is made at the label's device size and carries the screen's ratio, so it
    // is shown pixel for pixel, not blurred by a second scale.
    const QPixmap thumbnail = ui.screenlabel->pixmap();
    QCOMPARE(thumbnail.devicePixelRatio(), 2.0);
    QCOMPARE(thumbnail.size(), QSize(1280, 960));
    QCOMPARE(thumbnail.deviceIndependentSize(), QSizeF(640, 480));

    const QImage unmarked = probe.screenImage();
    clickAndSettle(ui.findButton);
    ChannelBuffer channels;
    fitChannelBuffer(channels, unmarked.width(), unmarked.height());
    const HitList hits = scanPicture(unmarked, channels);
    QVERIFY(containsHit(hits, ScanHit{plantHit.x(), plantHit.y(), kesselIndex()}));
    QCOMPARE(ui.countlabel->text(), QString::number(hits.size()));

    // The circles on the window's picture are those drawn at the hits' device positions.
    QImage marked = unmarked;
    QPainter painter(&marked);
    drawHitMarkers(painter, hits, Signatures::table);
    painter.end();
    QVERIFY(sameColours(probe.screenPixmap().toImage(), marked));
    Thumbnail expected;
    expected.make(marked, QSize(1280, 960), 2);
    QVERIFY(sameColours(ui.screenlabel->pixmap().toImage(), expected.image()));
    QCOMPARE(ui.screenlabel->pixmap().devicePixelRatio(), 2.0);
    // Seen on its own: the planted object's circle, 40 device pixels across, is centred on it.
    const QRgb circle = Signatures::table[kesselIndex()].markColor.rgb();
    const QImage shown = probe.screenPixmap().toImage();
    QRect ring;
    for (int y = plantHit.y() - 30; y <= plantHit.y() + 30; ++y) {
        for (int x = plantHit.x() - 30; x <= plantHit.x() + 30; ++x) {
            if (shown.pixel(x, y) == circle)
                ring |= QRect(x, y, 1, 1);
        }
    }
    QVERIFY2(ring.width() >= markerDiameter && ring.height() >= markerDiameter,
             qPrintable(QStringLiteral("%1 x %2").arg(ring.width()).arg(ring.height())));
    QVERIFY(qAbs(ring.center().x() - plantHit.x()) <= 2);
    QVERIFY(qAbs(ring.center().y() - plantHit.y()) <= 2);
}

QTEST_MAIN(CaptureScaleTest)
#include "tst_capturescale.moc"
