// The learner on screens of real game art (built at run time from wesnoth-1.16-data, see
// tools/gamescene.h): one example (or three) on a zoomed training screen and two screens to avoid;
// the learned signature finds at least 90 % of the copies on a new screen (97 % from three) and
// nothing else; the other copies on
// the training screen are reported, not counted as false hits; a learn session adds and takes back
// examples. Skipped, with the reason, where the art is not installed.

#include "gamescene.h"
#include "objectscan.h"
#include "signaturelearner.h"
#include "support/learnobjects.h"

#include <QTest>

#include <algorithm>
#include <vector>

using learnobjects::hitsOf;

class LearnArtTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findsTheCopies_data();
    void findsTheCopies();
    void findsOtherSprites_data();
    void findsOtherSprites();
    void session();

private:
    void learnAndCount(const gamescene::GameArt &art, const gamescene::Sprite &object, double zoom, unsigned seed,
                       int examples);

    gamescene::GameArt art;
};

void LearnArtTest::initTestCase()
{
    if (!art.isAvailable())
        QSKIP(qPrintable(art.problem()));
}

void LearnArtTest::findsTheCopies_data()
{
    QTest::addColumn<bool>("unit");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("examples");

    QTest::newRow("gold coins, zoom 0.6") << false << 0.6 << 40u << 1;
    QTest::newRow("spearman with flag, zoom 0.75") << true << 0.75 << 60u << 1;
    // the smallest zoom, where a copy at another phase differs most from the example
    QTest::newRow("gold coins, zoom 0.5") << false << 0.5 << 84u << 1;
    QTest::newRow("spearman with flag, zoom 0.5, three examples") << true << 0.5 << 90u << 3;
    // copies at the other phase drawn sharper than a blend of the four pixels around a point
    // predicts: a learner that resamples the example so finds 9, 3 and 21 of 25 here, and with
    // three examples at 0.6 one false hit beside the 25
    QTest::newRow("gold coins, zoom 0.5, seed 87") << false << 0.5 << 87u << 1;
    QTest::newRow("spearman with flag, zoom 0.5") << true << 0.5 << 82u << 1;
    QTest::newRow("spearman with flag, zoom 0.5, three examples, seed 93") << true << 0.5 << 93u << 3;
    QTest::newRow("spearman with flag, zoom 0.6, three examples") << true << 0.6 << 90u << 3;
    // units drawn with the spearman's helmet, armour and shield, told apart by the spear and the
    // flag at the border of the tests' window: tests on 13 x 13 pixels leave 3 false hits here
    QTest::newRow("spearman with flag, zoom 0.75, seed 80") << true << 0.75 << 80u << 1;
    // three examples at alike phases: boxes of their own alone find 10 of 25 here, the copies near
    // every example on the training screen show the other phases
    QTest::newRow("gold coins, zoom 0.5, three examples, seed 92") << false << 0.5 << 92u << 3;
    // a phase that neither the three examples nor the copies near all of them show: the copies
    // missed fail the same 5 tests (17 of 25) until the places that the first signature finds on
    // the training screen are learned from as copies too
    QTest::newRow("spearman with flag, zoom 0.5, three examples, seed 92") << true << 0.5 << 92u << 3;
    // from one example too: the first signature finds 21 of 25 here, learned again with every place
    // that it finds on the training screen taken as a copy 25
    QTest::newRow("spearman with flag, zoom 0.5, seed 80") << true << 0.5 << 80u << 1;
    // learnbench's training screen: the sharp resampling's boxes tell nothing there and the blend's
    // learn, which miss every copy at half a pixel in both axes (21 of 25) until the copies found
    // at half a pixel in one axis, resampled over the phase, show them
    QTest::newRow("spearman with flag, zoom 0.5, seed 4500") << true << 0.5 << 4500u << 1;
    // no copy on the training screen that the search for copies finds lies at half a pixel in both
    // axes from the example (17 of 25), until the search goes on from the copies found, resampled
    // over the phase: those at half a pixel in one axis show them
    QTest::newRow("spearman with flag, zoom 0.5, seed 98") << true << 0.5 << 98u << 1;
}

