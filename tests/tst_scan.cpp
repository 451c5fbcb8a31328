// The scan library without a window: the pixel tests and their bounds, the scan's positions and
// order, exclusion tests and the early skip, the results text and the channel buffer.

#include "objectscan.h"
#include "resultsfile.h"
#include "samplepicture.h"
#include "scanfixtures.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using ScanFixtures::filled;
using ScanFixtures::scan;

namespace {

const QRgb black = qRgb(0, 0, 0); // red 0 fails every test of the table

int channelOf(QRgb color, int channel)
{
    return channel == 0 ? qRed(color) : channel == 1 ? qGreen(color) : qBlue(color);
}

QRgb withChannel(QRgb color, int channel, int value)
{
    return qRgb(channel == 0 ? value : qRed(color), channel == 1 ? value : qGreen(color),
                channel == 2 ? value : qBlue(color));
}

int boundOf(const PixelTest &test, int channel, bool upper)
{
    const int bounds[] = {test.redMin, test.redMax, test.greenMin, test.greenMax, test.blueMin,
                          test.blueMax};
    return bounds[channel * 2 + (upper ? 1 : 0)];
}

// Only the tests that the signature needs, so that failing any one of them loses the hit: every test
// of a signature that needs all of them, test t and the next one for "Herbs".
unsigned neededTests(const ObjectSignature &signature, int t)
{
    if (signature.requiredHits == signature.testCount)
        return Sample::allTests;
    return (1u << t) | (1u << ((t + 1) % signature.testCount));
}

bool hasHit(const QList<ScanHit> &hits, int x, int y, int signature)
{
    return hits.contains(ScanHit{x, y, signature});
}

const char *const channelNames[] = {"red", "green", "blue"};

} // namespace

class ScanTest : public QObject
{
    Q_OBJECT

private slots:
    void boundsAreExclusive_data();
    void boundsAreExclusive();
    void strongColoursPassNoTest_data();
    void strongColoursPassNoTest();
    void herbsNeedsTwoOfThree_data();
    void herbsNeedsTwoOfThree();
    void twoSignaturesAtOnePosition();
    void neighbouringMatchesEachHit();
    void positionsInsideTheMargin_data();
    void positionsInsideTheMargin();
    void smallestPictureWithTheTable_data();
    void smallestPictureWithTheTable();
    void exclusionTests_data();
    void exclusionTests();
    void earlySkipNeverChangesAResult();
    void resultsText();
    void resultsFileWritesTheText();
    void bufferAllocationZeroes();
    void bufferFitRule();
    void scanRefillsTheBuffer();
};

// Every bound of every test of the table: a channel equal to the bound fails, one inside by 1
// passes. Among them: a blue of 0 fails "Bronzekessel" test 0 and "Kuerbis" test 2, a blue of 1
// passes them.
void ScanTest::boundsAreExclusive_data()
{
    QTest::addColumn<int>("signature");
    QTest::addColumn<int>("test");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("found");

    for (int k = 0; k < Signatures::signatureCount; ++k) {
        const ObjectSignature &signature = Signatures::table[k];
        for (int t = 0; t < signature.testCount; ++t) {
            for (int channel = 0; channel < 3; ++channel) {
                for (const bool upper : {false, true}) {
                    const int bound = boundOf(signature.tests[t], channel, upper);
                    const int inside = upper ? bound - 1 : bound + 1;
                    for (const int value : {bound, inside}) {
                        QTest::addRow("%s t%d %s=%d", signature.name, t, channelNames[channel],
                                      value)
                                << k << t << channel << value << (value == inside);
                    }
                }
            }
        }
    }
}

void ScanTest::boundsAreExclusive()
{
    QFETCH(int, signature);
    QFETCH(int, test);
    QFETCH(int, channel);
    QFETCH(int, value);
    QFETCH(bool, found);

    const ObjectSignature &object = Signatures::table[signature];
    const PixelTest &pixelTest = object.tests[test];
    QImage picture = filled(11, 11, black);
    Sample::plantSignature(picture, 5, 5, object, neededTests(object, test));
    const QPoint pixel(5 + pixelTest.dx, 5 + pixelTest.dy);
    picture.setPixel(pixel, withChannel(picture.pixel(pixel), channel, value));

    QCOMPARE(hasHit(scan(picture), 5, 5, signature), found);
}

