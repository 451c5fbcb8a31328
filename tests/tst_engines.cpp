// Every scan engine against the plain scan: the same hits in the same order and the same channel
// buffer, on random pictures of many sizes (the heights and widths at which the engines' blocks,
// bands, tiles and cache lines end), scan lines with padding, planted objects, near misses, "Herbs"
// with each pair of its tests, a custom set with exclusion tests, the inputs that the fuzz target
// found, and the pictures and sets that go to the plain scan. The whole suite runs once for each
// engine that this build and processor can run, the portable one included.

#include "objectscan.h"
#include "scanengine.h"
#include "support/pictures.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

using namespace pictures;

namespace {

// The engine that the suite runs against, one after the other.
QString engine;

QString describe(const ScanHit &hit)
{
    return QStringLiteral("(%1, %2, signature %3)").arg(hit.x).arg(hit.y).arg(hit.signature);
}

// Scans with both, the engine into a buffer that holds other values before; returns an empty string
// when hits and buffers are the same, else what differs first.
QString difference(const QImage &picture, const SignatureSet &set, HitList *plainHits = nullptr)
{
    const BothScans scans(picture, set, engine);
    const HitList &plain = scans.plain;
    const HitList &fast = scans.engineHits;
    const ChannelBuffer &plainChannels = scans.plainChannels;
    const ChannelBuffer &engineChannels = scans.engineChannels;
    if (plainHits)
        *plainHits = plain;
    for (size_t i = 0; i < std::min(plain.size(), fast.size()); ++i) {
        if (!(plain[i] == fast[i]))
            return QStringLiteral("hit %1: plain %2, %3 %4").arg(i).arg(describe(plain[i]), engine, describe(fast[i]));
    }
    if (plain.size() != fast.size())
        return QStringLiteral("plain has %1 hits, %2 %3").arg(plain.size()).arg(engine).arg(fast.size());
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            if (std::memcmp(plainChannels[x][y], engineChannels[x][y], 3 * sizeof(qint32)) != 0)
                return QStringLiteral("buffer cell (%1, %2) differs").arg(x).arg(y);
            const QRgb pixel = picture.pixel(x, y);
            const qint32 *cell = plainChannels[x][y];
            if (cell[0] != qRed(pixel) || cell[1] != qGreen(pixel) || cell[2] != qBlue(pixel))
                return QStringLiteral("plain buffer cell (%1, %2) is not the picture's").arg(x).arg(y);
        }
    }
    return QString();
}

bool found(const HitList &hitList, int x, int y, int signature)
{
    return std::find(hitList.begin(), hitList.end(), ScanHit{x, y, signature}) != hitList.end();
}

QImage whitePicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255)); // passes no test
    return picture;
}

// The outermost positions and a few inside (the picture at least 8 x 8).
QVector<QPoint> plantPositions(int width, int height)
{
    const int m = Signatures::scanMargin;
    const int lastX = width - m - 1;
    const int lastY = height - m - 1;
    return {{m, m}, {lastX, m}, {m, lastY}, {lastX, lastY}, {std::min(width / 2, lastX), std::min(height / 2, lastY)},
            {std::min(m + 1, lastX), std::min(height / 2, lastY)}};
}

// A picture in scan form over a buffer of its own: scan lines bytesPerLine apart, starting `offset`
// bytes past a 64-byte boundary. The buffer ends where the last line does, and the padding holds
// a colour that the first test of "Scarecrow" admits, so that an engine that reads it as pixels
// finds what is not there.
struct PaddedPicture
{
    PaddedPicture(const QImage &source, qsizetype bytesPerLine, int offset)
        : size(offset + bytesPerLine * source.height()),
          buffer(static_cast<uchar *>(::operator new[](size_t(size), std::align_val_t(64))))
    {
        const QRgb padding = qRgb(140, 110, 45);
        for (qsizetype at = 0; at + 4 <= size; at += 4)
            std::memcpy(buffer.get() + at, &padding, 4);
        for (int y = 0; y < source.height(); ++y)
            std::memcpy(buffer.get() + offset + y * bytesPerLine, source.constScanLine(y), size_t(source.width()) * 4);
        picture = QImage(buffer.get() + offset, source.width(), source.height(), bytesPerLine, QImage::Format_RGB32);
    }

    struct Release
    {
        void operator()(uchar *bytes) const { ::operator delete[](bytes, std::align_val_t(64)); }
    };
    qsizetype size;
    std::unique_ptr<uchar[], Release> buffer;
    QImage picture;
};

