// The learner: an object planted on pictures made for the test, learned from one example, is found
// at all of its places (also with its colours moved by the tolerance) and nowhere else; objects it
// cannot tell from their surroundings give the reason; wrong requests are refused.

#include "objectscan.h"
#include "samplepicture.h"
#include "signaturelearner.h"
#include "support/learnobjects.h"
#include "support/pictures.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include <vector>

using learnobjects::Object;

using learnobjects::hitsOf;

namespace {

QImage background(const QString &kind, int width, int height, unsigned seed)
{
    if (kind == QLatin1String("grass"))
        return Sample::drawBackground(width, height);
    return pictures::photoPicture(width, height, seed);
}

// Positions inside the margin that the test alone admits, counted here pixel by pixel.
qint64 admittedBy(const PixelTest &test, const std::vector<QImage> &images, int margin)
{
    qint64 count = 0;
    for (const QImage &image : images) {
        for (int y = margin; y < image.height() - margin; ++y) {
            for (int x = margin; x < image.width() - margin; ++x) {
                const QRgb p = image.pixel(x + test.dx, y + test.dy);
                count += test.redMin < qRed(p) && qRed(p) < test.redMax && test.greenMin < qGreen(p)
                        && qGreen(p) < test.greenMax && test.blueMin < qBlue(p) && qBlue(p) < test.blueMax;
            }
        }
    }
    return count;
}

bool admits(int low, int high, int value, int tolerance)
{
    return low < std::max(0, value - tolerance) && std::min(255, value + tolerance) < high;
}

} // namespace

class SignatureLearnerTest : public QObject
{
    Q_OBJECT

private slots:
    void learnsAnObject_data();
    void learnsAnObject();
    void examplesOnTwoPictures();
    void widensWhereNothingElseIsNear();
    void cannotTell_data();
    void cannotTell();
    void badRequests_data();
    void badRequests();
    void ownColour();
    void learnedAgain();
    void places();
    void singleExampleTolerance();
};

void SignatureLearnerTest::learnsAnObject_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("margin");
    QTest::addColumn<unsigned>("seed");

    QTest::newRow("grass, 5 x 5, tolerance 8") << "grass" << 5 << 8 << 3 << 1u;
    QTest::newRow("photo, 5 x 5, tolerance 8") << "photo" << 5 << 8 << 3 << 2u;
    QTest::newRow("grass, 3 x 3, tolerance 0") << "grass" << 3 << 0 << 3 << 3u;
    QTest::newRow("photo, 5 x 5, tolerance 24") << "photo" << 5 << 24 << 3 << 4u;
    QTest::newRow("photo, 9 x 9, margin 4") << "photo" << 9 << 8 << 4 << 5u;
    QTest::newRow("grass, 1 x 1, margin 0") << "grass" << 1 << 8 << 0 << 6u;
}