// A pixel whose red is 230 or more, or whose green or blue is 210 or more, passes no test of the
// table, even with the other two channels inside the test's ranges; pure white passes none either.
void ScanTest::strongColoursPassNoTest_data()
{
    QTest::addColumn<int>("channel"); // -1: every channel
    QTest::addColumn<int>("value");
    QTest::newRow("white") << -1 << 255;
    QTest::newRow("red 230") << 0 << 230;
    QTest::newRow("green 210") << 1 << 210;
    QTest::newRow("blue 210") << 2 << 210;
}

void ScanTest::strongColoursPassNoTest()
{
    QFETCH(int, channel);
    QFETCH(int, value);
    for (const ObjectSignature &signature : Signatures::table) {
        for (int t = 0; t < signature.testCount; ++t) {
            const ScanFixtures::OneTestSet one(signature.tests[t]);
            const QRgb inRange = Sample::inRangeColor(signature.tests[t]);
            QVERIFY2(one.passes(inRange), signature.name);
            const QRgb strong = channel < 0 ? qRgb(value, value, value)
                                            : withChannel(inRange, channel, value);
            QVERIFY2(!one.passes(strong), qPrintable(QStringLiteral("%1 test %2").arg(signature.name).arg(t)));
        }
    }
    if (channel < 0)
        QVERIFY(scan(filled(16, 16, qRgb(255, 255, 255))).isEmpty());
}

void ScanTest::herbsNeedsTwoOfThree_data()
{
    QTest::addColumn<unsigned>("planted");
    QTest::addColumn<bool>("found");
    QTest::newRow("0 and 1") << 0b011u << true;
    QTest::newRow("0 and 2") << 0b101u << true;
    QTest::newRow("1 and 2") << 0b110u << true;
    QTest::newRow("all three") << 0b111u << true;
    QTest::newRow("0 alone") << 0b001u << false;
    QTest::newRow("1 alone") << 0b010u << false;
    QTest::newRow("2 alone") << 0b100u << false;
}

void ScanTest::herbsNeedsTwoOfThree()
{
    QFETCH(unsigned, planted);
    QFETCH(bool, found);
    const int herbs = 2;
    QImage picture = filled(11, 11, black);
    Sample::plantSignature(picture, 5, 5, Signatures::table[herbs], planted);
    const QList<ScanHit> expected = found ? QList<ScanHit>{{5, 5, herbs}} : QList<ScanHit>{};
    QCOMPARE(scan(picture), expected);
}

// "Kessel" and "Gingerbread" can share the pixel of their test 0: both are reported there, in
// table order.
void ScanTest::twoSignaturesAtOnePosition()
{
    const int kessel = 5;
    const int gingerbread = 10;
    QImage picture = filled(12, 12, black);
    Sample::plantSignature(picture, 5, 6, Signatures::table[kessel]);
    Sample::plantSignature(picture, 5, 6, Signatures::table[gingerbread]);
    picture.setPixel(5, 6, qRgb(117, 87, 47)); // inside both tests 0

    const QList<ScanHit> hits = scan(picture);
    QCOMPARE(hits, (QList<ScanHit>{{5, 6, kessel}, {5, 6, gingerbread}}));
    QCOMPARE(::resultsText(HitList(hits.begin(), hits.end()), Signatures::table),
             QByteArray("Possible Kessel found at 5 6\nPossible Gingerbread found at 5 6\n"));
}

// A 2 x 2 block of "Herb (hidden)" matches at four neighbouring positions: four hits, nothing merged.
void ScanTest::neighbouringMatchesEachHit()
{
    const int hidden = 3;
    const ObjectSignature &signature = Signatures::table[hidden];
    QImage picture = filled(12, 12, black);
    for (const int x : {5, 6}) {
        for (const int y : {5, 6})
            Sample::plantSignature(picture, x, y, signature);
    }
    QCOMPARE(scan(picture),
             (QList<ScanHit>{{5, 5, hidden}, {5, 6, hidden}, {6, 5, hidden}, {6, 6, hidden}}));
}