// A picture size for the plants: 7 x 7 (one position) or at least 8 x 8.
QSize plantSize(Random &random, int largest)
{
    if (uniform(random, 0, 4) == 0)
        return QSize(7, 7);
    return QSize(uniform(random, 8, largest), uniform(random, 8, largest));
}

} // namespace

class EnginesTest : public QObject
{
    Q_OBJECT

private slots:
    void randomPictures_data();
    void randomPictures();
    void paddedLines_data();
    void paddedLines();
    void plantedSignatures();
    void nearMisses();
    void herbsPairs_data();
    void herbsPairs();
    void customSet_data();
    void customSet();
    void setsAndFormats_data();
    void setsAndFormats();
    void rowSpans_data();
    void rowSpans();
    void emptyRanges();
    void fuzzRegressions();
    void scannersOwnTheirState();
};

void EnginesTest::randomPictures_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    const QSize sizes[] = {{1, 1},  {6, 6},   {7, 7},   {6, 40},  {40, 6},   {7, 8},  {8, 7},
                           {1, 50}, {50, 1},  {17, 13}, {33, 9},  {31, 31},  {5, 300}, {9, 300},
                           {300, 9}, {97, 61}, {129, 45}, {16, 16}, {23, 200}, {40, 8}, {35, 24},
                           {50, 1080}, {37, 41}, {64, 9}};
    for (const QSize &size : sizes)
        QTest::addRow("%dx%d", size.width(), size.height()) << size.width() << size.height();
    // Where blocks of 16 columns, bands of 16 rows, 4 x 4 and 16 x 16 tiles, runs of 64 pixels and
    // the cache lines of a column end, or a picture is too narrow for a single position.
    for (const int height : {7, 15, 16, 24, 1080}) {
        for (const int width : {1, 63, 64, 65})
            QTest::addRow("%dx%d", width, height) << width << height;
    }
}

void EnginesTest::randomPictures()
{
    QFETCH(int, width);
    QFETCH(int, height);
    for (unsigned seed = 1; seed <= 8; ++seed) {
        Random random(seed);
        QImage picture = randomPicture(width, height, random);
        plantEverywhere(picture, 1 + width * height / 400, random);
        const QString failure = difference(picture, SignatureSet());
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
        if (seed == 8)
            QCOMPARE(ScanEngines::engineFor(engine, picture), engine);
    }
}

void EnginesTest::paddedLines_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<int>("offset");
    struct Lines
    {
        int width;
        int bytesPerLine; // 0: 4 x width + 4
    };
    const Lines lines[] = {{1, 0}, {13, 0}, {63, 0}, {64, 0}, {65, 0}, {1, 60}, {7, 60},
                           {14, 60}, {1, 256}, {33, 256}, {63, 256}};
    for (const Lines &line : lines) {
        const int bytesPerLine = line.bytesPerLine ? line.bytesPerLine : 4 * line.width + 4;
        for (const int height : {7, 16, 24, 1080}) {
            for (const int offset : {0, 4}) {
                QTest::addRow("%dx%d, %d bytes a line, %d past a line", line.width, height, bytesPerLine, offset)
                        << line.width << height << bytesPerLine << offset;
            }
        }
    }
}

void EnginesTest::paddedLines()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerLine);
    QFETCH(int, offset);
    for (unsigned seed = 1; seed <= 2; ++seed) {
        Random random(seed);
        QImage source = randomPicture(width, height, random);
        plantEverywhere(source, 1 + width * height / 300, random);
        const PaddedPicture padded(source, bytesPerLine, offset);
        const QImage &picture = padded.picture;
        QCOMPARE(picture.bytesPerLine(), qsizetype(bytesPerLine));
        QCOMPARE(picture.constBits(), padded.buffer.get() + offset);
        QCOMPARE(picture, source);
        QCOMPARE(ScanEngines::engineFor(engine, picture), engine);
        const QString failure = difference(picture, SignatureSet());
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
    }
}

