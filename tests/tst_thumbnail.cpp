// The label's thumbnail: made in tiles, it looks like one smooth scale of the whole picture (exactly
// where the sizes are whole multiples), and after circles are painted, scaling again only the tiles
// they touched gives exactly the thumbnail of the marked picture made anew.

#include "hitmarker.h"
#include "support/pictures.h"
#include "thumbnail.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The largest difference of one channel between two pictures of the same size.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < first.height(); ++y) {
        const QRgb *one = reinterpret_cast<const QRgb *>(first.constScanLine(y));
        const QRgb *other = reinterpret_cast<const QRgb *>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            largest = std::max({largest, qAbs(qRed(one[x]) - qRed(other[x])),
                                qAbs(qGreen(one[x]) - qGreen(other[x])), qAbs(qBlue(one[x]) - qBlue(other[x])),
                                qAbs(qAlpha(one[x]) - qAlpha(other[x]))});
        }
    }
    return largest;
}

bool samePixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width() * a.depth() / 8)) != 0)
            return false;
    }
    return true;
}

} // namespace

class ThumbnailTest : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeOneScale_data();
    void looksLikeOneScale();
    void circlesRedoneExactly_data();
    void circlesRedoneExactly();
    void newSizeMakesAnew();
};

void ThumbnailTest::looksLikeOneScale_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<int>("tolerance"); // 0: exactly one smooth scale of the whole

    QTest::newRow("1920 x 1080 in 640 x 480 (a third)") << QSize(1920, 1080) << QSize(640, 480) << 0;
    QTest::newRow("3840 x 2160 in 640 x 480 (a sixth)") << QSize(3840, 2160) << QSize(640, 480) << 0;
    QTest::newRow("1600 x 1200 in 1280 x 960 (high DPI)") << QSize(1600, 1200) << QSize(1280, 960) << 40;
    QTest::newRow("1280 x 1024 in 640 x 480 (32 onto 15)") << QSize(1280, 1024) << QSize(640, 480) << 1;
    QTest::newRow("700 x 100 in 640 x 480 (35 onto 32)") << QSize(700, 100) << QSize(640, 480) << 0;
    // 1366 onto 640 has no short run: tiles of 64 with the nearest picture column as their edge.
    QTest::newRow("1366 x 768 in 640 x 480") << QSize(1366, 768) << QSize(640, 480) << 24;
    QTest::newRow("300 x 200 grows: one scale") << QSize(300, 200) << QSize(640, 480) << 0;
}

void ThumbnailTest::looksLikeOneScale()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, fit);
    QFETCH(int, tolerance);
    // The photo-like picture changes from pixel to pixel, where a shifted sampling shows most.

    const QImage image = pictures::photoPicture(picture.width(), picture.height(), 3);
    Thumbnail thumbnail;
    thumbnail.make(image, fit, 2);
    const QImage whole = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(thumbnail.image().size(), whole.size());
    QCOMPARE(thumbnail.image().devicePixelRatio(), 2.0);
    QCOMPARE(thumbnail.image().format(), whole.format());
    const int difference = largestDifference(thumbnail.image(), whole);
    QVERIFY2(difference <= tolerance, qPrintable(QStringLiteral("a channel differs by %1").arg(difference)));
}

void ThumbnailTest::circlesRedoneExactly_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<int>("circles");

    QTest::newRow("1920 x 1080, a few circles") << QSize(1920, 1080) << QSize(640, 480) << 5;
    QTest::newRow("3840 x 2160, many circles: scaled whole") << QSize(3840, 2160) << QSize(640, 480) << 800;
    QTest::newRow("1280 x 1024, many circles") << QSize(1280, 1024) << QSize(640, 480) << 300;
    QTest::newRow("1366 x 768, circles at the edges") << QSize(1366, 768) << QSize(640, 480) << -1;
    QTest::newRow("1600 x 1200 at high DPI") << QSize(1600, 1200) << QSize(1280, 960) << 20;
    QTest::newRow("300 x 200 grows") << QSize(300, 200) << QSize(640, 480) << 4;
}

// Twice, as the window's scans paint over the circles of the last one: each time only touched tiles.
void ThumbnailTest::circlesRedoneExactly()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, fit);
    QFETCH(int, circles);

    QImage image = pictures::gamePicture(picture.width(), picture.height(), 5);
    Thumbnail thumbnail;
    thumbnail.make(image, fit, 1);
    QRandomGenerator random(17);
    for (int scan = 0; scan < 2; ++scan) {
        HitList hits;
        if (circles < 0) { // the corners and the middle of each edge, their circles cut off
            for (int x : {3, picture.width() / 2, picture.width() - 4}) {
                for (int y : {3, picture.height() / 2, picture.height() - 4})
                    hits.push_back({x, y, scan == 0 ? 0 : 8});
            }
        }
        for (int i = 0; i < circles; ++i)
            hits.push_back({random.bounded(picture.width()), random.bounded(picture.height()),
                            int(random.bounded(Signatures::signatureCount))});
        std::sort(hits.begin(), hits.end(),
                  [](const ScanHit &a, const ScanHit &b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
        QPainter painter(&image);
        drawHitMarkers(painter, hits, Signatures::table);
        painter.end();
        for (const ScanHit &hit : hits)
            thumbnail.touch(hitMarkerBounds(hit.x, hit.y));
        thumbnail.update(image);

        Thumbnail anew;
        anew.make(image, fit, 1);
        QVERIFY2(samePixels(thumbnail.image(), anew.image()), qPrintable(QStringLiteral("scan %1").arg(scan + 1)));
    }
}

// A picture of another size, or another fit, is scaled whole: the thumbnail fits it.
void ThumbnailTest::newSizeMakesAnew()
{
    Thumbnail thumbnail;
    thumbnail.make(pictures::photoPicture(1920, 1080, 1), QSize(640, 480), 1);
    QVERIFY(thumbnail.madeFor(QSize(1920, 1080), QSize(640, 480), 1));
    QVERIFY(!thumbnail.madeFor(QSize(1920, 1080), QSize(1280, 960), 2));
    const QImage other = pictures::photoPicture(1280, 1024, 1);
    thumbnail.update(other);
    QCOMPARE(thumbnail.image().size(), QSize(600, 480));
    Thumbnail anew;
    anew.make(other, QSize(640, 480), 1);
    QVERIFY(samePixels(thumbnail.image(), anew.image()));

    thumbnail.make(QImage(), QSize(640, 480), 1);
    QVERIFY(thumbnail.image().isNull());
}

QTEST_MAIN(ThumbnailTest)
#include "tst_thumbnail.moc"