// With a signature that matches every pixel, the hits are exactly the examined positions: x from 3
// to width - 4, y from 3 to height - 4, x-major.
void ScanTest::positionsInsideTheMargin_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<ScanHit>>("expected");
    QTest::newRow("7 x 7") << QSize(7, 7) << QList<ScanHit>{{3, 3, 0}};
    QTest::newRow("6 x 7") << QSize(6, 7) << QList<ScanHit>{};
    QTest::newRow("7 x 6") << QSize(7, 6) << QList<ScanHit>{};
    QTest::newRow("8 x 8") << QSize(8, 8)
                           << QList<ScanHit>{{3, 3, 0}, {3, 4, 0}, {4, 3, 0}, {4, 4, 0}};
    QTest::newRow("1 x 1") << QSize(1, 1) << QList<ScanHit>{};
    QTest::newRow("empty") << QSize(0, 0) << QList<ScanHit>{};
}

void ScanTest::positionsInsideTheMargin()
{
    QFETCH(QSize, size);
    QFETCH(QList<ScanHit>, expected);
    const ScanFixtures::OneTestSet everything(PixelTest{-1, 256, -1, 256, -1, 256, 0, 0});
    const QImage picture = size.isEmpty() ? QImage() : filled(size.width(), size.height());
    QCOMPARE(scan(picture, everything.set), expected);
}

// With the table itself: in a 7 x 7 picture "Bronzekessel" at (3, 3) reads the last row, "Herbs"
// test 2 reads (1, 2); a picture one pixel narrower has no position left.
void ScanTest::smallestPictureWithTheTable_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("signature");
    QTest::addColumn<unsigned>("planted");
    QTest::addColumn<bool>("found");
    QTest::newRow("7 x 7 Bronzekessel") << 7 << 7 << Sample::allTests << true;
    QTest::newRow("7 x 7 Herbs tests 0 and 2") << 7 << 2 << 0b101u << true;
    QTest::newRow("6 x 7 Bronzekessel") << 6 << 7 << Sample::allTests << false;
}

void ScanTest::smallestPictureWithTheTable()
{
    QFETCH(int, width);
    QFETCH(int, signature);
    QFETCH(unsigned, planted);
    QFETCH(bool, found);
    QImage picture = filled(width, 7, black);
    Sample::plantSignature(picture, 3, 3, Signatures::table[signature], planted);
    const QList<ScanHit> expected = found ? QList<ScanHit>{{3, 3, signature}} : QList<ScanHit>{};
    QCOMPARE(scan(picture), expected);
}

// One signature of three tests at (0, 0), (1, 0) and (2, 0), each passed by a green pixel; some of
// them are exclusion tests.
void ScanTest::exclusionTests_data()
{
    QTest::addColumn<unsigned>("exclusions");
    QTest::addColumn<int>("requiredHits");
    QTest::addColumn<unsigned>("green");
    QTest::addColumn<bool>("found");
    QTest::newRow("last vetoes") << 0b100u << 2 << 0b111u << false;
    QTest::newRow("last does not match") << 0b100u << 2 << 0b011u << true;
    QTest::newRow("first vetoes") << 0b001u << 2 << 0b111u << false;
    QTest::newRow("first does not match") << 0b001u << 2 << 0b110u << true;
    QTest::newRow("veto after enough hits") << 0b100u << 1 << 0b101u << false;
    // Test 0 fails; the exclusion test still counts among the tests left, so test 2 is evaluated.
    QTest::newRow("middle counts as a test left") << 0b010u << 1 << 0b100u << true;
    QTest::newRow("middle vetoes") << 0b010u << 1 << 0b110u << false;
    QTest::newRow("vetoes alone find nothing") << 0b111u << 1 << 0b000u << false;
}