void EnginesTest::plantedSignatures()
{
    // Each signature alone on a white picture, at the outermost positions and inside, with random
    // colours from its ranges: found exactly there, by both scans alike.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Random random(seed);
        const QSize size = plantSize(random, 60);
        const int width = size.width();
        const int height = size.height();
        for (int k = 0; k < Signatures::signatureCount; ++k) {
            const ObjectSignature &signature = Signatures::table[k];
            for (const QPoint &at : plantPositions(width, height)) {
                QImage picture = whitePicture(width, height);
                plant(picture, signature, at.x(), at.y(), random);
                HitList plain;
                const QString failure = difference(picture, SignatureSet(), &plain);
                const QString where = QStringLiteral("seed %1, %2 at (%3, %4) in %5x%6")
                                              .arg(seed).arg(signature.name).arg(at.x()).arg(at.y())
                                              .arg(width).arg(height);
                QVERIFY2(failure.isEmpty(), qPrintable(where + QStringLiteral(": ") + failure));
                QVERIFY2(found(plain, at.x(), at.y(), k), qPrintable(where + QStringLiteral(": not found")));
            }
        }
    }
}

void EnginesTest::nearMisses()
{
    // One test of the planted signature with a channel on a bound: the signature is found only where
    // it needs fewer tests than it has ("Herbs").
    for (unsigned seed = 1; seed <= 10; ++seed) {
        Random random(seed);
        for (int k = 0; k < Signatures::signatureCount; ++k) {
            const ObjectSignature &signature = Signatures::table[k];
            for (int t = 0; t < signature.testCount; ++t) {
                const QSize size = plantSize(random, 24);
                const int width = size.width();
                const int height = size.height();
                const QPoint at = plantPositions(width, height)[uniform(random, 0, 5)];
                QImage picture = whitePicture(width, height);
                plant(picture, signature, at.x(), at.y(), random, 0, 1u << t);
                HitList plain;
                const QString where = QStringLiteral("seed %1, %2 test %3 on a bound")
                                              .arg(seed).arg(signature.name).arg(t);
                const QString failure = difference(picture, SignatureSet(), &plain);
                QVERIFY2(failure.isEmpty(), qPrintable(where + QStringLiteral(": ") + failure));
                QVERIFY2(found(plain, at.x(), at.y(), k) == (signature.testCount - 1 >= signature.requiredHits),
                         qPrintable(where));
            }
        }
    }
}

void EnginesTest::herbsPairs_data()
{
    QTest::addColumn<unsigned>("planted"); // bit t: test t admitted
    QTest::addColumn<bool>("expected");
    for (unsigned planted = 0; planted < 8; ++planted) {
        const int count = int((planted & 1) + ((planted >> 1) & 1) + ((planted >> 2) & 1));
        QTest::addRow("tests %s%s%s", planted & 1 ? "0" : "-", planted & 2 ? "1" : "-",
                      planted & 4 ? "2" : "-") << planted << (count >= 2);
    }
}

void EnginesTest::herbsPairs()
{
    QFETCH(unsigned, planted);
    QFETCH(bool, expected);
    const int herbs = 2;
    const ObjectSignature &signature = Signatures::table[herbs];
    for (unsigned seed = 1; seed <= 10; ++seed) {
        Random random(seed);
        const QSize size = plantSize(random, 30);
        const int width = size.width();
        const int height = size.height();
        for (const QPoint &at : plantPositions(width, height)) {
            QImage picture = whitePicture(width, height);
            plant(picture, signature, at.x(), at.y(), random, ~planted);
            HitList plain;
            const QString failure = difference(picture, SignatureSet(), &plain);
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
            QCOMPARE(found(plain, at.x(), at.y(), herbs), expected);
        }
    }
}

void EnginesTest::customSet_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("margin");
    QTest::newRow("7x7") << 7 << 7 << 3;
    QTest::newRow("40x23") << 40 << 23 << 3;
    QTest::newRow("61x90") << 61 << 90 << 3;
    QTest::newRow("40x23, margin 5") << 40 << 23 << 5;
    QTest::newRow("16x14, margin 5") << 16 << 14 << 5;
}

void EnginesTest::customSet()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, margin);
    const CustomSet custom;
    SignatureSet set = custom.set();
    set.scanMargin = margin;
    int vetoedSomewhere = 0;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        Random random(seed);
        const QImage picture = randomPicture(width, height, random, set);
        QCOMPARE(ScanEngines::engineFor(engine, picture, set), engine);
        HitList plain;
        const QString failure = difference(picture, set, &plain);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
        // "Only veto" (signature 3) is found wherever its exclusion test fails.
        const int positions = (width - 2 * margin) * (height - 2 * margin);
        vetoedSomewhere += positions
                - int(std::count_if(plain.begin(), plain.end(), [](const ScanHit &hit) { return hit.signature == 3; }));
        QVERIFY(std::none_of(plain.begin(), plain.end(), [](const ScanHit &hit) { return hit.signature == 4; }));
    }
    QVERIFY(vetoedSomewhere > 0); // the pictures do exercise the vetoes
}