// Planted at six places, two of them with colours moved by up to the tolerance and one by exactly
// the tolerance; near copies (one pixel moved by more) on the picture and on the avoid picture.
void SignatureLearnerTest::learnsAnObject()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(int, tolerance);
    QFETCH(int, margin);
    QFETCH(unsigned, seed);

    pictures::Random random(seed);
    const Object object = learnobjects::randomObject(size, random);
    QImage picture = background(kind, 800, 600, seed);
    const std::vector<QPoint> places = {{120, 100}, {400, 300}, {700, 80}, {60, 520}, {650, 500}, {300, 450}};
    learnobjects::plant(picture, object, places[0].x(), places[0].y(), random);
    learnobjects::plant(picture, object, places[1].x(), places[1].y(), random);
    learnobjects::plant(picture, object, places[2].x(), places[2].y(), random, tolerance);
    learnobjects::plant(picture, object, places[3].x(), places[3].y(), random, tolerance);
    learnobjects::plant(picture, object, places[4].x(), places[4].y(), random, 0, tolerance);
    learnobjects::plant(picture, object, places[5].x(), places[5].y(), random, 0, -tolerance);

    // a near copy: one pixel's red moved beyond the tolerance
    Object near = object;
    QRgb &changed = near.pixels[size_t(size * size / 3)];
    changed = pictures::rgb(qRed(changed) > 127 ? qRed(changed) - tolerance - 30 : qRed(changed) + tolerance + 30,
                            qGreen(changed), qBlue(changed));
    learnobjects::plant(picture, near, 500, 200, random);
    QImage avoid = background(kind == QLatin1String("grass") ? QStringLiteral("photo") : QStringLiteral("grass"),
                              640, 480, seed + 100);
    learnobjects::plant(avoid, near, 320, 240, random);

    LearnSettings settings;
    settings.size = size;
    settings.tolerance = tolerance;
    settings.margin = margin;
    const LearnResult result = learnSignature("Lantern", {{picture, "picture.png", false}, {avoid, "avoid.png", true}},
                                              {{0, places[0].x(), places[0].y()}}, settings);
    QVERIFY2(result.outcome == LearnResult::Learned, qPrintable(result.message));
    QCOMPARE(result.store.size(), 1);
    QCOMPARE(result.store.scanMargin(), margin);
    const SignatureStore::Entry &entry = result.store.entries().front();
    QCOMPARE(entry.name, QByteArray("Lantern"));
    QVERIFY(!entry.tests.empty() && int(entry.tests.size()) <= settings.maxTests);
    QCOMPARE(entry.requiredHits, int(entry.tests.size()));
    QCOMPARE(result.tests.size(), entry.tests.size());

    const std::vector<QImage> both = {picture, avoid};
    for (size_t t = 0; t < entry.tests.size(); ++t) {
        const PixelTest &test = entry.tests[t];
        QVERIFY(!test.exclude);
        QVERIFY(std::abs(test.dx) <= size / 2 && std::abs(test.dy) <= size / 2);
        const QRgb value = object.at(test.dx, test.dy);
        QVERIFY(admits(test.redMin, test.redMax, qRed(value), tolerance));
        QVERIFY(admits(test.greenMin, test.greenMax, qGreen(value), tolerance));
        QVERIFY(admits(test.blueMin, test.blueMax, qBlue(value), tolerance));
        // the report's counts, and the most selective test first
        QCOMPARE(result.tests[t].admitted, admittedBy(test, both, margin));
        if (t > 0)
            QVERIFY(result.tests[t - 1].admitted <= result.tests[t].admitted);
    }

    QCOMPARE(hitsOf(picture, result.store), learnobjects::sorted(places));
    QCOMPARE(hitsOf(avoid, result.store), std::vector<QPoint>());
    QVERIFY(!learnReport(result).isEmpty());
}

// Examples of one name from two pictures, each with its own background: found on both.
void SignatureLearnerTest::examplesOnTwoPictures()
{
    pictures::Random random(11);
    const Object object = learnobjects::randomObject(5, random);
    QImage grass = Sample::drawBackground(800, 600);
    QImage photo = pictures::photoPicture(800, 600, 11);
    learnobjects::plant(grass, object, 200, 200, random);
    learnobjects::plant(grass, object, 600, 400, random, 8);
    learnobjects::plant(photo, object, 100, 500, random);
    learnobjects::plant(photo, object, 700, 100, random, 8);
    const LearnResult result = learnSignature("Twice", {{grass, "grass", false}, {photo, "photo", false}},
                                              {{0, 200, 200}, {1, 100, 500}});
    QVERIFY2(result.outcome == LearnResult::Learned, qPrintable(result.message));
    QCOMPARE(hitsOf(grass, result.store), (std::vector<QPoint>{{200, 200}, {600, 400}}));
    QCOMPARE(hitsOf(photo, result.store), (std::vector<QPoint>{{100, 500}, {700, 100}}));
}