void ScanTest::exclusionTests()
{
    QFETCH(unsigned, exclusions);
    QFETCH(int, requiredHits);
    QFETCH(unsigned, green);
    QFETCH(bool, found);

    PixelTest tests[3];
    for (int t = 0; t < 3; ++t)
        tests[t] = PixelTest{-1, 50, 150, 256, -1, 50, t, 0, bool(exclusions & (1u << t))};
    const ObjectSignature signature{"guarded", 3, requiredHits, tests, QColor(Qt::red),
                                    Qt::SolidLine};
    const SignatureSet set{&signature, 1, 3};

    QImage picture = filled(10, 7, black);
    for (int t = 0; t < 3; ++t) {
        if (green & (1u << t))
            picture.setPixel(4 + t, 3, qRgb(20, 200, 20));
    }
    QCOMPARE(hasHit(scan(picture, set), 4, 3, 0), found); // neighbouring positions see other pixels
}

// The early skip leaves out only tests that cannot change the outcome: on pictures of random
// colours, against signatures with exclusion tests at every place, the scan reports exactly what
// evaluating every test would.
void ScanTest::earlySkipNeverChangesAResult()
{
    QRandomGenerator random(20231113);
    const QRgb palette[] = {qRgb(20, 200, 20), qRgb(200, 20, 20), qRgb(20, 20, 200), black};
    auto randomTest = [&](bool exclude) {
        const int channel = random.bounded(3);
        PixelTest test{-1, 100, -1, 100, -1, 100, random.bounded(-3, 4), random.bounded(-3, 4),
                       exclude};
        (channel == 0 ? test.redMax : channel == 1 ? test.greenMax : test.blueMax) = 256;
        (channel == 0 ? test.redMin : channel == 1 ? test.greenMin : test.blueMin) = 150;
        return test;
    };

    int hitTotal = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::vector<PixelTest>> tests(6);
        std::vector<ObjectSignature> signatures;
        for (auto &signatureTests : tests) {
            const int count = random.bounded(1, 6);
            for (int t = 0; t < count; ++t)
                signatureTests.push_back(randomTest(random.bounded(3) == 0));
            signatures.push_back({"random", count, random.bounded(1, count + 1),
                                  signatureTests.data(), QColor(Qt::red), Qt::SolidLine});
        }
        const SignatureSet set{signatures.data(), int(signatures.size()), 3};

        QImage picture(24, 20, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, palette[random.bounded(4)]);
        }

        QList<ScanHit> expected;
        for (int x = 3; x < picture.width() - 3; ++x) {
            for (int y = 3; y < picture.height() - 3; ++y) {
                for (int k = 0; k < set.signatureCount; ++k) {
                    int hits = 0;
                    int vetoes = 0;
                    for (const PixelTest &test : tests[size_t(k)]) {
                        const QRgb pixel = picture.pixel(x + test.dx, y + test.dy);
                        bool passed = true;
                        for (int channel = 0; channel < 3; ++channel) {
                            const int value = channelOf(pixel, channel);
                            passed = passed && boundOf(test, channel, false) < value
                                    && value < boundOf(test, channel, true);
                        }
                        if (passed)
                            ++(test.exclude ? vetoes : hits);
                    }
                    if (hits >= signatures[size_t(k)].requiredHits && vetoes == 0)
                        expected.append(ScanHit{x, y, k});
                }
            }
        }
        QCOMPARE(scan(picture, set), expected);
        hitTotal += int(expected.size());
    }
    QVERIFY(hitTotal > 0); // the pictures do hit, so the comparison means something
}

void ScanTest::resultsText()
{
    const HitList hitList{{3, 1074, 4}, {812, 407, 5}, {1913, 3, 2}, {10, 20, 3}};
    QCOMPARE(::resultsText(hitList, Signatures::table),
             QByteArray("Possible Herb (half-hidden) found at 3 1074\n"
                        "Possible Kessel found at 812 407\n"
                        "Possible Herbs found at 1913 3\n"
                        "Possible Herb (hidden) found at 10 20\n"));
    QVERIFY(::resultsText({}, Signatures::table).isEmpty());
}