void EnginesTest::setsAndFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("signatures"); // taken from the built-in table, over and over
    QTest::addColumn<int>("margin");
    QTest::addColumn<bool>("fast");
    QTest::newRow("RGB888") << int(QImage::Format_RGB888) << 12 << 3 << false;
    QTest::newRow("ARGB32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied) << 12 << 3 << false;
    QTest::newRow("RGBA8888") << int(QImage::Format_RGBA8888) << 12 << 3 << false;
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32) << 12 << 3 << true;
    QTest::newRow("74 tests") << int(QImage::Format_RGB32) << 24 << 3 << false;
    QTest::newRow("13 signatures, bits in table order") << int(QImage::Format_RGB32) << 13 << 3 << true;
    QTest::newRow("no signatures") << int(QImage::Format_RGB32) << 0 << 3 << true;
    QTest::newRow("margin 4") << int(QImage::Format_RGB32) << 12 << 4 << true;
}

void EnginesTest::setsAndFormats()
{
    QFETCH(int, format);
    QFETCH(int, signatures);
    QFETCH(int, margin);
    QFETCH(bool, fast);
    std::vector<ObjectSignature> table;
    for (int k = 0; k < signatures; ++k)
        table.push_back(Signatures::table[k % Signatures::signatureCount]);
    const SignatureSet set{table.data(), int(table.size()), margin};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Random random(seed);
        QImage picture = randomPicture(45, 38, random);
        plantEverywhere(picture, 4, random);
        picture = picture.convertToFormat(QImage::Format(format));
        QCOMPARE(ScanEngines::engineFor(engine, picture, set), fast ? engine : QStringLiteral("plain"));
        const QString failure = difference(picture, set);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
    }
}

void EnginesTest::rowSpans_data()
{
    QTest::addColumn<int>("above");
    QTest::addColumn<int>("below");
    QTest::addColumn<bool>("wide"); // within the 64 rows that the AVX-512 engine keeps
    QTest::newRow("span 64") << 32 << 32 << true;
    QTest::newRow("span 65") << 32 << 33 << false;
    QTest::newRow("all below, span 64") << 0 << 64 << true;
    QTest::newRow("all above, span 65") << 65 << 0 << false;
}

void EnginesTest::rowSpans()
{
    // Tests far above and below the examined position, up to the most rows that the AVX-512 engine
    // keeps and one more (which it leaves to the plain scan, and auto to another engine).
    QFETCH(int, above);
    QFETCH(int, below);
    QFETCH(bool, wide);
    const PixelTest tests[] = {{-1, 256, -1, 256, -1, 150, 0, 0},
                               {-1, 150, -1, 256, -1, 256, 1, -above},
                               {-1, 256, -1, 150, -1, 256, -1, below}};
    const ObjectSignature signatures[] = {{"tall", 3, 3, tests, Qt::red, Qt::SolidLine},
                                          {"tall, two of three", 3, 2, tests, Qt::red, Qt::SolidLine}};
    const SignatureSet set{signatures, 2, std::max(above, below)};
    int hits = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Random random(seed);
        const QImage picture = randomPicture(2 * set.scanMargin + 60 + int(seed), 2 * set.scanMargin + 40, random);
        const QString expected = engine == QLatin1String("avx512") && !wide ? QStringLiteral("plain") : engine;
        QCOMPARE(ScanEngines::engineFor(engine, picture, set), expected);
        QVERIFY(ScanEngines::engineFor(QStringLiteral("auto"), picture, set) != QLatin1String("plain"));
        HitList plain;
        const QString failure = difference(picture, set, &plain);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
        hits += int(plain.size());
    }
    QVERIFY(hits > 0);
}

void EnginesTest::emptyRanges()
{
    // Tests whose range admits no value at all (bounds next to each other, or the wrong way round),
    // after a test that everything passes: the signature that needs all three is found nowhere, the
    // one that needs one of them everywhere, also on pixels with the bounds' values.
    const PixelTest tests[] = {{-1, 256, -1, 256, -1, 256, 0, 0},
                               {100, 101, -1, 256, -1, 256, 1, 0},
                               {-1, 256, 200, 100, -1, 256, 0, 1}};
    const ObjectSignature signatures[] = {{"all three", 3, 3, tests, Qt::red, Qt::SolidLine},
                                          {"one of three", 3, 1, tests, Qt::red, Qt::SolidLine}};
    const SignatureSet set{signatures, 2, 3};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Random random(seed);
        QImage picture = randomPicture(75, 30, random);
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); ++x)
                setPixel(picture, x, y, qRgb(100 + x % 2, 100 + y % 3, 200 - x % 2 * 100));
        }
        HitList plain;
        const QString failure = difference(picture, set, &plain);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(failure)));
        QCOMPARE(int(plain.size()), (75 - 6) * (30 - 6));
        QVERIFY(std::all_of(plain.begin(), plain.end(), [](const ScanHit &hit) { return hit.signature == 1; }));
    }
}