// A lone bright object on a dark flat picture: the ranges grow well beyond the tolerance, as far as
// the pictures allow, and a dark copy planted later is still not found.
void SignatureLearnerTest::widensWhereNothingElseIsNear()
{
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(qRgb(10, 10, 10));
    pictures::Random random(3);
    Object object;
    object.size = 3;
    object.pixels.assign(9, qRgb(200, 180, 160));
    learnobjects::plant(picture, object, 100, 100, random);
    LearnSettings settings;
    settings.size = 3;
    const LearnResult result = learnSignature("Bright", {{picture, "dark", false}}, {{0, 100, 100}}, settings);
    QVERIFY2(result.outcome == LearnResult::Learned, qPrintable(result.message));
    const PixelTest &test = result.store.entries().front().tests.front();
    QVERIFY2(test.redMax - test.redMin > 2 * 8 + 2 + 40, "the ranges stayed at the tolerance");
    // the dark background itself must still be refused
    QVERIFY(!(test.redMin < 10 && 10 < test.redMax && test.greenMin < 10 && 10 < test.greenMax
              && test.blueMin < 10 && 10 < test.blueMax));
}

void SignatureLearnerTest::cannotTell_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("reasons");

    // Two colours everywhere: a window passes n tests in 2^n of the positions, so 8 tests leave
    // hundreds; all 25 would do (what passes all of them is a copy).
    QTest::newRow("two colours") << "two colours" << QStringList{"tests would do (raise --max-tests)"};
    // Examples 48 apart per channel: a copy halfway differs from both by more than the tolerance
    // and passes every box that admits both.
    QTest::newRow("examples apart")
            << "examples apart" << QStringList{"too common", "the examples differ by up to 48 in one channel"};
    // An exact copy on a picture to avoid: nothing finds the example but not that copy.
    QTest::newRow("copy to avoid") << "copy to avoid"
                                   << QStringList{"still leaves 1 false hit, the first at avoid.png 50,60;"};
}

void SignatureLearnerTest::cannotTell()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, reasons);

    pictures::Random random(21);
    std::vector<LearnPicture> pictures(1);
    pictures[0].name = QStringLiteral("common.png");
    QImage &picture = pictures[0].image;
    std::vector<LearnExample> examples;
    if (kind == QLatin1String("examples apart")) {
        picture = Sample::drawBackground(400, 300);
        const Object object = learnobjects::randomObject(5, random);
        Object moved = object;
        for (QRgb &value : moved.pixels)
            value = pictures::rgb(qRed(value) / 2 + 64, qGreen(value) / 2 + 64, qBlue(value) / 2 + 64);
        learnobjects::plant(picture, moved, 100, 100, random, 0, -24);
        learnobjects::plant(picture, moved, 300, 100, random, 0, 24);
        learnobjects::plant(picture, moved, 200, 200, random); // halfway between the two
        examples = {{0, 100, 100}, {0, 300, 100}};
    } else if (kind == QLatin1String("copy to avoid")) {
        picture = Sample::drawBackground(400, 300);
        const Object object = learnobjects::randomObject(5, random);
        learnobjects::plant(picture, object, 100, 100, random);
        QImage avoid = pictures::photoPicture(300, 200, 21);
        learnobjects::plant(avoid, object, 50, 60, random);
        pictures.push_back({avoid, QStringLiteral("avoid.png"), true});
        examples = {{0, 100, 100}};
    } else {
        const QRgb one = qRgb(200, 40, 40);
        const QRgb other = qRgb(40, 200, 40);
        picture = learnobjects::twoColourPicture(300, 300, one, other, random);
        learnobjects::plant(picture, learnobjects::twoColourObject(5, one, other, random), 150, 150, random);
        examples = {{0, 150, 150}};
    }
    LearnSettings settings;
    // the copy halfway is the object to a learner that generalises from the examples; it is a false
    // hit only where the examples are said to be the only copies
    settings.onlyExamples = kind == QLatin1String("examples apart");
    const LearnResult result = learnSignature("Common", pictures, examples, settings);
    QCOMPARE(int(result.outcome), int(LearnResult::NotFound));
    QVERIFY(result.store.isEmpty());
    QVERIFY(result.falseHits > 0);
    QVERIFY(!result.firstFalseHits.empty() && result.firstFalseHits.size() <= 5);
    for (const QString &reason : reasons)
        QVERIFY2(result.message.contains(reason), qPrintable(result.message));
    QVERIFY2(result.message.contains(QStringLiteral("still leaves %1 false %2")
                                             .arg(result.falseHits)
                                             .arg(result.falseHits == 1 ? "hit," : "hits,")),
             qPrintable(result.message));
    const LearnPosition &first = result.firstFalseHits.front();
    QVERIFY2(result.message.contains(QStringLiteral("the first at %1 %2,%3")
                                             .arg(pictures[size_t(first.picture)].name)
                                             .arg(first.x)
                                             .arg(first.y)),
             qPrintable(result.message));
    if (kind == QLatin1String("examples apart")) {
        QCOMPARE(QPoint(first.x, first.y), QPoint(200, 200));
    } else if (kind == QLatin1String("two colours")) {
        // as many tests as the message says are enough
        const QRegularExpressionMatch match = QRegularExpression("; (\\d+) tests would do").match(result.message);
        QVERIFY(match.hasMatch());
        settings.maxTests = match.captured(1).toInt();
        QVERIFY(settings.maxTests > 8);
        const LearnResult enough = learnSignature("Common", pictures, examples, settings);
        QVERIFY2(enough.outcome == LearnResult::Learned, qPrintable(enough.message));
        QCOMPARE(int(enough.tests.size()), settings.maxTests);
    }
}