void ScanTest::resultsFileWritesTheText()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString fileName = directory.filePath("results.dat");
    const HitList hitList{{70, 90, 0}, {370, 90, 2}};
    QString error;
    QVERIFY2(writeResultsFile(fileName, hitList, Signatures::table, &error), qPrintable(error));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ::resultsText(hitList, Signatures::table));
    file.close();

    // A scan without hits leaves an empty file, not the old one.
    QVERIFY2(writeResultsFile(fileName, {}, Signatures::table, &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(fileName));
    QCOMPARE(QFileInfo(fileName).size(), 0);

    // A directory cannot be written, and says so.
    error.clear();
    QVERIFY(!writeResultsFile(directory.path(), hitList, Signatures::table, &error));
    QVERIFY(!error.isEmpty());
}

void ScanTest::bufferAllocationZeroes()
{
    ChannelBuffer channels;
    QVERIFY(channels.isEmpty());
    for (const QSize size : {QSize(5, 4), QSize(3, 7)}) {
        channels.allocate(size.width(), size.height());
        QCOMPARE(channels.width(), size.width());
        QCOMPARE(channels.height(), size.height());
        QCOMPARE(quintptr(channels.data()) % 64, quintptr(0));
        for (int x = 0; x < channels.width(); ++x) {
            QCOMPARE(channels.column(x), &channels[x][0][0]);
            for (int y = 0; y < channels.height(); ++y) {
                for (int c = 0; c < 3; ++c) {
                    QCOMPARE(channels[x][y][c], 0);
                    channels[x][y][c] = 77; // the next allocation must zero it again
                }
            }
        }
    }
    channels.allocate(0, 4);
    QVERIFY(channels.isEmpty());
    QCOMPARE(channels.data(), nullptr);
}

void ScanTest::bufferFitRule()
{
    ChannelBuffer channels;
    QVERIFY(fitChannelBuffer(channels, 6, 4));
    channels[5][3][2] = 99;
    const qint32 *cells = channels.data();

    QVERIFY(!fitChannelBuffer(channels, 6, 4)); // same size: the same cells, values kept
    QCOMPARE(channels.data(), cells);
    QCOMPARE(channels[5][3][2], 99);

    for (const QSize size : {QSize(7, 4), QSize(7, 5), QSize(0, 0)}) {
        QVERIFY(fitChannelBuffer(channels, size.width(), size.height()));
        QCOMPARE(QSize(channels.width(), channels.height()), size);
        for (int x = 0; x < channels.width(); ++x) {
            for (int y = 0; y < channels.height(); ++y)
                QVERIFY(channels[x][y][0] == 0 && channels[x][y][1] == 0 && channels[x][y][2] == 0);
        }
        if (!size.isEmpty())
            channels[size.width() - 1][size.height() - 1][0] = 5;
    }
}

// Every scan fills the whole buffer, border included, with pixel (x, y) in [x][y]: red, green, blue.
void ScanTest::scanRefillsTheBuffer()
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, 9, 6);
    for (const int salt : {1, 2}) {
        QImage picture(9, 6, QImage::Format_RGB32);
        for (int x = 0; x < 9; ++x) {
            for (int y = 0; y < 6; ++y)
                picture.setPixel(x, y, qRgb(x * 20 + salt, y * 30 + salt, (x + y) * 7 + salt));
        }
        for (const bool plain : {false, true}) {
            plain ? scanPicturePlain(picture, channels, SignatureSet()) : scanPicture(picture, channels, SignatureSet());
            for (int x = 0; x < 9; ++x) {
                for (int y = 0; y < 6; ++y) {
                    const QRgb pixel = picture.pixel(x, y);
                    QCOMPARE(channels[x][y][0], qRed(pixel));
                    QCOMPARE(channels[x][y][1], qGreen(pixel));
                    QCOMPARE(channels[x][y][2], qBlue(pixel));
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(ScanTest)
#include "tst_scan.moc"