void EnginesTest::fuzzRegressions()
{
    const QDir directory(QStringLiteral(VANDOFINDER_FUZZ_REGRESSIONS));
    const QStringList files = directory.entryList(QDir::Files);
    QVERIFY(!files.isEmpty());
    const CustomSet custom;
    for (const QString &name : files) {
        QFile file(directory.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const FuzzCase input = fuzzCase(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                        size_t(bytes.size()));
        if (input.picture.isNull())
            continue;
        const QString failure = difference(input.picture, input.customSet ? custom.set() : SignatureSet());
        QVERIFY2(failure.isEmpty(), qPrintable(name + QStringLiteral(": ") + failure));
    }
}

// Each scanner keeps its own plan and tables, made again when its set changes: two scanners with
// different sets used in turn on one thread, one scanner whose set changes back and forth, and one
// that moves to another thread between scans (and back) all find what the plain scan finds.
void EnginesTest::scannersOwnTheirState()
{
    Random random(5);
    const CustomSet custom;
    const SignatureSet builtIn;
    const SignatureSet customSet = custom.set();
    QImage picture = randomPicture(61, 40, random, customSet);
    plantEverywhere(picture, 2, random);
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    const HitList builtInHits = scanPicturePlain(picture, channels, builtIn);
    const HitList customHits = scanPicturePlain(picture, channels, customSet);
    QVERIFY(!builtInHits.empty() && !customHits.empty());
    QVERIFY(builtInHits != customHits);

    ObjectScanner first(engine);
    ObjectScanner second(engine);
    QVERIFY(first.isValid());
    QCOMPARE(first.engine(), engine);
    QCOMPARE(first.engineFor(picture, builtIn), engine);
    QCOMPARE(second.engineFor(picture, customSet), engine);
    ObjectScanner changing(engine);
    for (int round = 0; round < 3; ++round) {
        QVERIFY2(first.scan(picture, channels, builtIn) == builtInHits, "two scanners: the first");
        QVERIFY2(second.scan(picture, channels, customSet) == customHits, "two scanners: the second");
        QVERIFY2(changing.scan(picture, channels, builtIn) == builtInHits, "a changed set: the built-in one");
        QVERIFY2(changing.scan(picture, channels, customSet) == customHits, "a changed set: the custom one");
    }

    ObjectScanner travelling(engine);
    QVERIFY(travelling.scan(picture, channels, customSet) == customHits);
    HitList elsewhere[2];
    std::thread other([&] {
        ObjectScanner moved(std::move(travelling));
        ChannelBuffer otherChannels;
        fitChannelBuffer(otherChannels, picture.width(), picture.height());
        elsewhere[0] = moved.scan(picture, otherChannels, customSet);
        elsewhere[1] = moved.scan(picture, otherChannels, builtIn);
        travelling = std::move(moved);
    });
    other.join();
    QVERIFY2(elsewhere[0] == customHits, "moved to another thread: the same set");
    QVERIFY2(elsewhere[1] == builtInHits, "moved to another thread: another set");
    QVERIFY(travelling.isValid());
    QVERIFY2(travelling.scan(picture, channels, customSet) == customHits, "moved back");

    ObjectScanner unknown(QStringLiteral("fastest"));
    QVERIFY(!unknown.isValid());
    QVERIFY(unknown.scan(picture, channels, builtIn).empty());
    QVERIFY(unknown.engineFor(picture, builtIn).isEmpty());
}

int main(int argc, char *argv[])
{
    EnginesTest test;
    int failures = 0;
    for (const QString &name : ScanEngines::names()) {
        if (name == QLatin1String("auto") || name == QLatin1String("plain"))
            continue;
        if (!ScanEngines::isAvailable(name)) {
            std::printf("The %s engine is not tried: this build or processor cannot run it.\n", qPrintable(name));
            continue;
        }
        std::printf("The %s engine:\n", qPrintable(name));
        std::fflush(stdout);
        engine = name;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}
#include "tst_engines.moc"