void SignatureLearnerTest::badRequests_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("maxTests");
    QTest::addColumn<int>("margin");
    QTest::addColumn<QPoint>("example");
    QTest::addColumn<QString>("message");

    const QPoint inside(50, 50);
    QTest::newRow("empty name") << QByteArray() << 5 << 8 << 8 << 3 << inside << "the name is not valid: it has 0 characters; a name has 1 to 64";
    QTest::newRow("newline in name") << QByteArray("a\nb") << 5 << 8 << 8 << 3 << inside << "character 2 (U+000A) is a control character";
    QTest::newRow("right-to-left override") << QByteArray("ab\u202E") << 5 << 8 << 8 << 3 << inside
                                            << "character 3 (U+202E) is a format character";
    QTest::newRow("line separator") << QByteArray("\u2028") << 5 << 8 << 8 << 3 << inside
                                    << "character 1 (U+2028) is a line separator";
    QTest::newRow("found at") << QByteArray("Kessel found at 1 2") << 5 << 8 << 8 << 3 << inside
                              << "it would put \" found at \" twice";
    QString emoji65;
    for (int i = 0; i < 65; ++i)
        emoji65 += QString::fromUcs4(U"\U0001F383", 1);
    QTest::newRow("65 emoji") << emoji65.toUtf8() << 5 << 8 << 8 << 3 << inside
                              << "it has 65 characters; a name has 1 to 64 (counted in Unicode code points)";
    QTest::newRow("65 characters") << QByteArray(65, 'x') << 5 << 8 << 8 << 3 << inside << "1 to 64";
    QTest::newRow("even size") << QByteArray("x") << 4 << 8 << 8 << 3 << inside << "the size must be odd, from 1 to 7";
    QTest::newRow("size beyond the margin") << QByteArray("x") << 9 << 8 << 8 << 3 << inside << "from 1 to 7";
    QTest::newRow("size 0") << QByteArray("x") << 0 << 8 << 8 << 3 << inside << "from 1 to 7";
    QTest::newRow("tolerance -1") << QByteArray("x") << 5 << -1 << 8 << 3 << inside << "tolerance must be from 0 to 64";
    QTest::newRow("tolerance 65") << QByteArray("x") << 5 << 65 << 8 << 3 << inside << "tolerance must be from 0 to 64";
    QTest::newRow("no tests") << QByteArray("x") << 5 << 8 << 0 << 3 << inside << "tests must be from 1 to 64";
    QTest::newRow("65 tests") << QByteArray("x") << 5 << 8 << 65 << 3 << inside << "tests must be from 1 to 64";
    QTest::newRow("margin 33") << QByteArray("x") << 5 << 8 << 8 << 33 << inside << "margin must be from 0 to 32";
    QTest::newRow("left of the margin") << QByteArray("x") << 5 << 8 << 8 << 3 << QPoint(2, 50)
                                        << "example 1 (p.png 2,50) lies outside the picture's margin: x must "
                                           "be from 3 to 96 and y from 3 to 76";
    QTest::newRow("below the margin") << QByteArray("x") << 5 << 8 << 8 << 3 << QPoint(50, 77) << "y from 3 to 76";
    QTest::newRow("off the picture") << QByteArray("x") << 5 << 8 << 8 << 3 << QPoint(-1, 500) << "outside";
}