void LearnArtTest::findsTheCopies()
{
    QFETCH(bool, unit);
    QFETCH(double, zoom);
    QFETCH(unsigned, seed);
    QFETCH(int, examples);
    learnAndCount(art, unit ? art.unitWithFlag() : art.resource(), zoom, seed, examples);
}

// Thin sprites, whose window around the centre is mostly the ground seen between their parts.
void LearnArtTest::findsOtherSprites_data()
{
    QTest::addColumn<QString>("sprite");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<unsigned>("seed");

    // the example lies on a village's orange ground, more than half of the window: the search for
    // copies by every pixel finds none of the 24 others, and the tests learned on that ground find
    // only the example (0 of 25 on the new screen)
    QTest::newRow("key, unscaled") << QStringLiteral("items/key.png") << 1.0 << 80u;
    // the search by every pixel finds 1 copy (2 of 25 on the new screen)
    QTest::newRow("flower, zoom 0.75") << QStringLiteral("items/flower1.png") << 0.75 << 81u;
    // the search by every pixel finds 134 places like the example, the 24 copies among look-alikes
    // of the ground with no gap between them, and the tests learned on their widened boxes find 2
    // of 25 on the new screen
    QTest::newRow("flower, zoom 0.6") << QStringLiteral("items/flower1.png") << 0.6 << 80u;
    // unscaled: the search finds the 24 copies, each the example's own pixels, but the boxes
    // resampled over the phase admit the ground around the barrel's wood and hoops at 11,000
    // places of the training screen, and the tests of exact colours find 2 of 25 on the new screen
    // (and 5 false hits)
    QTest::newRow("barrel, unscaled") << QStringLiteral("items/barrel.png") << 1.0 << 80u;
    // the search finds 28 places: the boxes widened over every value that they show let 1.2 million
    // places of the training screen pass most of the pool (1 million blended), and the tests of
    // exact colours find 0 of 25 on the new screen (and 5 false hits)
    QTest::newRow("archer, zoom 0.6") << QStringLiteral("units/elves-wood/archer.png") << 0.6 << 82u;
    // no copy found: the bones lie on a dirt tile that shows between them over much of the window,
    // the surroundings three windows away lie on other tiles, and the tests learned on the dirt
    // find 0 of 25 on the new screen, where the copies lie on other ground
    QTest::newRow("bones, zoom 0.6") << QStringLiteral("items/bones.png") << 0.6 << 80u;
    // no copy found, and the bones lie where three tiles meet, so that no ground fills the band
    // beside the window: the tests learned on the grey gravel that runs on past the window's lower
    // edge find 0 of 25 on the new screen
    QTest::newRow("bones, zoom 0.75") << QStringLiteral("items/bones.png") << 0.75 << 81u;
}

void LearnArtTest::findsOtherSprites()
{
    QFETCH(QString, sprite);
    QFETCH(double, zoom);
    QFETCH(unsigned, seed);
    // an art of its own: the sprite is no longer scattered over its scenes
    gamescene::GameArt own;
    const gamescene::Sprite object = own.objectFrom(sprite);
    QVERIFY2(!object.image.isNull(), qPrintable(sprite));
    learnAndCount(own, object, zoom, seed, 1);
}

