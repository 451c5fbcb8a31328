/*
 * Checks groupObjects in two ways: against small cases worked out by hand, and against a slow
 * reference that tests each pair of hits. Both sides are turned into text by describe and compared
 * as strings, so the order of the objects counts as well as their content. The hand-made cases are
 * sorted before grouping, while the random hits go in as they were drawn. The reference has to
 * follow the same rules for order and ties as groupObjects, or the two texts differ on equal
 * groups.
 */
#include "channelbuffer.h"
#include "foundobjects.h"
#include "objectscan.h"
#include "objectsignature.h"
#include "support/pictures.h"

#include <QtTest>

#include <numeric>

// Hits of one signature whose 40-pixel boxes overlap, directly or through others, are one object,
// shown at its middle hit.
class FoundObjectsTest : public QObject
{
    Q_OBJECT

private slots:
    void smallCases_data();
    void smallCases();
    void equalsEveryPairCompared_data();
    void equalsEveryPairCompared();
};

namespace {

// The objects by comparing every pair of hits: the definition, without the grid.
std::vector<FoundObject> everyPairCompared(const HitList &hits)
{
    // A union-find forest: each hit starts as its own root, and hits of one object end up under a
    // common root.
    std::vector<size_t> parent(hits.size());
    std::iota(parent.begin(), parent.end(), size_t(0));
    // Follows the parents up to the root and shortens the path on the way, by pointing each
    // visited hit at its grandparent.
    const auto root = [&parent](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t a = 0; a < hits.size(); ++a) {
        for (size_t b = a + 1; b < hits.size(); ++b) {
            if (hits[a].signature == hits[b].signature && std::abs(hits[a].x - hits[b].x) < objectBoxSize
                && std::abs(hits[a].y - hits[b].y) < objectBoxSize) {
                const size_t ra = root(a), rb = root(b);
                // The smaller index becomes the root, so an object's root is its first hit. For
                // hits at x 10, 40 and 70, the pair 0,1 sets parent[1] = 0; the pair 0,2 is 60
                // apart and skipped; the pair 1,2 sets parent[2] = 0.
                parent[std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    }
    std::vector<FoundObject> objects;
    std::map<size_t, size_t> objectOf;
    for (size_t h = 0; h < hits.size(); ++h) {
        // The place is found by root whether the entry is new or old; a new one gets the index
        // that push_back is about to fill.
        const auto [place, added] = objectOf.try_emplace(root(h), objects.size());
        if (added) {
            FoundObject object;
            object.signature = hits[h].signature;
            object.firstHit = qsizetype(h);
            objects.push_back(object);
        }
        ++objects[place->second].hits;
    }
    // Needs a second pass, because the mean divides by the final hit count.
    for (FoundObject &object : objects) {
        double sumX = 0, sumY = 0;
        for (size_t h = 0; h < hits.size(); ++h) {
            if (root(h) == root(size_t(object.firstHit))) {
                sumX += hits[h].x;
                sumY += hits[h].y;
            }
        }
        // Negative means no hit taken yet; a squared distance cannot be negative.
        double best = -1;
        for (size_t h = 0; h < hits.size(); ++h) {
            if (root(h) != root(size_t(object.firstHit)))
                continue;
            const double dx = hits[h].x - sumX / double(object.hits), dy = hits[h].y - sumY / double(object.hits);
            // The strict comparison keeps the earliest hit on a tie: for x 100 and 139 the mean is
            // 119.5, both are 19.5 away, and 100 stays.
            if (best < 0 || dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                object.x = hits[h].x;
                object.y = hits[h].y;
            }
        }
    }
    return objects;
}

// Leaves out firstHit, so a wrong index there shows only if it changes the order of the objects.
QString describe(const std::vector<FoundObject> &objects)
{
    QStringList parts;
    for (const FoundObject &object : objects)
        parts << QStringLiteral("%1@%2,%3x%4").arg(object.signature).arg(object.x).arg(object.y).arg(object.hits);
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Hits as (x, y, signature); the objects as signature@x,y x hits, in the order of first hits.
void FoundObjectsTest::smallCases_data()
{
    QTest::addColumn<HitList>("hits");
    QTest::addColumn<QString>("objects");
    QTest::newRow("none") << HitList{} << QString();
    QTest::newRow("39 apart in x: one") << HitList{{100, 100, 0}, {139, 100, 0}} << "0@100,100x2";
    QTest::newRow("40 apart in x: two") << HitList{{100, 100, 0}, {140, 100, 0}} << "0@100,100x1 0@140,100x1";
    QTest::newRow("39 apart in x and y: one") << HitList{{100, 100, 0}, {139, 139, 0}} << "0@100,100x2";
    QTest::newRow("39 in x, 40 in y: two") << HitList{{100, 100, 0}, {139, 140, 0}} << "0@100,100x1 0@139,140x1";
    QTest::newRow("down and to the left") << HitList{{120, 79, 0}, {81, 118, 0}} << "0@120,79x2";
    QTest::newRow("other signatures are other objects")
            << HitList{{100, 100, 0}, {100, 100, 3}, {101, 100, 0}} << "0@100,100x2 3@100,100x1";
    QTest::newRow("a chain is one object, at its middle")
            << HitList{{10, 50, 2}, {40, 50, 2}, {70, 50, 2}} << "2@40,50x3";
    // 39 and 79 are 40 apart and join only through 40. The mean y is about 52.7, to which 40 is
    // nearest.
    QTest::newRow("across cells, in y only") << HitList{{5, 39, 1}, {5, 40, 1}, {5, 79, 1}} << "1@5,40x3";
    QTest::newRow("a hit at the origin") << HitList{{0, 0, 0}, {39, 39, 0}, {0, 78, 0}} << "0@39,39x3";
}

void FoundObjectsTest::smallCases()
{
    QFETCH(HitList, hits);
    QFETCH(QString, objects);
    // The order decides which hit is first and which wins a tie, so the expected texts hold for
    // this order only.
    std::sort(hits.begin(), hits.end(), [](const ScanHit &a, const ScanHit &b) {
        return std::tie(a.y, a.x, a.signature) < std::tie(b.y, b.x, b.signature);
    });
    QCOMPARE(describe(groupObjects(hits)), objects);
}

// Random hits, dense and sparse, and the hits of a scan of a busy game desktop: the grid finds what
// comparing every pair finds.
void FoundObjectsTest::equalsEveryPairCompared_data()
{
    QTest::addColumn<HitList>("hits");
    for (const auto &[name, count, width, signatures] :
         {std::tuple{"dense", 3000, 400, 2}, std::tuple{"sparse", 2000, 4000, 3}, std::tuple{"clustered", 2500, 1000, 1}}) {
        pictures::Random random(unsigned(count + width));
        HitList hits;
        for (int i = 0; i < count; ++i) {
            const int cluster = pictures::uniform(random, 0, 40);
            // Drawn for the other rows too, where it goes unused; skipping it there would change
            // their hits.
            const int x = std::string_view(name) == "clustered" ? (cluster * 97) % width + pictures::uniform(random, 0, 45)
                                                             : pictures::uniform(random, 0, width);
            const int y = std::string_view(name) == "clustered" ? (cluster * 61) % width + pictures::uniform(random, 0, 45)
                                                             : pictures::uniform(random, 0, width);
            hits.push_back({x, y, pictures::uniform(random, 0, signatures - 1)});
        }
        QTest::newRow(name) << hits;
    }
    ChannelBuffer buffer;
    const QImage desktop = pictures::gamePicture(1920, 1080, 11);
    fitChannelBuffer(buffer, desktop.width(), desktop.height());
    const HitList scanned = scanPicture(desktop, buffer);
    QVERIFY(scanned.size() > 300);
    QTest::newRow("busy 1920x1080 game desktop") << scanned;
}

void FoundObjectsTest::equalsEveryPairCompared()
{
    QFETCH(HitList, hits);
    const std::vector<FoundObject> objects = groupObjects(hits);
    QCOMPARE(describe(objects), describe(everyPairCompared(hits)));
    // Rules out the trivial results, one object in all or one for each hit, on which agreement
    // would prove little.
    QVERIFY(objects.size() > 1 && objects.size() < hits.size());
}

QTEST_APPLESS_MAIN(FoundObjectsTest)
#include "tst_foundobjects.moc"