void SignatureLearnerTest::badRequests()
{
    QFETCH(QByteArray, name);
    QFETCH(int, size);
    QFETCH(int, tolerance);
    QFETCH(int, maxTests);
    QFETCH(int, margin);
    QFETCH(QPoint, example);
    QFETCH(QString, message);

    pictures::Random random(5);
    const QImage picture = pictures::photoPicture(100, 80, 5);
    const LearnSettings settings{size, tolerance, maxTests, margin};
    const LearnResult result = learnSignature(name, {{picture, "p.png", false}}, {{0, example.x(), example.y()}},
                                              settings);
    QCOMPARE(int(result.outcome), int(LearnResult::BadRequest));
    QVERIFY(result.store.isEmpty());
    QVERIFY2(result.message.contains(message), qPrintable(result.message));
}

// Added to the set in use, a learned signature takes a colour no other signature has; a name that
// is already there is refused and the set stays as it was.
void SignatureLearnerTest::ownColour()
{
    SignatureStore set = SignatureStore::builtIn();
    QImage picture = Sample::drawBackground(200, 200);
    pictures::Random random(9);
    learnobjects::plant(picture, learnobjects::randomObject(5, random), 100, 100, random);
    for (const QByteArray &name : {QByteArray("First"), QByteArray("Second")}) {
        const LearnResult result = learnSignature(name, {{picture, "p", false}}, {{0, 100, 100}});
        QVERIFY2(result.outcome == LearnResult::Learned, qPrintable(result.message));
        QString error;
        QVERIFY2(addLearnedSignature(&set, result.store, &error), qPrintable(error));
    }
    QCOMPARE(set.size(), Signatures::signatureCount + 2);
    const QColor first = set.entries()[size_t(set.size() - 2)].markColor;
    const QColor second = set.entries()[size_t(set.size() - 1)].markColor;
    QVERIFY(first != second);
    for (int k = 0; k < Signatures::signatureCount; ++k) {
        QVERIFY(set.entries()[size_t(k)].markColor != first);
        QVERIFY(set.entries()[size_t(k)].markColor != second);
    }

    const LearnResult again = learnSignature("Kessel", {{picture, "p", false}}, {{0, 100, 100}});
    QVERIFY(again.outcome == LearnResult::Learned);
    QString error;
    QVERIFY(!addLearnedSignature(&set, again.store, &error));
    QCOMPARE(error, QString("a signature called \"Kessel\" is already in use"));
    QCOMPARE(set.size(), Signatures::signatureCount + 2);
}