// Learns the object from its first copies (or first copy) on a training screen, with two screens
// to avoid, and counts what the signature finds on a new screen.
void LearnArtTest::learnAndCount(const gamescene::GameArt &art, const gamescene::Sprite &object, double zoom,
                                 unsigned seed, int examples)
{
    const gamescene::Scene training = gamescene::makeScene(art, object, 25, zoom, seed);
    const gamescene::Scene avoid1 = gamescene::makeScene(art, object, 0, zoom, seed + 1);
    const gamescene::Scene avoid2 = gamescene::makeScene(art, object, 0, zoom, seed + 2);
    const gamescene::Scene fresh = gamescene::makeScene(art, object, 25, zoom, seed + 3);
    QCOMPARE(int(training.copies.size()), 25);

    const QPoint example = training.copies.front();
    const std::vector<LearnPicture> pictures = {{training.image, QStringLiteral("training"), false},
                                                {avoid1.image, QStringLiteral("avoid 1"), true},
                                                {avoid2.image, QStringLiteral("avoid 2"), true}};
    std::vector<LearnExample> chosen;
    for (int e = 0; e < examples; ++e)
        chosen.push_back({0, training.copies[size_t(e)].x(), training.copies[size_t(e)].y()});
    const LearnResult result = learnSignature("Object", pictures, chosen, LearnSettings::forGameArt());
    QVERIFY2(result.outcome == LearnResult::Learned, qPrintable(result.message));
    const SignatureStore::Entry &entry = result.store.entries().front();
    QVERIFY(entry.requiredHits >= 1 && entry.requiredHits <= int(entry.tests.size()));

    // nothing on the screens to avoid, most copies on a new screen and nothing beside them
    QVERIFY(hitsOf(avoid1.image, result.store).empty());
    QVERIFY(hitsOf(avoid2.image, result.store).empty());
    const gamescene::Tally counted = gamescene::tally(fresh, hitsOf(fresh.image, result.store));
    QVERIFY2(counted.found * 100 >= counted.copies * (examples == 1 ? 90 : 97),
             qPrintable(QStringLiteral("%1 of %2 copies found").arg(counted.found).arg(counted.copies)));
    QCOMPARE(counted.falseHits, 0);

    // the other copies of the training screen are reported as found there, the example among them
    const gamescene::Tally onTraining = gamescene::tally(training, hitsOf(training.image, result.store));
    QVERIFY(result.otherPlaces >= onTraining.found - examples - 2); // a copy may give more than one place
    QVERIFY(std::any_of(result.found.begin(), result.found.end(), [&](const LearnPosition &at) {
        return at.picture == 0 && at.x == example.x() && at.y == example.y();
    }));
    QVERIFY(result.otherPlaces == 0 ? learnElsewhere(result, pictures).isEmpty()
                                    : learnElsewhere(result, pictures).startsWith(QStringLiteral("also finds %1 other places on the example "
                                                                       "pictures, the first at training ")
                                                                .arg(result.otherPlaces)));
}

// The window's way: examples added on one picture, one taken back, learned again each time.
void LearnArtTest::session()
{
    const gamescene::Scene training = gamescene::makeScene(art, art.resource(), 25, 0.6, 70);
    LearnSession session(training.image, QStringLiteral("the picture"), LearnSettings::forGameArt());
    session.addAvoidPicture(gamescene::makeScene(art, art.resource(), 0, 0.6, 71).image, QStringLiteral("avoid"));
    QCOMPARE(session.addExample(training.copies[0].x(), training.copies[0].y()), 0);
    const LearnResult first = session.learn("Coins");
    QVERIFY2(first.outcome == LearnResult::Learned, qPrintable(first.message));
    QVERIFY(std::any_of(first.found.begin(), first.found.end(), [&](const LearnPosition &at) {
        return at.picture == 0 && at.x == training.copies[0].x() && at.y == training.copies[0].y();
    }));

    // a wrong example (a place on the terrain) is added, then taken back by a click near it
    const QPoint wrong(training.copies[0].x() + 200, training.copies[0].y());
    QCOMPARE(session.addExample(wrong.x(), wrong.y()), 1);
    QVERIFY(!session.removeExampleNear(wrong.x() + 40, wrong.y(), 3));
    QVERIFY(session.removeExampleNear(wrong.x() + 2, wrong.y() - 1, 3));
    QCOMPARE(int(session.examples().size()), 1);
    const LearnResult again = session.learn("Coins");
    QVERIFY(again.outcome == LearnResult::Learned);
    QCOMPARE(again.store.entries().front().requiredHits, first.store.entries().front().requiredHits);
    QCOMPARE(again.tests.size(), first.tests.size());
    QVERIFY(!session.removeExample(1));
    QVERIFY(session.removeExample(0));
    QCOMPARE(int(session.learn("Coins").outcome), int(LearnResult::BadRequest)); // no example
}

QTEST_GUILESS_MAIN(LearnArtTest)
#include "tst_learnart.moc"