// Learned again (the window's Ctrl+click on a copy it missed), the signature takes the place and the
// colour of the one of its name; one of a name the set lacks is added.
void SignatureLearnerTest::learnedAgain()
{
    SignatureStore set = SignatureStore::builtIn();
    QImage picture = Sample::drawBackground(200, 200);
    pictures::Random random(9);
    learnobjects::plant(picture, learnobjects::randomObject(5, random), 100, 100, random);
    learnobjects::plant(picture, learnobjects::randomObject(5, random), 50, 60, random);
    const LearnResult first = learnSignature("Kessel", {{picture, "p", false}}, {{0, 100, 100}});
    const LearnResult other = learnSignature("Kessel", {{picture, "p", false}}, {{0, 50, 60}});
    QVERIFY(first.outcome == LearnResult::Learned && other.outcome == LearnResult::Learned);
    const int index = set.indexOf("Kessel");
    const SignatureStore::Entry before = set.entries()[size_t(index)];
    QString error;
    QVERIFY2(replaceLearnedSignature(&set, first.store, &error), qPrintable(error));
    QCOMPARE(set.size(), Signatures::signatureCount);
    QCOMPARE(set.indexOf("Kessel"), index);
    const SignatureStore::Entry &now = set.entries()[size_t(index)];
    QCOMPARE(now.markColor, before.markColor);
    QCOMPARE(now.markStyle, before.markStyle);
    QCOMPARE(now.requiredHits, first.store.entries().front().requiredHits);
    QCOMPARE(now.tests.size(), first.store.entries().front().tests.size());
    const std::vector<QPoint> hits = learnobjects::hitsOf(picture, set);
    QVERIFY(std::find(hits.begin(), hits.end(), QPoint(100, 100)) != hits.end());

    QVERIFY(replaceLearnedSignature(&set, other.store, &error));
    QCOMPARE(set.entries()[size_t(index)].tests.size(), other.store.entries().front().tests.size());
    QCOMPARE(set.entries()[size_t(index)].markColor, before.markColor);

    SignatureStore without = SignatureStore::builtIn();
    const LearnResult fresh = learnSignature("Fresh", {{picture, "p", false}}, {{0, 50, 60}});
    QVERIFY(replaceLearnedSignature(&without, fresh.store, &error));
    QCOMPARE(without.size(), Signatures::signatureCount + 1);
    QCOMPARE(without.entries().back().name, QByteArray("Fresh"));
}

// The places of a result's hits: neighbouring hits (within the distance in x and in y) are one place,
// the first in scan order; hits on other pictures do not count.
void SignatureLearnerTest::places()
{
    LearnResult result;
    result.found = {{0, 10, 10}, {0, 13, 10}, {0, 15, 14}, {1, 40, 40}, {0, 9, 16}, {0, 16, 16}, {0, 100, 10}};
    QCOMPARE(learnedPlaces(result, 0, 5),
             (std::vector<QPoint>{{10, 10}, {9, 16}, {16, 16}, {100, 10}}));
    QCOMPARE(learnedPlaces(result, 0, 0).size(), size_t(6));
    QCOMPARE(learnedPlaces(result, 1, 5), std::vector<QPoint>{QPoint(40, 40)});
    QCOMPARE(learnedPlaces(result, 2, 5), std::vector<QPoint>());
}

// The tolerance for one example holds where there is one example: a copy with every colour moved
// by it is found; with two examples the tolerance is the other one. Out of its range it is refused.
void SignatureLearnerTest::singleExampleTolerance()
{
    pictures::Random random(41);
    const learnobjects::Object object = learnobjects::randomObject(5, random);
    QImage picture = Sample::drawBackground(300, 200);
    learnobjects::plant(picture, object, 60, 60, random);
    learnobjects::plant(picture, object, 200, 120, random);
    QImage moved = Sample::drawBackground(300, 200);
    learnobjects::plant(moved, object, 150, 100, random, 0, 14);
    LearnSettings settings;
    settings.singleExampleTolerance = 14;
    const LearnResult one = learnSignature("One", {{picture, "p", false}}, {{0, 60, 60}}, settings);
    QVERIFY2(one.outcome == LearnResult::Learned, qPrintable(one.message));
    const std::vector<QPoint> hits = learnobjects::hitsOf(moved, one.store);
    QVERIFY(std::find(hits.begin(), hits.end(), QPoint(150, 100)) != hits.end());
    for (const QPoint &hit : hits) // a hit beside it, as on the example's own picture
        QVERIFY(std::abs(hit.x() - 150) <= 2 && std::abs(hit.y() - 100) <= 2);
    settings.tolerance = 0;
    const LearnResult two = learnSignature("Two", {{picture, "p", false}}, {{0, 60, 60}, {0, 200, 120}}, settings);
    QVERIFY2(two.outcome == LearnResult::Learned, qPrintable(two.message));
    QVERIFY(learnobjects::hitsOf(moved, two.store).empty());

    for (const int wrong : {-2, 65}) {
        settings.singleExampleTolerance = wrong;
        QCOMPARE(learnRequestProblem("x", settings), QString("the tolerance for one example must be -1 or from 0 to 64"));
    }
}

QTEST_GUILESS_MAIN(SignatureLearnerTest)
#include "tst_signaturelearner.moc"
