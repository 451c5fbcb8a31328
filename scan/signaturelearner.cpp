#include "signaturelearner.h"

#include "objectscan.h"
#include "scanengine.h"
#include "translate.h"

#include <QHash>
#include <QRect>
#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

// How it learns, first over the phase (learnOverPhases):
// - Each example's S x S neighbourhood is resampled at sub-pixel shifts of up to half a pixel, so
//   that every test's box covers the example at every phase at which a zoomed copy may land. The
//   resampling is cubic (from the 4 x 4 pixels around each point, kept within the four nearest): a
//   copy drawn at another phase keeps edges as sharp as the example's, where a blend of the four
//   nearest pixels would blur them and leave the boxes short of what those copies show. How far a
//   pixel moves with the phase (an edge or flat) is still judged by that blend.
// - The example pictures are searched for other copies: places whose pixels lie near an example's
//   boxes at most pixels (each pixel's distance clipped, so that background seen through the object
//   weighs little; with three examples or more, near every example's), cut where their distances
//   jump. Where that finds fewer than three, or more than a round of the search below holds (32:
//   look-alikes of the ground), they are searched for by the object's rare colours instead
//   (findCopiesByRareColours: the ground seen through a thin object hides its copies from the sum
//   of distances, or makes other places look like them), which wins where it finds more, or 3 to
//   32 in the second case. From one or two examples the search goes on from the copies found
//   (followCopies): each copy resampled over the phase shows the phases beside its own, and the
//   places near two of them are copies too, which finds those at half a pixel in both axes. The
//   boxes widen to what those copies show; a pixel whose box grows wide (background, which differs
//   between copies, or an edge) is left out, and without copies a box that admits the examples'
//   surroundings, much of the ground right beside the window, or much of what lies just past the
//   window's edge beside its pixel, is left out as background.
// - The 64 most selective of the pixels left form the pool. Every position to reject (anywhere on
//   the pictures to avoid; on the example pictures, away from the examples and not passing most of
//   the pool) gets a bit mask of the pool tests it passes. A greedy cover picks tests until every
//   such position fails slack + 1 + spare of them, at least 12 tests where the pool has them;
//   requiredHits is the number less the slack, so that a copy may fail `slack` tests. The levels
//   go from slack 3 with a spare failure down to slack 0; the first that the scan confirms wins.
// - From one example, or three or more, the places that this signature finds on the example
//   pictures (away from the examples and the copies found; with three examples or more only those
//   failing fewer tests than the slack) are taken as copies too, and the pool and the tests are
//   made once more with them; that signature wins where a level holds (a phase that neither the
//   examples nor the copies searched for show, and the boxes that tell a look-alike from them).
//   Where the blend learns, the copies known by then are first resampled over the phase as the
//   examples are, and the places within the slack that the signature of those wider boxes finds are
//   copies too: the blend predicts a copy at half a pixel in both axes softer than it is drawn, and
//   the copies at half a pixel in one axis, resampled, show it.
// - Where the example pictures hold at least three copies that are the example's own pixels, the
//   same is learned once more without the shifts (art drawn unscaled shows no other phase, and the
//   boxes over the phase admit what lies around the object's edges), and that signature wins where
//   those copies are three in four of the objects that the signature over the phase finds, and it
//   finds as many: on a zoomed screen only the copies at the example's own phase are its pixels.
// - Where no level holds and a pool widened by copies told no copy from the rest, the same is
//   learned once more, by the cubic's pool, with each box widened by the copies' values less the
//   farthest fifth each way.
// When the object has too few stable pixels for this (small objects of random pixels, say), the
// cover of exact colours:
// - Every pixel of the S x S object is a candidate test; its colour box is the examples' values at
//   that offset +/- T, clamped to 0..255 (the least that rule 3 allows).
// - The candidates are ranked by how rare their box is: how many pixels of all the pictures lie in
//   it. The rarest becomes the first test, and the positions it admits, less those that rule 2
//   allows (near an example, or a copy), are the false positions left.
// - Greedy cover: the candidate that rejects the most false positions left is added, until none is
//   left. An exclusion test is never needed: at one offset an ordinary test with the least box
//   rejects everything an exclusion test could veto without vetoing an example.
// - Each chosen test's box is widened, a few values a bound in turn, as long as no position that the
//   other tests admit comes inside it.
// - The tests are ordered by how many positions each alone admits, the most selective first, and the
//   real scan checks rules 1 to 3 on the pictures.
namespace {

constexpr int nearExample = 2; // a hit this close to an example (in x and in y) is the example
constexpr int widenStep = 8;   // values a bound moves in one turn, so that every bound gets its share
constexpr int shownFalseHits = 5;
constexpr qint64 rankBudget = 40'000'000; // box tests for ranking the candidates, before it samples
constexpr qint64 gainBudget = 4'000'000;  // box tests for choosing the next test, before it samples
// Learning over the phase:
constexpr double phaseReach = 0.5;   // pixels a copy's centre may lie off the example's grid, each way
constexpr int phaseSteps = 2;        // shifts sampled from 0 to phaseReach
// A copy that is the example's own pixels: a clipped distance of at most this share of the clip
// over every pixel judged (see exactCopies).
constexpr double exactShare = 0.01;
// Where the learning over the phase holds nowhere, the copies widen each box without this share of
// their values at its pixel each way, the farthest (see learn).
constexpr double outlierShare = 0.2;
constexpr int flatSpread = 96; // a pixel whose colours move more between phases and copies is an edge or background
constexpr int ringInner = 16;        // the surroundings start this far from an example (at least 3 S)
constexpr int ringWidth = 8;
// A box that admits more of the surroundings is background. It is judged only where no copies are
// found, as with three examples, whose boxes (the union of three copies at their phases) admit more
// of the surroundings than one example's: at 0.02 most of a spearman's pixels were left out there,
// and the few left did not tell copies from look-alikes.
constexpr double backgroundShare = 0.1;
// The ground right beside the object: a band from just outside the S x S window, where a small
// object's tile shows (the surroundings above lie on other tiles at a zoom that makes tiles small).
// A box that admits more of it than this share is that ground, seen through the object.
constexpr int nearGroundGap = 2; // the band starts this far from the window's outermost pixels
constexpr int nearGroundWidth = 6;
constexpr double nearGroundShare = 0.25;
// The ground that runs on past the window: a box that admits more than this share of the pixels
// outside the window within groundReach of its pixel (in x and in y) is that ground.
constexpr int groundReach = 5;
constexpr double groundShare = 0.25;
constexpr int minJudged = 16;  // the search for copies by rare colours judges by at least this many pixels
constexpr double commonShare = 0.05; // a box that admits this share of the example pictures counts nothing there
constexpr double rareFloor = 0.3;    // a copy has at least this share of the example's own sum there
constexpr double copyShare = 0.75;   // a place that passes this share of the pool looks like a copy
constexpr int minCopies = 3; // copies on the example pictures needed to judge the pixels by them
constexpr int maxCopies = 256;
constexpr int examplesEnough = 3; // with this many examples a copy must lie near every one of them
constexpr qint64 maxCopyPlaces = 2000; // more places than this (and 50 a copy found, at most 1 %) like copies: the pool tells nothing
constexpr double copyScore = 0.12; // a copy's clipped distance at most, as a share of the clip over every pixel
constexpr double copyGap = 0.05;  // a gap in the copies' distances this wide (same share) ends them
constexpr int copyClip = 60;
// From one or two examples the search goes on from the copies it found (see followCopies):
constexpr int copyRounds = 2;        // rounds, each from the copies that the one before found
constexpr double roundShare = 0.85;  // a place's distance at most in a round, as a share of the search's
constexpr double nearReach = 1.5;    // places that far from an example (as many times the search's distance) are judged
constexpr int roundCopies = 32;      // a round that finds more places finds look-alikes of one another
// At most this many places near the examples are followed, the nearest (about 1 % of a 1920 x 1080
// picture's positions): beyond that the search's distance hardly tells copies from the rest, and
// following through every one of them (each place against each copy) took up to a minute.
constexpr qint64 maxNearPlaces = 20000;
constexpr int followedCopies = roundCopies; // and each judged against at most this many copies
constexpr int rankStride = 7; // every 7th pixel of every 7th row ranks the candidates
constexpr int minPool = 4;           // fewer phase-stable pixels than this: the cover below instead
constexpr int fewestTests = 12;      // at least this many tests (where the pool has them), for a margin
constexpr int maxSlack = 3;          // at most this many tests may fail on a copy

// Inclusive channel ranges 0..255: red, green, blue.
struct Box
{
    std::array<int, 3> lo{{255, 255, 255}};
    std::array<int, 3> hi{{0, 0, 0}};

    bool contains(QRgb pixel) const
    {
        const int red = qRed(pixel);
        const int green = qGreen(pixel);
        const int blue = qBlue(pixel);
        return lo[0] <= red && red <= hi[0] && lo[1] <= green && green <= hi[1] && lo[2] <= blue
                && blue <= hi[2];
    }
};

int channelOf(QRgb pixel, int channel)
{
    return channel == 0 ? qRed(pixel) : channel == 1 ? qGreen(pixel) : qBlue(pixel);
}

void include(Box &box, QRgb value)
{
    for (int channel = 0; channel < 3; ++channel) {
        const int v = channelOf(value, channel);
        box.lo[size_t(channel)] = std::min(box.lo[size_t(channel)], v);
        box.hi[size_t(channel)] = std::max(box.hi[size_t(channel)], v);
    }
}

void include(Box &box, const Box &other)
{
    for (size_t channel = 0; channel < 3; ++channel) {
        box.lo[channel] = std::min(box.lo[channel], other.lo[channel]);
        box.hi[channel] = std::max(box.hi[channel], other.hi[channel]);
    }
}

struct Candidate
{
    int dx = 0;
    int dy = 0;
    Box box;
    qint64 rarity = 0; // pixels of the pictures in its box (estimated from a sample on big jobs)
    int spread = 0;    // how far the examples' colours here move with the phase (the widest channel)
    Box blended;       // the colours that give the spread: the examples blended over the phase, the copies
    double background = 0; // the share of the examples' surroundings that its box admits
};

// How far the blend's colours move (the widest channel).
void setSpread(Candidate &candidate)
{
    for (size_t channel = 0; channel < 3; ++channel)
        candidate.spread = std::max(candidate.spread, candidate.blended.hi[channel] - candidate.blended.lo[channel]);
}

// The flattest pixels first: where a place that is no copy fails soonest in the search for copies.
void flattestFirst(std::vector<Candidate> &boxes)
{
    std::stable_sort(boxes.begin(), boxes.end(), [](const Candidate &a, const Candidate &b) {
        return a.spread < b.spread;
    });
}

PixelTest toPixelTest(const Candidate &candidate)
{
    const Box &box = candidate.box;
    PixelTest test;
    test.redMin = box.lo[0] - 1;
    test.redMax = box.hi[0] + 1;
    test.greenMin = box.lo[1] - 1;
    test.greenMax = box.hi[1] + 1;
    test.blueMin = box.lo[2] - 1;
    test.blueMax = box.hi[2] + 1;
    test.dx = candidate.dx;
    test.dy = candidate.dy;
    return test;
}

// Sorts 64-bit values by 11 bits at a time from the lowest (millions of masks in a fraction of
// std::sort's time: each pass writes to 2048 places at a time, which the cache holds), with a
// buffer of their size; the counts of every pass are taken in one reading, and a pass whose bits
// are the same in every value is skipped.
void radixSort(std::vector<quint64> &values)
{
    constexpr int digit = 11;
    constexpr int passes = (64 + digit - 1) / digit;
    constexpr size_t buckets = size_t(1) << digit;
    std::vector<std::array<size_t, buckets>> starts(passes, std::array<size_t, buckets>{});
    for (quint64 value : values) {
        for (int pass = 0; pass < passes; ++pass)
            ++starts[size_t(pass)][size_t(value >> (pass * digit)) & (buckets - 1)];
    }
    std::vector<quint64> buffer(values.size());
    for (int pass = 0; pass < passes; ++pass) {
        std::array<size_t, buckets> &start = starts[size_t(pass)];
        if (std::find(start.begin(), start.end(), values.size()) != start.end())
            continue;
        size_t sum = 0;
        for (size_t &at : start)
            sum += std::exchange(at, sum);
        const int shift = pass * digit;
        for (quint64 value : values)
            buffer[start[size_t(value >> shift) & (buckets - 1)]++] = value;
        values.swap(buffer);
    }
}

// Adds the weight to counts[c] for every bit c set in bits: branch-free over all 64 counts, which
// the compiler turns into vector steps (the cover's inner loop: a bit at a time waited for each bit
// before the next).
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void addToBits(std::array<qint64, 64> &counts, quint64 bits, qint64 weight)
{
    typedef qint64 Four __attribute__((vector_size(32)));
    const Four all = Four{} + qint64(bits);
    const Four each = Four{} + weight;
    for (int c = 0; c < 64; c += 4) {
        const Four shifts = {c, c + 1, c + 2, c + 3};
        Four sum;
        std::memcpy(&sum, &counts[size_t(c)], sizeof sum);
        sum += each & -((all >> shifts) & 1);
        std::memcpy(&counts[size_t(c)], &sum, sizeof sum);
    }
}

// 1 where the pixel lies in the box (each channel's value less low within span, unsigned), else 0.
inline quint32 inBox(QRgb value, const std::array<quint32, 3> &low, const std::array<quint32, 3> &span)
{
    return quint32(((value >> 16) & 0xff) - low[0] <= span[0]) & quint32(((value >> 8) & 0xff) - low[1] <= span[1])
            & quint32((value & 0xff) - low[2] <= span[2]);
}

// Sets bit `shift` of bits[x] where line[x] lies in the box (each channel's value less low within
// span, unsigned) and returns how many do: the learner's inner loop, in AVX2 where the processor
// has it.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
quint32 markRow(const QRgb *line, int width, std::array<quint32, 3> low, std::array<quint32, 3> span, int shift,
                quint32 *bits)
{
    quint32 inRow = 0;
    for (int x = 0; x < width; ++x) {
        const quint32 inside = inBox(line[x], low, span);
        bits[x] |= inside << shift;
        inRow += inside;
    }
    return inRow;
}

// Adds weight to scores[x] where line[x] lies in the box (as markRow judges it): the search for
// copies by rare colours' inner loop, in AVX2 where the processor has it.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void addWhereInside(const QRgb *line, int width, std::array<quint32, 3> low, std::array<quint32, 3> span,
                    quint32 weight, quint32 *scores)
{
    for (int x = 0; x < width; ++x)
        scores[x] += inBox(line[x], low, span) * weight;
}

// A box of the search for copies: its offset in the picture's pixels, its bounds widened by the
// tolerance.
struct CopyBounds
{
    qsizetype offset = 0;
    std::array<int, 3> lo{};
    std::array<int, 3> hi{};
};

constexpr int copyLanes = 8; // places judged at once by copyDistances

// The clipped distances to the boxes of copyLanes neighbouring places of a row, the first at `at`
// (each pixel's distance, the sum over the channels beyond its box, counts at most clip): exact
// where below the place's stop, at least its stop otherwise (the sums end once every place has
// reached its stop). The search for copies' inner loop, in AVX2 where the processor has it.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void copyDistances(const QRgb *at, const CopyBounds *boxes, int count, int clip, const int *stop, int *sums)
{
    std::array<int, copyLanes> sum{};
    for (int b = 0; b < count; ++b) {
        const QRgb *line = at + boxes[b].offset;
        const std::array<int, 3> lo = boxes[b].lo;
        const std::array<int, 3> hi = boxes[b].hi;
        for (int k = 0; k < copyLanes; ++k) {
            const int red = int((line[k] >> 16) & 0xff);
            const int green = int((line[k] >> 8) & 0xff);
            const int blue = int(line[k] & 0xff);
            const int distance = std::max(0, std::max(lo[0] - red, red - hi[0]))
                    + std::max(0, std::max(lo[1] - green, green - hi[1]))
                    + std::max(0, std::max(lo[2] - blue, blue - hi[2]));
            sum[size_t(k)] += std::min(distance, clip);
        }
        if ((b & 7) == 7) {
            bool all = true;
            for (int k = 0; k < copyLanes; ++k)
                all = all && sum[size_t(k)] >= stop[k];
            if (all)
                break;
        }
    }
    std::copy(sum.begin(), sum.end(), sums);
}

// The clipped distance of the place at `at` to the boxes (as copyDistances sums it for one place):
// exact where below stop, at least stop otherwise.
int copyDistance(const QRgb *at, const std::vector<CopyBounds> &boxes, int clip, int stop)
{
    int sum = 0;
    for (const CopyBounds &box : boxes) {
        const QRgb value = at[box.offset];
        int distance = 0;
        for (size_t channel = 0; channel < 3; ++channel) {
            const int v = channelOf(value, int(channel));
            distance += std::max({0, box.lo[channel] - v, v - box.hi[channel]});
        }
        sum += std::min(distance, clip);
        if (sum >= stop)
            break;
    }
    return sum;
}

// The colours of a set of pixels, each once: a bit per 24-bit colour.
class ColourSet
{
public:
    ColourSet() : bits(size_t(1) << 18, 0) {}
    void insert(QRgb pixel)
    {
        const quint32 colour = pixel & 0xffffff;
        bits[colour >> 6] |= quint64(1) << (colour & 63);
    }
    std::vector<QRgb> colours() const
    {
        std::vector<QRgb> list;
        for (size_t word = 0; word < bits.size(); ++word) {
            for (quint64 rest = bits[word]; rest; rest &= rest - 1)
                list.push_back(QRgb(word * 64 + qCountTrailingZeroBits(rest)));
        }
        return list;
    }

private:
    std::vector<quint64> bits;
};

class Learner
{
public:
    Learner(const std::vector<LearnPicture> &pictures, const std::vector<LearnExample> &examples,
            const LearnSettings &settings)
        : examples(examples), settings(settings), half(settings.size / 2)
    {
        for (const LearnPicture &picture : pictures) {
            const QImage::Format format = picture.image.format();
            images.push_back(format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
                                     ? picture.image
                                     : toScanImage(picture.image));
            names.push_back(picture.name);
            avoid.push_back(picture.avoid);
        }
    }

    LearnResult learn(const QByteArray &name);

private:
    QRgb pixel(int picture, int x, int y) const
    {
        const QImage &image = images[size_t(picture)];
        return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
    }
    QRgb pixel(const LearnPosition &at, const Candidate &candidate) const
    {
        return pixel(at.picture, at.x + candidate.dx, at.y + candidate.dy);
    }
    qint64 positionCount() const;
    // Calls visit(position) for every position inside the margin that the candidate admits.
    template <typename Visit>
    void forEachAdmitted(const Candidate &candidate, Visit visit) const;
    template <typename Visit>
    void forEachPosition(Visit visit) const;
    bool admittedByAll(const LearnPosition &at, const std::vector<int> &tests, int except) const;
    bool isCopy(const LearnPosition &at) const;
    bool isAllowed(const LearnPosition &at) const;

    void makeCandidates();
    void rankCandidates();

    // Learning that generalises over the phase (see "How it learns" above); false when it finds
    // nothing, and the cover below is tried instead.
    bool learnOverPhases(const QByteArray &name, LearnResult &result);
    void makePool(bool sharp);
    template <typename Visit>
    void forEachMask(int picture, const std::vector<Candidate> &tests, int atLeast,
                     std::vector<qint64> &admitted, Visit visit) const;
    struct CopyPlace
    {
        LearnPosition at;
        int score; // its clipped distance
    };
    std::vector<QRgb> pictureSample(bool examplePicturesOnly) const;
    std::vector<QRgb> examplePixels(const QRect &offsets, int beyond) const;
    std::vector<Candidate> phaseBoxes(const LearnPosition &at, bool sharp) const;
    std::vector<std::vector<Candidate>> exampleBoxes(bool sharp) const;
    int exactCopies();
    int objectsFound(const LearnResult &result) const;
    bool learnByPhases(const QByteArray &name, LearnResult &result);
    bool inCopyReach(const Candidate &c) const
    {
        const int reach = settings.copySize > 0 ? std::min(settings.copySize, settings.size) / 2 : half;
        return std::abs(c.dx) <= reach && std::abs(c.dy) <= reach;
    }
    int judgedPixels(const std::vector<Candidate> &boxes) const;
    std::vector<CopyBounds> copyBounds(const std::vector<Candidate> &boxes, qsizetype stride) const;
    std::vector<LearnPosition> findCopies(const std::vector<std::vector<Candidate>> &own,
                                          std::vector<LearnPosition> *near, double share = copyScore) const;
    std::vector<LearnPosition> pickCopies(std::vector<CopyPlace> places, int judged,
                                          const std::vector<LearnPosition> &known) const;
    std::vector<LearnPosition> findCopiesByRareColours(const std::vector<Candidate> &boxes) const;
    void followCopies(const std::vector<LearnPosition> &near, bool sharp);
    QRgb sampled(int picture, double x, double y) const;
    QRgb blended(int picture, double x, double y) const;
    bool likeCopy(const LearnPosition &at) const;
    bool nearACopy(const LearnPosition &at) const;
    bool nearAnExample(const LearnPosition &at, int distance) const;
    std::vector<LearnPosition> placesFound(const LearnResult &result, bool withinSlack) const;

    void coverFalsePositions(std::vector<LearnPosition> falsePositions);
    void widen(int which);
    SignatureStore storeOf(const QByteArray &name, const std::vector<int> &tests) const;

    struct Check
    {
        qint64 falseHits = 0;
        std::vector<LearnPosition> firstFalseHits;
        std::vector<LearnPosition> found; // the hits on the example pictures
        qint64 otherPlaces = 0;           // of them, those that are not at an example
        std::vector<LearnPosition> firstOtherPlaces;
        int missedExample = -1;   // rule 1
        int missedNoisyCopy = -1; // rule 3: the example whose copy with colours moved by T is missed
    };
    Check check(const SignatureStore &store) const;
    SignatureStore storeOf(const QByteArray &name, const std::vector<Candidate> &tests, int requiredHits) const;
    QString positionText(const LearnPosition &at) const;
    int largestExampleDifference() const;

    std::vector<QImage> images;
    std::vector<QString> names;
    std::vector<bool> avoid;
    const std::vector<LearnExample> &examples;
    const LearnSettings settings;
    const int half;

    std::vector<Candidate> candidates;
    std::vector<Candidate> pool;  // the phase-stable object pixels, the flattest first
    int likeCount = 0;            // pool tests that a position must pass to look like a copy
    std::vector<LearnPosition> copiesFound; // other copies on the example pictures
    std::vector<LearnPosition> seededCopies; // copies known before the search (see learn)
    bool resampleCopies = false;  // whether the copies widen the boxes over the phase too (see learn)
    double shiftReach = phaseReach; // how far the phase is resampled: 0 for art drawn unscaled (see learn)
    double trimShare = 0;           // of the copies' values at a pixel, the share left out each way (see learn)
    int poolsUntold = 0;            // pools widened by copies that told no copy from the rest (see learn)
    bool copiesTrusted = false;   // whether the pool tells copies from the rest (see learnOverPhases)
    std::vector<int> chosen;      // candidate indices, in the order the cover chose them
    size_t chosenAtLimit = 0;     // how many of them fit within maxTests
    qint64 falseAtLimit = 0;      // false positions that those leave (by the cover's count)
    bool coverComplete = false;   // whether the cover left no false position
};

qint64 Learner::positionCount() const
{
    qint64 count = 0;
    for (const QImage &image : images) {
        count += qint64(std::max(0, image.width() - 2 * settings.margin))
                * std::max(0, image.height() - 2 * settings.margin);
    }
    return count;
}

template <typename Visit>
void Learner::forEachAdmitted(const Candidate &candidate, Visit visit) const
{
    const int margin = settings.margin;
    for (int picture = 0; picture < int(images.size()); ++picture) {
        const QImage &image = images[size_t(picture)];
        const int width = image.width();
        const int height = image.height();
        for (int y = margin; y < height - margin; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y + candidate.dy));
            for (int x = margin; x < width - margin; ++x) {
                if (candidate.box.contains(line[x + candidate.dx]))
                    visit(LearnPosition{picture, x, y});
            }
        }
    }
}

template <typename Visit>
void Learner::forEachPosition(Visit visit) const
{
    const int margin = settings.margin;
    for (int picture = 0; picture < int(images.size()); ++picture) {
        const QImage &image = images[size_t(picture)];
        for (int y = margin; y < image.height() - margin; ++y) {
            for (int x = margin; x < image.width() - margin; ++x)
                visit(LearnPosition{picture, x, y});
        }
    }
}

bool Learner::admittedByAll(const LearnPosition &at, const std::vector<int> &tests, int except) const
{
    for (int test : tests) {
        if (test != except && !candidates[size_t(test)].box.contains(pixel(at, candidates[size_t(test)])))
            return false;
    }
    return true;
}

bool Learner::isCopy(const LearnPosition &at) const
{
    const int tolerance = settings.tolerance;
    for (const LearnExample &example : examples) {
        bool same = true;
        for (int dy = -half; dy <= half && same; ++dy) {
            for (int dx = -half; dx <= half && same; ++dx) {
                const QRgb here = pixel(at.picture, at.x + dx, at.y + dy);
                const QRgb there = pixel(example.picture, example.x + dx, example.y + dy);
                same = std::abs(qRed(here) - qRed(there)) <= tolerance
                        && std::abs(qGreen(here) - qGreen(there)) <= tolerance
                        && std::abs(qBlue(here) - qBlue(there)) <= tolerance;
            }
        }
        if (same)
            return true;
    }
    return false;
}

bool Learner::nearAnExample(const LearnPosition &at, int distance) const
{
    return std::any_of(examples.begin(), examples.end(), [&](const LearnExample &example) {
        return example.picture == at.picture && std::abs(example.x - at.x) <= distance
                && std::abs(example.y - at.y) <= distance;
    });
}

// A hit that is no false hit: on an example picture, near an example or on a copy. With
// onlyExamples a copy is one within the tolerance at every pixel; otherwise also a place within the
// object's size of an example, or one that passes most of the phase-stable tests.
bool Learner::isAllowed(const LearnPosition &at) const
{
    if (avoid[size_t(at.picture)])
        return false;
    if (settings.onlyExamples)
        return nearAnExample(at, nearExample) || isCopy(at);
    return nearAnExample(at, settings.size) || likeCopy(at) || isCopy(at);
}

bool Learner::nearACopy(const LearnPosition &at) const
{
    return std::any_of(copiesFound.begin(), copiesFound.end(), [&](const LearnPosition &copy) {
        return copy.picture == at.picture && std::abs(copy.x - at.x) <= nearExample
                && std::abs(copy.y - at.y) <= nearExample;
    });
}

// The places of a learning's hits on the example pictures away from the examples and the copies
// found (withinSlack: only where the hit fails fewer of the learned tests than a copy may, as a
// look-alike is let in at the slack's edge), each the hit there that passes the most of the pool's
// tests; none where the hits are too many to be copies.
std::vector<LearnPosition> Learner::placesFound(const LearnResult &result, bool withinSlack) const
{
    struct Hit
    {
        int passed; // of the pool's tests
        int failed; // of the learned tests
        LearnPosition at;
    };
    std::vector<Hit> hits;
    const int slack = int(result.tests.size()) - result.store.entries().front().requiredHits;
    for (const LearnPosition &at : result.found) {
        if (avoid[size_t(at.picture)] || nearAnExample(at, settings.size))
            continue;
        Hit hit{0, 0, at};
        for (const Candidate &test : pool)
            hit.passed += test.box.contains(pixel(at, test));
        for (const LearnedTest &learned : result.tests) {
            const PixelTest &test = learned.test;
            const QRgb v = pixel(at.picture, at.x + test.dx, at.y + test.dy);
            hit.failed += !test.admits(qRed(v), qGreen(v), qBlue(v));
        }
        if (!withinSlack || hit.failed < slack)
            hits.push_back(hit);
    }
    if (hits.size() > size_t(maxCopies) * 9)
        return {};
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        return a.passed != b.passed ? a.passed > b.passed : a.failed < b.failed;
    });
    std::vector<LearnPosition> places;
    for (const Hit &hit : hits) {
        if (std::none_of(places.begin(), places.end(), [&](const LearnPosition &place) {
                return place.picture == hit.at.picture && std::abs(place.x - hit.at.x) <= settings.size
                        && std::abs(place.y - hit.at.y) <= settings.size;
            }))
            places.push_back(hit.at);
    }
    places.erase(std::remove_if(places.begin(), places.end(), [&](const LearnPosition &at) { return nearACopy(at); }),
                 places.end());
    return places;
}

// Near a copy found on the example pictures, or passing most of the pool's tests, where the pool
// tells copies from the rest.
bool Learner::likeCopy(const LearnPosition &at) const
{
    if (!copiesTrusted)
        return false;
    if (nearACopy(at))
        return true;
    if (pool.empty())
        return false;
    int passed = 0;
    for (const Candidate &test : pool)
        passed += test.box.contains(pixel(at, test));
    return passed >= likeCount;
}

void Learner::makeCandidates()
{
    const int tolerance = settings.tolerance;
    for (int dy = -half; dy <= half; ++dy) {
        for (int dx = -half; dx <= half; ++dx) {
            Candidate candidate;
            candidate.dx = dx;
            candidate.dy = dy;
            for (const LearnExample &example : examples) {
                const QRgb value = pixel(example.picture, example.x + dx, example.y + dy);
                for (int channel = 0; channel < 3; ++channel) {
                    const int v = channelOf(value, channel);
                    candidate.box.lo[size_t(channel)] =
                            std::min(candidate.box.lo[size_t(channel)], std::max(0, v - tolerance));
                    candidate.box.hi[size_t(channel)] =
                            std::max(candidate.box.hi[size_t(channel)], std::min(255, v + tolerance));
                }
            }
            candidates.push_back(candidate);
        }
    }
}

// Pixels in each candidate's box, up to 64 candidates at a time: one bit per candidate in a table
// per channel, so a pixel costs three look-ups and an AND. Big jobs look at every k-th pixel only;
// the counts only rank the candidates.
void Learner::rankCandidates()
{
    const qint64 batches = qint64(candidates.size() + 63) / 64;
    qint64 pixels = 0;
    for (const QImage &image : images)
        pixels += qint64(image.width()) * image.height();
    const qint64 stride = std::max<qint64>(1, pixels * batches / rankBudget);
    for (size_t first = 0; first < candidates.size(); first += 64) {
        const size_t count = std::min<size_t>(64, candidates.size() - first);
        std::array<std::array<quint64, 256>, 3> tables{};
        for (size_t c = 0; c < count; ++c) {
            const Box &box = candidates[first + c].box;
            for (int channel = 0; channel < 3; ++channel) {
                for (int v = box.lo[size_t(channel)]; v <= box.hi[size_t(channel)]; ++v)
                    tables[size_t(channel)][size_t(v)] |= quint64(1) << c;
            }
        }
        std::array<qint64, 64> counts{};
        qint64 skip = 0; // every stride-th pixel, counted on across rows and pictures
        for (const QImage &image : images) {
            for (int y = 0; y < image.height(); ++y) {
                const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                qint64 x = skip;
                for (; x < image.width(); x += stride) {
                    const QRgb value = line[x];
                    for (quint64 bits = tables[0][qRed(value)] & tables[1][qGreen(value)]
                                 & tables[2][qBlue(value)];
                         bits; bits &= bits - 1)
                        ++counts[size_t(qCountTrailingZeroBits(bits))];
                }
                skip = x - image.width();
            }
        }
        for (size_t c = 0; c < count; ++c)
            candidates[first + c].rarity = counts[c];
    }
}

void Learner::coverFalsePositions(std::vector<LearnPosition> falsePositions)
{
    std::vector<bool> used(candidates.size(), false);
    used[size_t(chosen.front())] = true;
    const size_t limit = std::min<size_t>(candidates.size(), LearnSettings::maxTestLimit);
    auto atLimit = [&] {
        if (chosen.size() <= size_t(settings.maxTests)) {
            chosenAtLimit = chosen.size();
            falseAtLimit = qint64(falsePositions.size());
        }
    };
    atLimit();
    while (!falsePositions.empty() && chosen.size() < limit) {
        const qint64 unused = qint64(candidates.size() - chosen.size());
        qint64 stride = std::max<qint64>(1, qint64(falsePositions.size()) * unused / gainBudget);
        int best = -1;
        qint64 bestGain = 0;
        for (;;) {
            for (size_t c = 0; c < candidates.size(); ++c) {
                if (used[c])
                    continue;
                qint64 gain = 0;
                for (size_t at = 0; at < falsePositions.size(); at += size_t(stride))
                    gain += !candidates[c].box.contains(pixel(falsePositions[at], candidates[c]));
                if (gain > bestGain
                    || (gain == bestGain && gain > 0 && candidates[c].rarity < candidates[size_t(best)].rarity)) {
                    best = int(c);
                    bestGain = gain;
                }
            }
            if (best >= 0 || stride == 1)
                break;
            stride = 1; // the sample saw no gain: look at every position before giving up
        }
        if (best < 0)
            break; // no candidate rejects any of the false positions left
        used[size_t(best)] = true;
        chosen.push_back(best);
        const Candidate &added = candidates[size_t(best)];
        falsePositions.erase(std::remove_if(falsePositions.begin(), falsePositions.end(),
                                            [&](const LearnPosition &at) {
                                                return !added.box.contains(pixel(at, added));
                                            }),
                             falsePositions.end());
        atLimit();
    }
    coverComplete = falsePositions.empty();
}

// Widens one chosen test's box as far as the positions that all the other tests admit allow: their
// colours at its offset must stay outside. The bounds move in turns, widenStep at most, so
// that no channel takes all the room.
void Learner::widen(int which)
{
    const int self = chosen[size_t(which)];
    const Candidate &own = candidates[size_t(self)];
    ColourSet blocking;
    // Every position that the other tests admit blocks, also those that rule 2 would let pass
    // (near an example): the object is then found once, not twice. The examples and their copies
    // lie inside the box and never block.
    auto collect = [&](const LearnPosition &at) {
        if (admittedByAll(at, chosen, self))
            blocking.insert(pixel(at, own));
    };
    if (chosen.size() == 1)
        forEachPosition(collect);
    else
        forEachAdmitted(candidates[size_t(chosen[which == 0 ? 1 : 0])], collect);
    const std::vector<QRgb> colours = blocking.colours();

    Box &box = candidates[size_t(self)].box;
    for (bool moved = true; moved;) {
        moved = false;
        for (int channel = 0; channel < 3; ++channel) {
            for (int upward = 0; upward < 2; ++upward) {
                // how far this bound may go: up to the nearest blocking colour in its way
                int limit = upward ? 255 : 0;
                for (QRgb colour : colours) {
                    bool inside = true;
                    for (int other = 0; other < 3 && inside; ++other) {
                        const int v = channelOf(colour, other);
                        inside = other == channel
                                || (box.lo[size_t(other)] <= v && v <= box.hi[size_t(other)]);
                    }
                    if (!inside)
                        continue;
                    const int v = channelOf(colour, channel);
                    if (upward && v > box.hi[size_t(channel)])
                        limit = std::min(limit, v - 1);
                    else if (!upward && v < box.lo[size_t(channel)])
                        limit = std::max(limit, v + 1);
                }
                int &bound = upward ? box.hi[size_t(channel)] : box.lo[size_t(channel)];
                const int next = upward ? std::min(limit, bound + widenStep)
                                        : std::max(limit, bound - widenStep);
                if (next != bound) {
                    bound = next;
                    moved = true;
                }
            }
        }
    }
}

SignatureStore Learner::storeOf(const QByteArray &name, const std::vector<int> &tests) const
{
    std::vector<Candidate> chosenTests;
    for (int test : tests)
        chosenTests.push_back(candidates[size_t(test)]);
    return storeOf(name, chosenTests, int(tests.size()));
}

// Rules 1 to 3 by the scan itself, on the pictures and on copies of each example whose colours are
// moved by the tolerance (each channel up or down, all pixels of the object the same way).
Learner::Check Learner::check(const SignatureStore &store) const
{
    Check result;
    const SignatureSet set = store.set();
    ChannelBuffer channels;
    ObjectScanner scanner; // one set for every scan below: its tables are made once
    for (int picture = 0; picture < int(images.size()); ++picture) {
        const QImage &image = images[size_t(picture)];
        fitChannelBuffer(channels, image.width(), image.height());
        const HitList hits = scanner.scan(image, channels, set);
        for (const ScanHit &hit : hits) {
            const LearnPosition at{picture, hit.x, hit.y};
            if (!isAllowed(at)) {
                ++result.falseHits;
                if (int(result.firstFalseHits.size()) < shownFalseHits)
                    result.firstFalseHits.push_back(at);
            }
            if (!avoid[size_t(picture)]) {
                if (result.found.size() < size_t(LearnResult::maxFound))
                    result.found.push_back(at);
                if (!nearAnExample(at, settings.size)) {
                    ++result.otherPlaces;
                    if (int(result.firstOtherPlaces.size()) < shownFalseHits)
                        result.firstOtherPlaces.push_back(at);
                }
            }
        }
        for (size_t e = 0; e < examples.size(); ++e) {
            const LearnExample &example = examples[e];
            if (example.picture == picture && result.missedExample < 0
                && std::none_of(hits.begin(), hits.end(), [&](const ScanHit &hit) {
                       return hit.x == example.x && hit.y == example.y;
                   }))
                result.missedExample = int(e);
        }
    }

    const int margin = settings.margin;
    const int side = 2 * margin + 1;
    fitChannelBuffer(channels, side, side);
    for (size_t e = 0; e < examples.size() && result.missedNoisyCopy < 0; ++e) {
        const LearnExample &example = examples[e];
        const QImage around = images[size_t(example.picture)].copy(example.x - margin, example.y - margin,
                                                                   side, side);
        for (int signs = 0; signs < 8; ++signs) {
            QImage moved = around;
            for (int dy = -half; dy <= half; ++dy) {
                QRgb *line = reinterpret_cast<QRgb *>(moved.scanLine(margin + dy));
                for (int dx = -half; dx <= half; ++dx) {
                    const QRgb value = line[margin + dx];
                    auto shift = [&](int v, int channel) {
                        return std::clamp(v + ((signs >> channel) & 1 ? settings.tolerance
                                                                      : -settings.tolerance),
                                          0, 255);
                    };
                    line[margin + dx] = qRgba(shift(qRed(value), 0), shift(qGreen(value), 1),
                                              shift(qBlue(value), 2), qAlpha(value));
                }
            }
            const HitList hits = scanner.scan(moved, channels, set);
            if (hits.size() != 1) {
                result.missedNoisyCopy = int(e);
                break;
            }
        }
    }
    return result;
}

QString Learner::positionText(const LearnPosition &at) const
{
    return QStringLiteral("%1 %2,%3").arg(names[size_t(at.picture)]).arg(at.x).arg(at.y);
}

int Learner::largestExampleDifference() const
{
    int largest = 0;
    for (const Candidate &candidate : candidates) {
        for (int channel = 0; channel < 3; ++channel) {
            int low = 255;
            int high = 0;
            for (const LearnExample &example : examples) {
                const int v = channelOf(pixel(example.picture, example.x + candidate.dx,
                                              example.y + candidate.dy),
                                        channel);
                low = std::min(low, v);
                high = std::max(high, v);
            }
            largest = std::max(largest, high - low);
        }
    }
    return largest;
}

// Calls visit(position, mask) for every position of the picture inside the margin that at least
// `atLeast` of the tests (at most 64) admit, bit c of the mask set where tests[c] admits it; adds
// to admitted[c] the positions that tests[c] admits. Each test goes over a whole row at a time, its
// bits kept in two 32-bit halves, a loop the compiler turns into vector code.
template <typename Visit>
void Learner::forEachMask(int picture, const std::vector<Candidate> &tests, int atLeast,
                          std::vector<qint64> &admitted, Visit visit) const
{
    const QImage &image = images[size_t(picture)];
    const int margin = settings.margin;
    const int width = image.width() - 2 * margin;
    const size_t count = std::min<size_t>(tests.size(), 64);
    if (width <= 0)
        return;
    std::array<std::vector<quint32>, 2> halves;
    for (std::vector<quint32> &bits : halves)
        bits.resize(static_cast<size_t>(width));
    for (int y = margin; y < image.height() - margin; ++y) {
        for (std::vector<quint32> &bits : halves)
            std::fill(bits.begin(), bits.end(), 0);
        for (size_t c = 0; c < count; ++c) {
            const Candidate &test = tests[c];
            const Box &box = test.box;
            if (box.lo[0] > box.hi[0] || box.lo[1] > box.hi[1] || box.lo[2] > box.hi[2])
                continue; // an empty box admits nothing
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y + test.dy)) + margin + test.dx;
            // v - lo, unsigned, lies within the span exactly where lo <= v <= hi
            const quint32 redLow = quint32(box.lo[0]), redSpan = quint32(box.hi[0] - box.lo[0]);
            const quint32 greenLow = quint32(box.lo[1]), greenSpan = quint32(box.hi[1] - box.lo[1]);
            const quint32 blueLow = quint32(box.lo[2]), blueSpan = quint32(box.hi[2] - box.lo[2]);
            admitted[c] += markRow(line, width, {{redLow, greenLow, blueLow}}, {{redSpan, greenSpan, blueSpan}},
                                   int(c % 32), halves[c / 32].data());
        }
        for (int x = 0; x < width; ++x) {
            const quint64 mask = quint64(halves[0][size_t(x)]) | quint64(halves[1][size_t(x)]) << 32;
            if (qPopulationCount(mask) >= uint(atLeast))
                visit(LearnPosition{picture, x + margin, y}, mask);
        }
    }
}

// The example picture's colour at a point between pixel centres, interpolated from the four around:
// how far a pixel's colour moves with the phase, which tells an edge from a flat pixel (the cubic
// below overshoots at every edge, on the fine pixels of a small random object too).
QRgb Learner::blended(int picture, double x, double y) const
{
    const QImage &image = images[size_t(picture)];
    const double fx = std::clamp(x, 0.0, double(image.width() - 1));
    const double fy = std::clamp(y, 0.0, double(image.height() - 1));
    const int x0 = std::min(int(fx), image.width() - 1);
    const int y0 = std::min(int(fy), image.height() - 1);
    const int x1 = std::min(x0 + 1, image.width() - 1);
    const int y1 = std::min(y0 + 1, image.height() - 1);
    const double tx = fx - x0;
    const double ty = fy - y0;
    const QRgb a = pixel(picture, x0, y0);
    const QRgb b = pixel(picture, x1, y0);
    const QRgb c = pixel(picture, x0, y1);
    const QRgb d = pixel(picture, x1, y1);
    int channels[3];
    for (int channel = 0; channel < 3; ++channel) {
        const double top = channelOf(a, channel) * (1 - tx) + channelOf(b, channel) * tx;
        const double bottom = channelOf(c, channel) * (1 - tx) + channelOf(d, channel) * tx;
        channels[channel] = int(std::lround(top * (1 - ty) + bottom * ty));
    }
    return qRgb(channels[0], channels[1], channels[2]);
}

// The example picture's colour at a point between pixel centres, from the 4 x 4 pixels around it
// (a cubic through the pixel values, Catmull-Rom's weights, within the four nearest pixels' values),
// which keeps an edge as sharp as a copy drawn at that phase shows it; pixels beyond the picture's
// border repeat the border's.
QRgb Learner::sampled(int picture, double x, double y) const
{
    const QImage &image = images[size_t(picture)];
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const double tx = x - x0;
    const double ty = y - y0;
    auto weights = [](double t) {
        return std::array<double, 4>{{((-t + 2) * t - 1) * t / 2, ((3 * t - 5) * t * t + 2) / 2,
                                      ((-3 * t + 4) * t + 1) * t / 2, (t - 1) * t * t / 2}};
    };
    const std::array<double, 4> wx = weights(tx);
    const std::array<double, 4> wy = weights(ty);
    double sums[3] = {0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        const int yy = std::clamp(y0 - 1 + j, 0, image.height() - 1);
        for (int i = 0; i < 4; ++i) {
            const int xx = std::clamp(x0 - 1 + i, 0, image.width() - 1);
            const QRgb value = pixel(picture, xx, yy);
            const double w = wx[size_t(i)] * wy[size_t(j)];
            for (int channel = 0; channel < 3; ++channel)
                sums[channel] += w * channelOf(value, channel);
        }
    }
    // a copy's pixel is a blend of the art under it, so it stays within the four pixels around the
    // point: the cubic's overshoot beyond them is cut off
    int channels[3];
    for (int channel = 0; channel < 3; ++channel) {
        int low = 255;
        int high = 0;
        for (int j = 1; j <= 2; ++j) {
            for (int i = 1; i <= 2; ++i) {
                const int v = channelOf(pixel(picture, std::clamp(x0 - 1 + i, 0, image.width() - 1),
                                              std::clamp(y0 - 1 + j, 0, image.height() - 1)),
                                        channel);
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        channels[channel] = std::clamp(int(std::lround(sums[channel])), low, high);
    }
    return qRgb(channels[0], channels[1], channels[2]);
}

// Every pixel of the S x S window, its box covering each example at every phase: the examples'
// neighbourhoods resampled at shifts of up to phaseReach pixels, then +/- T. Those whose colours
// stay put under the shift (flat, not on an edge) and that are not the colours of the examples'
// surroundings (background seen through the object) form the pool, the flattest first.
void Learner::makePool(bool sharp)
{
    const int tolerance = settings.tolerance;
    std::vector<std::vector<Candidate>> own = exampleBoxes(sharp);
    std::vector<Candidate> all;
    for (const Candidate &mine : own.back()) {
        Candidate candidate;
        candidate.dx = mine.dx;
        candidate.dy = mine.dy;
        candidate.box = mine.box;
        candidate.blended = mine.blended;
        all.push_back(candidate);
    }

    // the copies on the example pictures widen each box to what they show at their phases
    for (std::vector<Candidate> &boxes : own)
        flattestFirst(boxes);
    // the search's copies are the same on a second pass (the same examples and resampling), which
    // only adds the places that the first pass's signature found
    if (seededCopies.empty()) {
        // from one or two examples, the search goes on from the copies found
        const bool follow = int(examples.size()) < examplesEnough;
        std::vector<LearnPosition> near;
        copiesFound = findCopies(own, follow ? &near : nullptr);
        // too few, or more than a round of the search holds with no gap among them (look-alikes of
        // the ground seen through the object, as the flower's at 0.6: 134 places for 24 copies):
        // the rare colours, where they find more, or a round's worth
        const int found = int(copiesFound.size());
        if (found < minCopies || found > roundCopies) {
            std::vector<LearnPosition> byColours = findCopiesByRareColours(own.back());
            const int byRare = int(byColours.size());
            if (found < minCopies ? byRare > found : byRare >= minCopies && byRare <= roundCopies)
                copiesFound = std::move(byColours);
        }
        if (follow)
            followCopies(near, sharp);
    }
    for (const LearnPosition &seed : seededCopies) {
        if (!nearACopy(seed))
            copiesFound.push_back(seed);
    }
    const std::vector<LearnPosition> &copies = copiesFound;
    const bool byCopies = int(copies.size()) >= minCopies;
    if (byCopies) {
        // the values at a pixel less the `trim` farthest each way (see learn)
        const size_t trim = size_t(trimShare * double(copies.size()));
        std::array<std::vector<int>, 3> values;
        for (Candidate &candidate : all) {
            for (std::vector<int> &channel : values)
                channel.clear();
            for (const LearnPosition &at : copies) {
                const QRgb value = pixel(at, candidate);
                for (int channel = 0; channel < 3; ++channel)
                    values[size_t(channel)].push_back(channelOf(value, channel));
            }
            Box shown;
            for (size_t channel = 0; channel < 3; ++channel) {
                std::vector<int> &these = values[channel];
                std::nth_element(these.begin(), these.begin() + qsizetype(trim), these.end());
                shown.lo[channel] = these[trim];
                std::nth_element(these.begin(), these.end() - 1 - qsizetype(trim), these.end());
                shown.hi[channel] = these[these.size() - 1 - trim];
            }
            include(candidate.box, shown);
            include(candidate.blended, shown);
            for (const LearnPosition &at : copies) {
                // each copy resampled over the phase as the example is (the spread stays what
                // the copies show)
                for (int sy = -phaseSteps; sy <= phaseSteps && resampleCopies; ++sy) {
                    for (int sx = -phaseSteps; sx <= phaseSteps; ++sx) {
                        const double x = at.x + candidate.dx + sx * shiftReach / phaseSteps;
                        const double y = at.y + candidate.dy + sy * shiftReach / phaseSteps;
                        include(candidate.box, sharp ? sampled(at.picture, x, y) : blended(at.picture, x, y));
                    }
                }
            }
        }
    }
    for (Candidate &candidate : all) {
        for (int channel = 0; channel < 3; ++channel) {
            candidate.spread = std::max(candidate.spread,
                                        candidate.blended.hi[size_t(channel)] - candidate.blended.lo[size_t(channel)]);
        }
        for (int channel = 0; channel < 3; ++channel) {
            candidate.box.lo[size_t(channel)] = std::max(0, candidate.box.lo[size_t(channel)] - tolerance);
            candidate.box.hi[size_t(channel)] = std::min(255, candidate.box.hi[size_t(channel)] + tolerance);
        }
    }

    if (!byCopies) {
        // without copies to compare, the examples' surroundings tell the background: a band of
        // pixels around each example, beyond the object; the ground right beside the window; and,
        // for a pixel near the window's edge, the ground that runs on past the edge beside it
        const auto band = [this](int inner, int width) {
            const int outer = inner + width;
            return examplePixels(QRect(-outer, -outer, 2 * outer + 1, 2 * outer + 1), inner);
        };
        const std::vector<QRgb> around = band(std::max(ringInner, 3 * settings.size), ringWidth);
        const std::vector<QRgb> beside = band(half + nearGroundGap, nearGroundWidth);
        const auto share = [](const Box &box, const std::vector<QRgb> &colours) {
            qint64 inside = 0;
            for (QRgb value : colours)
                inside += box.contains(value);
            return colours.empty() ? 0.0 : double(inside) / double(colours.size());
        };
        for (Candidate &candidate : all) {
            candidate.background = share(candidate.box, around);
            if (share(candidate.box, beside) > nearGroundShare)
                candidate.background = 1;
            // what lies past the window's edge within groundReach of the pixel (none where it is
            // farther than that from the edge)
            const QRect reach(candidate.dx - groundReach, candidate.dy - groundReach, 2 * groundReach + 1,
                              2 * groundReach + 1);
            if (share(candidate.box, examplePixels(reach, half + 1)) > groundShare)
                candidate.background = 1;
        }
    }

    // the pool: the most selective of the stable pixels, by a sample of every picture
    const std::vector<QRgb> sample = pictureSample(false);
    std::vector<quint32> unused(sample.size()); // markRow's bits, of no use here: only its count
    for (Candidate &candidate : all) {
        const Box &box = candidate.box;
        candidate.rarity = 0;
        if (box.lo[0] <= box.hi[0] && box.lo[1] <= box.hi[1] && box.lo[2] <= box.hi[2]) {
            candidate.rarity = markRow(sample.data(), int(sample.size()),
                                       {{quint32(box.lo[0]), quint32(box.lo[1]), quint32(box.lo[2])}},
                                       {{quint32(box.hi[0] - box.lo[0]), quint32(box.hi[1] - box.lo[1]),
                                         quint32(box.hi[2] - box.lo[2])}},
                                       0, unused.data());
        }
    }
    for (const Candidate &candidate : all) {
        if (candidate.spread <= flatSpread && candidate.background <= backgroundShare)
            pool.push_back(candidate);
    }
    std::stable_sort(pool.begin(), pool.end(), [](const Candidate &a, const Candidate &b) {
        return a.rarity < b.rarity;
    });
    if (pool.size() > 64)
        pool.resize(64);
    likeCount = std::max(1, int(std::ceil(copyShare * double(pool.size()))));
}

// The pixels around each example at the offsets given that lie at least `beyond` from it (in x or
// y, the farther), as far as its picture reaches.
std::vector<QRgb> Learner::examplePixels(const QRect &offsets, int beyond) const
{
    std::vector<QRgb> colours;
    for (const LearnExample &example : examples) {
        const QImage &image = images[size_t(example.picture)];
        const QRect area = offsets.translated(example.x, example.y) & image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (std::max(std::abs(x - example.x), std::abs(y - example.y)) >= beyond)
                    colours.push_back(pixel(example.picture, x, y));
            }
        }
    }
    return colours;
}

// Every rankStride-th pixel of every rankStride-th row of the pictures (of the example pictures
// only, where asked): how much of them a box admits tells how common its colours are there.
std::vector<QRgb> Learner::pictureSample(bool examplePicturesOnly) const
{
    std::vector<QRgb> sample;
    for (size_t picture = 0; picture < images.size(); ++picture) {
        if (examplePicturesOnly && avoid[picture])
            continue;
        const QImage &image = images[picture];
        for (int y = 0; y < image.height(); y += rankStride) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = y % rankStride; x < image.width(); x += rankStride)
                sample.push_back(line[x]);
        }
    }
    return sample;
}

// The boxes of the S x S pixels around a place over its phases: its neighbourhood resampled at
// shifts of up to phaseReach pixels (cubic where sharp, else the blend of the four nearest pixels),
// each with the blend's colours and how far they move (the spread); in rows from the top left.
std::vector<Candidate> Learner::phaseBoxes(const LearnPosition &at, bool sharp) const
{
    std::vector<Candidate> boxes;
    for (int dy = -half; dy <= half; ++dy) {
        for (int dx = -half; dx <= half; ++dx) {
            Candidate mine;
            mine.dx = dx;
            mine.dy = dy;
            for (int sy = -phaseSteps; sy <= phaseSteps; ++sy) {
                for (int sx = -phaseSteps; sx <= phaseSteps; ++sx) {
                    const double x = at.x + dx + sx * shiftReach / phaseSteps;
                    const double y = at.y + dy + sy * shiftReach / phaseSteps;
                    const QRgb soft = blended(at.picture, x, y);
                    include(mine.box, sharp ? sampled(at.picture, x, y) : soft);
                    include(mine.blended, soft);
                }
            }
            setSpread(mine);
            boxes.push_back(mine);
        }
    }
    return boxes;
}

// Each example's boxes over its phases (those of a later example hold the earlier ones' too, so
// that the last is their union).
std::vector<std::vector<Candidate>> Learner::exampleBoxes(bool sharp) const
{
    std::vector<std::vector<Candidate>> own;
    for (const LearnExample &example : examples) {
        std::vector<Candidate> mine = phaseBoxes(LearnPosition{example.picture, example.x, example.y}, sharp);
        for (size_t k = 0; k < mine.size() && !own.empty(); ++k) {
            include(mine[k].box, own.back()[k].box);
            include(mine[k].blended, own.back()[k].blended);
            setSpread(mine[k]);
        }
        own.push_back(std::move(mine));
    }
    return own;
}

// How many copies the search without the phase finds that are the example's own pixels (each
// pixel judged within the tolerance of the example's, but for at most exactShare of the clip over
// them all: background seen through the object may differ). Art drawn unscaled shows every copy
// so; a zoomed screen only those at the example's own phase (a quarter of them at 0.5, fewer at
// other zooms).
int Learner::exactCopies()
{
    shiftReach = 0;
    const std::vector<std::vector<Candidate>> own = exampleBoxes(true);
    shiftReach = phaseReach;
    return int(findCopies(own, nullptr, exactShare).size());
}

// The objects that a learning finds on the example pictures: its hits there, those within the
// object's size of one another counted once.
int Learner::objectsFound(const LearnResult &result) const
{
    std::vector<LearnPosition> objects;
    for (const LearnPosition &at : result.found) {
        if (avoid[size_t(at.picture)])
            continue;
        if (std::none_of(objects.begin(), objects.end(), [&](const LearnPosition &object) {
                return object.picture == at.picture && std::abs(object.x - at.x) <= settings.size
                        && std::abs(object.y - at.y) <= settings.size;
            }))
            objects.push_back(at);
    }
    return int(objects.size());
}

// How many of the boxes judge a place in the search for copies: those within reach of the centre.
int Learner::judgedPixels(const std::vector<Candidate> &boxes) const
{
    return int(std::count_if(boxes.begin(), boxes.end(), [&](const Candidate &c) { return inCopyReach(c); }));
}

// The boxes that judge a place in the search for copies, widened by the tolerance, at their offsets
// in a picture of that stride (in pixels).
std::vector<CopyBounds> Learner::copyBounds(const std::vector<Candidate> &boxes, qsizetype stride) const
{
    std::vector<CopyBounds> bounds;
    for (const Candidate &candidate : boxes) {
        if (!inCopyReach(candidate))
            continue;
        CopyBounds one;
        one.offset = candidate.dy * stride + candidate.dx;
        for (size_t channel = 0; channel < 3; ++channel) {
            one.lo[channel] = candidate.box.lo[channel] - settings.tolerance;
            one.hi[channel] = candidate.box.hi[channel] + settings.tolerance;
        }
        bounds.push_back(one);
    }
    return bounds;
}

// Other copies on the example pictures: places whose pixels (the copySize x copySize around the
// centre) lie near the examples' boxes at most pixels (each pixel's distance, the sum over the channels beyond the box and the tolerance,
// counts at most copyClip, so that background seen through the object weighs little; a place's sum
// at most `share` of the clip over every pixel judged), each the
// best of its neighbourhood, the best maxCopies of them. Where `near` is given, it gets every place
// within nearReach times that distance of an example, for followCopies.
std::vector<LearnPosition> Learner::findCopies(const std::vector<std::vector<Candidate>> &own,
                                               std::vector<LearnPosition> *near, double share) const
{
    // the pixels within reach of the centre (copySize x copySize) judge a place
    const int judged = judgedPixels(own.front());
    const int limit = int(share * copyClip * judged);
    // the distances are exact up to the farthest that a place is kept at
    const int farthest = near ? int(nearReach * limit) : limit;
    // with several examples a copy lies near every one of them (its distance is the farthest
    // example's): a place that resembles only one of them is none, and would widen the boxes
    // beyond what copies show
    const bool consensus = int(examples.size()) >= examplesEnough;
    const int margin = settings.margin;
    std::vector<CopyPlace> places;
    std::vector<CopyPlace> nearPlaces;
    auto keep = [&](const LearnPosition &at, int score) {
        if (score <= limit && places.size() < 1000000)
            places.push_back(CopyPlace{at, score});
        if (near && score <= farthest && nearPlaces.size() < 1000000)
            nearPlaces.push_back(CopyPlace{at, score});
    };
    for (int picture = 0; picture < int(images.size()); ++picture) {
        if (avoid[size_t(picture)])
            continue;
        const QImage &image = images[size_t(picture)];
        const QRgb *bits = reinterpret_cast<const QRgb *>(image.constBits());
        const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
        std::vector<std::vector<CopyBounds>> bounds;
        for (const std::vector<Candidate> &mine : own)
            bounds.push_back(copyBounds(mine, stride));
        const int width = image.width();
        const int height = image.height();
        for (int y = margin; y < height - margin; ++y) {
            int x = margin;
            // copyLanes places at a time, as far as they lie within the margin
            for (; x + copyLanes <= width - margin; x += copyLanes) {
                const QRgb *at = bits + y * stride + x;
                std::array<int, copyLanes> score;
                score.fill(consensus ? 0 : farthest + 1);
                std::array<int, copyLanes> stop;
                std::array<int, copyLanes> sums;
                for (const std::vector<CopyBounds> &mine : bounds) {
                    for (int k = 0; k < copyLanes; ++k)
                        stop[size_t(k)] = consensus ? limit + 1 : score[size_t(k)];
                    copyDistances(at, mine.data(), int(mine.size()), copyClip, stop.data(), sums.data());
                    bool over = true;
                    for (int k = 0; k < copyLanes; ++k) {
                        score[size_t(k)] = consensus ? std::max(score[size_t(k)], sums[size_t(k)])
                                                     : std::min(score[size_t(k)], sums[size_t(k)]);
                        over = over && score[size_t(k)] > limit;
                    }
                    if (consensus && over)
                        break;
                }
                for (int k = 0; k < copyLanes; ++k)
                    keep(LearnPosition{picture, x + k, y}, score[size_t(k)]);
            }
            for (; x < width - margin; ++x) {
                const QRgb *at = bits + y * stride + x;
                // the nearest example's, or with many examples the farthest one's
                int score = consensus ? 0 : farthest + 1;
                for (const std::vector<CopyBounds> &mine : bounds) {
                    const int sum = copyDistance(at, mine, copyClip, consensus ? limit + 1 : score);
                    score = consensus ? std::max(score, sum) : std::min(score, sum);
                    if (consensus && score > limit)
                        break;
                }
                keep(LearnPosition{picture, x, y}, score);
            }
        }
    }
    if (near) {
        // the nearest maxNearPlaces of them, in the order found (of those as near as the last one
        // kept, the first found)
        int cut = farthest + 1; // all of them, where they are no more
        qint64 atCut = 0;
        if (nearPlaces.size() > size_t(maxNearPlaces)) {
            std::vector<int> scores;
            for (const CopyPlace &place : nearPlaces)
                scores.push_back(place.score);
            std::nth_element(scores.begin(), scores.begin() + maxNearPlaces - 1, scores.end());
            cut = scores[size_t(maxNearPlaces - 1)];
            atCut = maxNearPlaces - std::count_if(scores.begin(), scores.end(), [cut](int score) { return score < cut; });
        }
        for (const CopyPlace &place : nearPlaces) {
            if (place.score < cut || (place.score == cut && atCut-- > 0))
                near->push_back(place.at);
        }
    }
    return pickCopies(std::move(places), judged, {});
}

// The copies among places found: the best of each neighbourhood (none within the size of an
// example or a copy known), the best maxCopies of them, cut where their distances jump.
std::vector<LearnPosition> Learner::pickCopies(std::vector<CopyPlace> places, int judged,
                                               const std::vector<LearnPosition> &known) const
{
    std::stable_sort(places.begin(), places.end(), [](const CopyPlace &a, const CopyPlace &b) {
        return a.score < b.score;
    });
    std::vector<LearnPosition> copies;
    std::vector<int> scores;
    std::vector<LearnPosition> taken = known;
    for (const LearnExample &example : examples)
        taken.push_back(LearnPosition{example.picture, example.x, example.y});
    for (const CopyPlace &place : places) {
        if (int(copies.size()) >= maxCopies)
            break;
        const bool near = std::any_of(taken.begin(), taken.end(), [&](const LearnPosition &other) {
            return other.picture == place.at.picture && std::abs(other.x - place.at.x) <= settings.size
                    && std::abs(other.y - place.at.y) <= settings.size;
        });
        if (!near) {
            copies.push_back(place.at);
            scores.push_back(place.score);
            taken.push_back(place.at);
        }
    }
    // the copies stand apart from what only resembles them: cut at the widest gap in the scores,
    // where it is wide
    size_t cut = copies.size();
    int widest = int(copyGap * copyClip * judged);
    for (size_t k = 0; k + 1 < scores.size(); ++k) {
        if (scores[k + 1] - scores[k] > widest) {
            widest = scores[k + 1] - scores[k];
            cut = k + 1;
        }
    }
    copies.resize(cut);
    // as many places as it keeps, and no gap among them: they tell no copy from what resembles one
    if (int(copies.size()) >= maxCopies)
        copies.clear();
    return copies;
}

// Where the search above finds too few copies, or too many look-alikes (the ground seen through a
// thin object, a key or a flower, is most of the window and differs under every copy), copies by the
// object's rare colours:
// each pixel of the window in reach counts where a place's pixel lies in its box with the
// tolerance, as much as the box is rare on the example pictures (the log of commonShare over the
// share of their pixels it admits; nothing for a common colour). The ground under the example is
// no copy's, and lowers every copy's sum alike rather than hiding it; a look-alike of the ground
// gains little. Places with at least rareFloor of the example's own sum, the best of each
// neighbourhood, cut at the widest gap in the sums as the search above cuts.
std::vector<LearnPosition> Learner::findCopiesByRareColours(const std::vector<Candidate> &boxes) const
{
    const std::vector<QRgb> sample = pictureSample(true);
    if (sample.empty())
        return {};
    struct Weighed
    {
        int dx;
        int dy;
        std::array<quint32, 3> low;
        std::array<quint32, 3> span;
        quint32 weight;
    };
    std::vector<Weighed> weighed;
    std::vector<quint32> unused(sample.size());
    quint32 total = 0;
    for (const Candidate &candidate : boxes) {
        if (!inCopyReach(candidate))
            continue;
        Weighed one{candidate.dx, candidate.dy, {}, {}, 0};
        for (size_t channel = 0; channel < 3; ++channel) {
            const int lo = std::max(0, candidate.box.lo[channel] - settings.tolerance);
            const int hi = std::min(255, candidate.box.hi[channel] + settings.tolerance);
            one.low[channel] = quint32(lo);
            one.span[channel] = quint32(std::max(0, hi - lo));
        }
        const double share = std::max(1.0, double(markRow(sample.data(), int(sample.size()), one.low, one.span, 0,
                                                          unused.data())))
                / double(sample.size());
        one.weight = quint32(std::lround(16 * std::max(0.0, std::log(commonShare / share))));
        if (one.weight == 0)
            continue;
        total += one.weight;
        weighed.push_back(one);
    }
    if (weighed.size() < size_t(minJudged))
        return {};

    const quint32 least = quint32(rareFloor * total);
    const int margin = settings.margin;
    std::vector<CopyPlace> places; // the sums as distances below the example's own, for pickCopies' order
    for (int picture = 0; picture < int(images.size()); ++picture) {
        if (avoid[size_t(picture)])
            continue;
        const QImage &image = images[size_t(picture)];
        const int width = image.width() - 2 * margin;
        if (width <= 0)
            continue;
        std::vector<quint32> sums(static_cast<size_t>(width));
        for (int y = margin; y < image.height() - margin; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (const Weighed &one : weighed) {
                const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y + one.dy)) + margin + one.dx;
                addWhereInside(line, width, one.low, one.span, one.weight, sums.data());
            }
            for (int k = 0; k < width; ++k) {
                if (sums[size_t(k)] >= least && places.size() < 1000000)
                    places.push_back(CopyPlace{LearnPosition{picture, margin + k, y},
                                               int(total - std::min(total, sums[size_t(k)]))});
            }
        }
    }
    // pickCopies cuts at gaps of copyGap * copyClip * judged; here the same share of the sum
    const int judged = int(std::lround(double(total) / copyClip));
    return pickCopies(std::move(places), std::max(1, judged), {});
}

// From one or two examples the search goes on from the copies it found, in rounds: each copy found
// resampled over the phase as the examples are shows the phases next to its own (a copy at half a
// pixel in x, shifted by half a pixel in y, shows those at half a pixel in both axes, which an
// example's resampling predicts no better than it does a look-alike). A place that lies near two
// of the copies that the round before found (a look-alike taken for a copy at the search's edge is
// near only those like itself), within roundShare of the search's distance, as the errors add up,
// is a copy too; only the places near the examples (`near`, from findCopies) are judged. A round
// that finds more than roundCopies places finds look-alikes of one another: they are left out, and
// the rounds end.
void Learner::followCopies(const std::vector<LearnPosition> &near, bool sharp)
{
    // the nearest copies found (pickCopies keeps them in that order) lead the first round
    std::vector<LearnPosition> last(copiesFound.begin(),
                                    copiesFound.begin() + std::ptrdiff_t(std::min(copiesFound.size(), size_t(followedCopies))));
    for (int round = 0; round < copyRounds && last.size() >= 2; ++round) {
        std::vector<std::vector<Candidate>> own;
        for (const LearnPosition &copy : last) {
            own.push_back(phaseBoxes(copy, sharp));
            flattestFirst(own.back());
        }
        const int judged = judgedPixels(own.front());
        const int limit = int(roundShare * copyScore * copyClip * judged);
        std::vector<CopyPlace> places;
        for (int picture = 0; picture < int(images.size()); ++picture) {
            if (avoid[size_t(picture)])
                continue;
            const QImage &image = images[size_t(picture)];
            const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
            std::vector<std::vector<CopyBounds>> bounds;
            for (const std::vector<Candidate> &mine : own)
                bounds.push_back(copyBounds(mine, stride));
            for (const LearnPosition &at : near) {
                if (at.picture != picture)
                    continue;
                // the distances to the nearest two copies
                const QRgb *place = reinterpret_cast<const QRgb *>(image.constBits()) + at.y * stride + at.x;
                int nearest = limit + 1;
                int second = limit + 1;
                for (const std::vector<CopyBounds> &mine : bounds) {
                    const int sum = copyDistance(place, mine, copyClip, second);
                    if (sum < nearest)
                        second = std::exchange(nearest, sum);
                    else
                        second = std::min(second, sum);
                }
                if (second <= limit)
                    places.push_back(CopyPlace{at, second});
            }
        }
        last = pickCopies(std::move(places), judged, copiesFound);
        if (int(last.size()) > roundCopies)
            return;
        copiesFound.insert(copiesFound.end(), last.begin(), last.end());
    }
}

// The phase-stable pool as tests, chosen so that every position to reject fails several of them:
// with `slack` tests allowed to fail on a copy (requiredHits is the number less the slack), every
// position to reject must fail slack + 1 + spare of the tests chosen. Each position's passes are a
// bit mask over the pool; the greedy cover counts, per candidate, the positions still short of their
// failures that it would fail. The strictest level that the pictures allow wins.
bool Learner::learnOverPhases(const QByteArray &name, LearnResult &result)
{
    if (int(pool.size()) < minPool)
        return false;
    const int count = int(pool.size());

    // the masks of the positions to reject, each once with its number; those passing at most one
    // test of the pool are rejected by any signature of need + 1 tests or more
    const int topSlack = maxSlack;
    // every level takes at least min(count, fewestTests) tests: a position that passes at most that
    // less the most failures a level needs is rejected at every level
    const int keepAbove = std::max(1, std::min(count, fewestTests) - (topSlack + 2));
    std::vector<quint64> masks;
    qint64 copyPlaces = 0; // places on the example pictures that pass most of the pool
    std::vector<qint64> admitted(size_t(count), 0); // the positions that each test of the pool admits
    for (int picture = 0; picture < int(images.size()); ++picture) {
        forEachMask(picture, pool, keepAbove + 1, admitted, [&](const LearnPosition &at, quint64 mask) {
            const int passed = qPopulationCount(mask);
            if (!avoid[size_t(picture)]) {
                if (!settings.onlyExamples && passed >= likeCount)
                    ++copyPlaces;
                if (settings.onlyExamples ? nearAnExample(at, nearExample) || (passed == count && isCopy(at))
                                          : nearAnExample(at, settings.size) || passed >= likeCount || nearACopy(at))
                    return;
            }
            masks.push_back(mask);
        });
    }
    // a pool that most places pass tells no copy from the rest: the cover of exact colours instead
    qint64 examplePositions = 0;
    for (int picture = 0; picture < int(images.size()); ++picture) {
        if (!avoid[size_t(picture)])
            examplePositions += qint64(std::max(0, images[size_t(picture)].width() - 2 * settings.margin))
                    * std::max(0, images[size_t(picture)].height() - 2 * settings.margin);
    }
    if (copyPlaces > std::min(maxCopyPlaces + 50 * qint64(copiesFound.size()), examplePositions / 100)) {
        poolsUntold += copiesFound.size() >= size_t(minCopies);
        return false;
    }
    copiesTrusted = true;
    radixSort(masks);
    std::vector<std::pair<quint64, qint64>> distinct;
    for (quint64 mask : masks) {
        if (!distinct.empty() && distinct.back().first == mask)
            ++distinct.back().second;
        else
            distinct.emplace_back(mask, 1);
    }
    masks = std::vector<quint64>();
    // the most passed first, so that each level's positions are a prefix; for each number of tests
    // passed, how many positions fail each test (each level's gains to start from)
    const quint64 everyTest = count >= 64 ? ~quint64(0) : (quint64(1) << count) - 1;
    std::vector<std::array<qint64, 64>> failsByPassed(65, std::array<qint64, 64>{});
    {
        std::array<size_t, 66> starts{};
        for (const auto &[mask, number] : distinct) {
            const int passed = int(qPopulationCount(mask));
            ++starts[size_t(64 - passed + 1)];
            addToBits(failsByPassed[size_t(passed)], ~mask & everyTest, number);
        }
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        std::vector<std::pair<quint64, qint64>> byPassed(distinct.size());
        for (const auto &entry : distinct)
            byPassed[starts[size_t(64 - qPopulationCount(entry.first))]++] = entry;
        distinct.swap(byPassed);
    }

    struct Level
    {
        int slack;
        int spare;
    };
    std::vector<Level> levels;
    for (int slack = topSlack; slack >= 1; --slack) { levels.push_back({slack, 1}); levels.push_back({slack, 0}); }
    levels.push_back({0, 0});
    // a position that fails fewer tests of the whole pool than a level needs is rejected by no choice
    // of tests: such a level is not tried (a look-alike that fails one test of the pool leaves only
    // the last)
    const int fewestFailed = distinct.empty() ? count : count - int(qPopulationCount(distinct.front().first));
    for (const Level level : levels) {
        const int need = level.slack + 1 + level.spare;
        if (fewestFailed < need)
            continue;
        // at least fewestTests where the pool and the limit allow; a pool of more pixels than the
        // limit still gives a choice within it
        const int least = std::min({count, std::max(need + 1, fewestTests), settings.maxTests});
        if (least < need + 1)
            continue;
        // a position that passes at most least - need tests of the pool is rejected by any choice:
        // the hard ones are the prefix that passes more
        const size_t hard = size_t(std::partition_point(distinct.begin(), distinct.end(), [&](const auto &entry) {
                                       return int(qPopulationCount(entry.first)) > least - need;
                                   }) - distinct.begin());
        // the positions still short of their failures, in one array that each pick goes through
        // in order (a position's number fits 32 bits: no picture has more positions)
        struct Waiting
        {
            quint64 mask;
            quint32 number;
            quint32 failures;
        };
        std::vector<Waiting> waiting(hard);
        for (size_t m = 0; m < hard; ++m)
            waiting[m] = {distinct[m].first, quint32(distinct[m].second), 0};
        std::vector<bool> used(size_t(count), false);
        std::vector<int> picked;
        bool complete = false;
        // each position still short of its failures counts for every test that it fails; a
        // position leaves the counts once it fails enough of the tests picked
        std::array<qint64, 64> gains{};
        for (int passed = std::max(0, least - need + 1); passed <= 64; ++passed) {
            for (int c = 0; c < count; ++c)
                gains[size_t(c)] += failsByPassed[size_t(passed)][size_t(c)];
        }
        while (int(picked.size()) < settings.maxTests) {
            int best = -1;
            qint64 bestGain = 0;
            for (int c = 0; c < count; ++c) {
                if (!used[size_t(c)] && gains[size_t(c)] > bestGain) {
                    best = c;
                    bestGain = gains[size_t(c)];
                }
            }
            if (best < 0) {
                complete = waiting.empty();
                if (!complete || int(picked.size()) >= least)
                    break;
                // all rejected often enough: the flattest left add to the margin
                best = int(std::find(used.begin(), used.end(), false) - used.begin());
            }
            used[size_t(best)] = true;
            picked.push_back(best);
            size_t kept = 0;
            for (Waiting position : waiting) {
                if (!((position.mask >> best) & 1) && int(++position.failures) == need)
                    addToBits(gains, ~position.mask & everyTest, -qint64(position.number));
                else
                    waiting[kept++] = position;
            }
            waiting.resize(kept);
        }
        if (!complete && int(picked.size()) >= least)
            complete = waiting.empty();
        if (!complete)
            continue;

        // the most selective test first, which is where the scan looks first
        std::vector<Candidate> tests;
        std::vector<std::pair<qint64, int>> order;
        for (int c : picked)
            order.emplace_back(admitted[size_t(c)], c);
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<LearnedTest> learned;
        for (const auto &[admitted, c] : order) {
            tests.push_back(pool[size_t(c)]);
            learned.push_back(LearnedTest{toPixelTest(pool[size_t(c)]), admitted});
        }
        const int required = int(tests.size()) - level.slack;
        SignatureStore store = storeOf(name, tests, required);
        const Check checked = check(store);
        if (checked.falseHits != 0 || checked.missedExample >= 0 || checked.missedNoisyCopy >= 0)
            continue;
        result.outcome = LearnResult::Learned;
        result.store = std::move(store);
        result.tests = std::move(learned);
        result.found = checked.found;
        result.otherPlaces = checked.otherPlaces;
        result.firstOtherPlaces = checked.firstOtherPlaces;
        return true;
    }
    return false;
}

SignatureStore Learner::storeOf(const QByteArray &name, const std::vector<Candidate> &tests, int requiredHits) const
{
    SignatureStore::Entry entry;
    entry.name = name;
    entry.requiredHits = requiredHits;
    for (const Candidate &test : tests)
        entry.tests.push_back(toPixelTest(test));
    entry.markColor = unusedMarkColor(SignatureStore::builtIn());
    entry.markStyle = Qt::SolidLine;
    SignatureStore store;
    store.setScanMargin(settings.margin);
    store.add(std::move(entry));
    return store;
}

// The phase-stable pool learned from, sharp then blended (see learn); false where neither holds.
bool Learner::learnByPhases(const QByteArray &name, LearnResult &result)
{
    // the sharp resampling first; where its wider boxes tell copies from the rest no better than
    // guessing (too many places pass most of the pool), or no level holds, the blend of the four
    // nearest pixels, narrower (and what the cover below then judges copies by)
    for (const bool sharp : {true, false}) {
        if (!sharp && shiftReach == 0)
            break; // without the phase the blend samples what the cubic does
        if (!sharp && trimShare > 0)
            break; // without the farthest values, the cubic's pool only (the blend found no more)
        pool.clear();
        copiesFound.clear();
        copiesTrusted = false;
        seededCopies.clear();
        makePool(sharp);
        if (!learnOverPhases(name, result))
            continue;
        // the places that the signature finds on the example pictures beyond the copies searched
        // for are copies too: the boxes widen to what they show, and the object is learned again.
        // From one example every such place, as the copies near it show few of the other phases;
        // with three examples or more only those that fail fewer tests than a copy may, as a
        // look-alike that resembles one of them is let in at the slack's edge; from two examples
        // the first signature
        const bool consensus = int(examples.size()) >= examplesEnough;
        if (settings.onlyExamples || (examples.size() > 1 && !consensus))
            return true;
        seededCopies = placesFound(result, consensus);
        if (seededCopies.empty())
            return true;
        if (!sharp) {
            // the blend predicts a copy at half a pixel in both axes softer than it is drawn, and
            // the first signature misses it; the copies found at half a pixel in one axis,
            // resampled over the phase as the example is, show it. The places within the slack
            // that the signature of those wider boxes finds are copies too, and all of them are
            // learned from by their own pixels (the wider boxes let look-alikes in at the edge)
            pool.clear();
            copiesTrusted = false;
            resampleCopies = true;
            makePool(sharp);
            resampleCopies = false;
            LearnResult wide;
            if (learnOverPhases(name, wide)) {
                const std::vector<LearnPosition> more = placesFound(wide, true);
                seededCopies.insert(seededCopies.end(), more.begin(), more.end());
            }
        }
        pool.clear();
        copiesTrusted = false;
        makePool(sharp);
        LearnResult again;
        again.positions = result.positions;
        if (learnOverPhases(name, again))
            result = std::move(again);
        return true;
    }
    return false;
}

LearnResult Learner::learn(const QByteArray &name)
{
    LearnResult result;
    result.positions = positionCount();
    // where the example pictures hold copies that are the example's own pixels, the object is
    // learned without the phase too, as art drawn unscaled shows none (the boxes over the phase admit
    // the ground around a barrel's wood and hoops). That signature is kept where such copies are
    // three in four of the objects that the signature over the phase finds there (on a zoomed
    // screen those at the example's own phase are a quarter or fewer), and it finds as many
    const bool learned = learnByPhases(name, result);
    const int exact = exactCopies();
    const int objects = learned ? objectsFound(result) : 0;
    if (exact >= minCopies && 4 * exact >= 3 * objects) {
        LearnResult unshifted;
        unshifted.positions = result.positions;
        shiftReach = 0;
        const bool unshiftedLearned = learnByPhases(name, unshifted);
        shiftReach = phaseReach;
        if (unshiftedLearned && 4 * objectsFound(unshifted) >= 3 * objects)
            return unshifted;
    }
    if (learned)
        return result;
    // where neither holds, the copies found widen the boxes without the farthest values at each
    // pixel: a few copies far from the rest there widen the boxes of a thin object until the pool
    // tells nothing (the archer at 0.6: 1.2 million places of the training screen pass most of it).
    // Only here: where the pool tells copies from the rest, the farthest values are mostly those
    // of the copies at the far phases, which the boxes need (the spearman at 0.5 found 15 of 25)
    if (poolsUntold > 0) {
        LearnResult trimmed;
        trimmed.positions = result.positions;
        trimShare = outlierShare;
        const bool trimmedLearned = learnByPhases(name, trimmed);
        trimShare = 0;
        if (trimmedLearned)
            return trimmed;
    }
    // the cover of exact colours below judges copies by the blend's pool over the phase (where
    // more was tried after it)
    if (poolsUntold > 0 || exact >= minCopies) {
        pool.clear();
        copiesFound.clear();
        copiesTrusted = false;
        seededCopies.clear();
        makePool(false);
        learnOverPhases(name, result);
    }
    makeCandidates();
    rankCandidates();

    // the rarest box first; among equals the one nearest the centre
    const auto first = std::min_element(candidates.begin(), candidates.end(),
                                        [](const Candidate &a, const Candidate &b) {
                                            if (a.rarity != b.rarity)
                                                return a.rarity < b.rarity;
                                            return std::abs(a.dx) + std::abs(a.dy)
                                                    < std::abs(b.dx) + std::abs(b.dy);
                                        });
    chosen.push_back(int(first - candidates.begin()));
    std::vector<LearnPosition> falsePositions;
    forEachAdmitted(*first, [&](const LearnPosition &at) {
        if (!isAllowed(at))
            falsePositions.push_back(at);
    });
    coverFalsePositions(std::move(falsePositions));

    std::vector<int> tests = chosen;
    tests.resize(chosenAtLimit);
    if (coverComplete && chosen.size() <= size_t(settings.maxTests)) {
        for (int which = 0; which < int(chosen.size()); ++which)
            widen(which);
    }

    // the most selective test first, which is where the scan looks first
    std::vector<std::pair<qint64, int>> order;
    for (int test : tests) {
        qint64 admitted = 0;
        forEachAdmitted(candidates[size_t(test)], [&](const LearnPosition &) { ++admitted; });
        order.emplace_back(admitted, test);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    tests.clear();
    for (const auto &[admitted, test] : order) {
        tests.push_back(test);
        result.tests.push_back(LearnedTest{toPixelTest(candidates[size_t(test)]), admitted});
    }

    SignatureStore store = storeOf(name, tests);
    const Check checked = check(store);
    result.falseHits = checked.falseHits;
    result.firstFalseHits = checked.firstFalseHits;
    result.found = checked.found;
    result.otherPlaces = checked.otherPlaces;
    result.firstOtherPlaces = checked.firstOtherPlaces;
    if (coverComplete && chosen.size() <= size_t(settings.maxTests) && checked.falseHits == 0
        && checked.missedExample < 0 && checked.missedNoisyCopy < 0) {
        result.outcome = LearnResult::Learned;
        result.store = std::move(store);
        return result;
    }

    result.outcome = LearnResult::NotFound;
    const int missed = checked.missedExample >= 0 ? checked.missedExample : checked.missedNoisyCopy;
    if (missed >= 0) {
        // every range admits the examples +/- T, so this is a fault of the learner, said as it is
        const LearnExample &example = examples[size_t(missed)];
        result.message = tr("the scan misses example %1 (%2)%3 with the signature learned")
                                 .arg(QString::number(missed + 1),
                                      positionText(LearnPosition{example.picture, example.x, example.y}),
                                      checked.missedExample >= 0
                                              ? QString()
                                              : tr(" with its colours moved by the tolerance"));
        return result;
    }
    result.message = tr("no signature of at most %1 finds only the examples: the best one found "
                        "(%2) still leaves %3, the first at %4")
                             .arg(tr("%n test(s)", settings.maxTests), tr("%n test(s)", int(tests.size())),
                                  tr("%n false hit(s)", int(std::min<qint64>(checked.falseHits, INT_MAX))),
                                  checked.firstFalseHits.empty() ? QString()
                                                                 : positionText(checked.firstFalseHits.front()));
    if (coverComplete && chosen.size() > size_t(settings.maxTests))
        result.message += tr("; %n test(s) would do (raise --max-tests)", int(chosen.size()));
    else if (coverComplete) // the learner's own count found none of these
        result.message += tr("; the learner missed them, the scan found them");
    else {
        // the examples themselves may be what makes the boxes too wide: then a smaller tolerance
        // cannot help, examples more alike can
        const int difference = largestExampleDifference();
        result.message += tr("; the object's colours are too common on these pictures even with all of "
                             "its %1 pixels as tests")
                                  .arg(candidates.size());
        if (difference > settings.tolerance)
            result.message += tr("; the examples differ by up to %1 in one channel, more than the tolerance "
                                 "%2: examples more alike, more pictures to avoid or a larger --size may help")
                                      .arg(difference)
                                      .arg(settings.tolerance);
        else
            result.message += tr(" (a larger --size, a smaller --tolerance or other examples may help)");
    }
    return result;
}

QString checkRequest(const QByteArray &name, const std::vector<LearnPicture> &pictures,
                     const std::vector<LearnExample> &examples, const LearnSettings &settings)
{
    const QString problem = learnRequestProblem(name, settings);
    if (!problem.isEmpty())
        return problem;
    if (examples.empty())
        return tr("no example given");
    for (size_t e = 0; e < examples.size(); ++e) {
        const LearnExample &example = examples[e];
        if (example.picture < 0 || example.picture >= int(pictures.size())
            || pictures[size_t(example.picture)].avoid)
            return tr("example %1 names no example picture").arg(e + 1);
        const LearnPicture &picture = pictures[size_t(example.picture)];
        const int margin = settings.margin;
        const int width = picture.image.width();
        const int height = picture.image.height();
        if (example.x < margin || example.x >= width - margin || example.y < margin
            || example.y >= height - margin) {
            if (width <= 2 * margin || height <= 2 * margin)
                return tr("example %1 (%2 %3,%4): the picture of %5 x %6 pixels has no position inside "
                          "its margin of %7")
                        .arg(QString::number(e + 1), picture.name, QString::number(example.x),
                             QString::number(example.y), QString::number(width), QString::number(height),
                             QString::number(margin));
            return tr("example %1 (%2 %3,%4) lies outside the picture's margin: x must be from %5 to %6 "
                      "and y from %7 to %8")
                    .arg(QString::number(e + 1), picture.name, QString::number(example.x),
                         QString::number(example.y), QString::number(margin),
                         QString::number(width - margin - 1), QString::number(margin),
                         QString::number(height - margin - 1));
        }
    }
    return QString();
}

} // namespace

QString learnRequestProblem(const QByteArray &name, const LearnSettings &settings)
{
    if (const QString nameProblem = signatureNameProblem(name); !nameProblem.isEmpty())
        return tr("the name is not valid: %1").arg(nameProblem);
    if (settings.margin < 0 || settings.margin > LearnSettings::maxMargin)
        return tr("the margin must be from 0 to %1").arg(LearnSettings::maxMargin);
    if (settings.size < 1 || settings.size % 2 == 0 || settings.size > 2 * settings.margin + 1)
        return tr("the size must be odd, from 1 to %1 (twice the margin and one)")
                .arg(2 * settings.margin + 1);
    if (settings.tolerance < 0 || settings.tolerance > LearnSettings::maxTolerance)
        return tr("the tolerance must be from 0 to %1").arg(LearnSettings::maxTolerance);
    if (settings.singleExampleTolerance < -1 || settings.singleExampleTolerance > LearnSettings::maxTolerance)
        return tr("the tolerance for one example must be -1 or from 0 to %1").arg(LearnSettings::maxTolerance);
    if (settings.maxTests < 1 || settings.maxTests > LearnSettings::maxTestLimit)
        return tr("the number of tests must be from 1 to %1").arg(LearnSettings::maxTestLimit);
    return QString();
}

LearnResult learnSignature(const QByteArray &name, const std::vector<LearnPicture> &pictures,
                           const std::vector<LearnExample> &examples, const LearnSettings &settings)
{
    const QString problem = checkRequest(name, pictures, examples, settings);
    if (!problem.isEmpty()) {
        LearnResult result;
        result.outcome = LearnResult::BadRequest;
        result.message = problem;
        return result;
    }
    LearnSettings used = settings;
    if (examples.size() == 1 && settings.singleExampleTolerance >= 0)
        used.tolerance = settings.singleExampleTolerance;
    return Learner(pictures, examples, used).learn(name);
}

QStringList learnReport(const LearnResult &result)
{
    QStringList lines;
    for (size_t t = 0; t < result.tests.size(); ++t) {
        const PixelTest &test = result.tests[t].test;
        lines << QStringLiteral("test %1: dx %2, dy %3, red [%4, %5], green [%6, %7], blue [%8, %9]; "
                                "alone it admits %10 of %11 positions")
                         .arg(t + 1)
                         .arg(test.dx)
                         .arg(test.dy)
                         .arg(test.redMin)
                         .arg(test.redMax)
                         .arg(test.greenMin)
                         .arg(test.greenMax)
                         .arg(test.blueMin)
                         .arg(test.blueMax)
                         .arg(result.tests[t].admitted)
                         .arg(result.positions);
    }
    return lines;
}

QString learnElsewhere(const LearnResult &result, const std::vector<LearnPicture> &pictures)
{
    if (result.otherPlaces == 0)
        return QString();
    if (!result.firstOtherPlaces.empty()) {
        const LearnPosition &at = result.firstOtherPlaces.front();
        const QString picture = at.picture >= 0 && at.picture < int(pictures.size())
                ? pictures[size_t(at.picture)].name
                : QString();
        return tr("also finds %1 other places on the example pictures, the first at %2 %3,%4")
                .arg(result.otherPlaces)
                .arg(picture)
                .arg(at.x)
                .arg(at.y);
    }
    return tr("also finds %1 other places on the example pictures").arg(result.otherPlaces);
}

QColor unusedMarkColor(const SignatureStore &set)
{
    static const QRgb palette[] = {qRgb(0, 200, 255), qRgb(255, 0, 255), qRgb(0, 230, 0),
                                   qRgb(40, 80, 255),  qRgb(255, 128, 0), qRgb(255, 255, 0),
                                   qRgb(0, 255, 160),  qRgb(160, 0, 255), qRgb(255, 255, 255)};
    auto used = [&](QRgb colour) {
        return std::any_of(set.entries().begin(), set.entries().end(), [&](const SignatureStore::Entry &entry) {
            return entry.markColor.rgb() == colour;
        });
    };
    for (QRgb colour : palette) {
        if (!used(colour))
            return QColor(colour);
    }
    // every colour of the palette taken: step round the hues until one is free
    for (int step = 0; step < 360 * 4; ++step) {
        const QColor colour = QColor::fromHsv((step * 37) % 360, 255 - (step / 360) * 40, 255);
        if (!used(colour.rgb()))
            return colour;
    }
    return QColor(0, 200, 255);
}

LearnSession::LearnSession(const QImage &picture, const QString &name, const LearnSettings &settings)
    : learnSettings(settings)
{
    pictures.push_back(LearnPicture{picture, name, false});
}

void LearnSession::addAvoidPicture(const QImage &picture, const QString &name)
{
    pictures.push_back(LearnPicture{picture, name, true});
}

int LearnSession::addExample(int x, int y)
{
    exampleList.push_back(LearnExample{0, x, y});
    return int(exampleList.size()) - 1;
}

bool LearnSession::removeExample(int index)
{
    if (index < 0 || index >= int(exampleList.size()))
        return false;
    exampleList.erase(exampleList.begin() + index);
    return true;
}

bool LearnSession::removeExampleNear(int x, int y, int within)
{
    int nearest = -1;
    int best = within + 1;
    for (int e = 0; e < int(exampleList.size()); ++e) {
        const int distance = std::max(std::abs(exampleList[size_t(e)].x - x), std::abs(exampleList[size_t(e)].y - y));
        if (distance < best) {
            best = distance;
            nearest = e;
        }
    }
    return removeExample(nearest);
}

LearnResult LearnSession::learn(const QByteArray &name) const
{
    return learnSignature(name, pictures, exampleList, learnSettings);
}

bool addLearnedSignature(SignatureStore *set, const SignatureStore &learned, QString *error)
{
    for (const SignatureStore::Entry &entry : learned.entries()) {
        if (set->indexOf(entry.name) >= 0) {
            *error = tr("a signature called \"%1\" is already in use").arg(QString::fromUtf8(entry.name));
            return false;
        }
    }
    const QString problem = signatureSetProblem(set->size() + learned.size(),
                                                signatureSetTests(*set) + signatureSetTests(learned));
    if (!problem.isEmpty()) {
        *error = tr("with it the set in use would have %1").arg(problem);
        return false;
    }
    for (SignatureStore::Entry entry : learned.entries()) {
        entry.markColor = unusedMarkColor(*set);
        SignatureStore one;
        one.setScanMargin(learned.scanMargin());
        one.add(std::move(entry));
        set->append(one);
    }
    return true;
}

bool replaceLearnedSignature(SignatureStore *set, const SignatureStore &learned, QString *error)
{
    if (learned.size() != 1 || set->indexOf(learned.entries().front().name) < 0)
        return addLearnedSignature(set, learned, error);
    const SignatureStore::Entry &fresh = learned.entries().front();
    const int index = set->indexOf(fresh.name);
    const int tests = signatureSetTests(*set) - int(set->entries()[size_t(index)].tests.size()) + int(fresh.tests.size());
    const QString problem = signatureSetProblem(set->size(), tests);
    if (!problem.isEmpty()) {
        *error = tr("with it the set in use would have %1").arg(problem);
        return false;
    }
    SignatureStore replaced;
    replaced.setScanMargin(std::max(set->scanMargin(), learned.scanMargin()));
    for (int k = 0; k < set->size(); ++k) {
        SignatureStore::Entry entry = set->entries()[size_t(k)];
        if (k == index) {
            const QColor colour = entry.markColor;
            const int style = entry.markStyle;
            entry = fresh;
            entry.markColor = colour;
            entry.markStyle = style;
        }
        replaced.add(std::move(entry));
    }
    *set = std::move(replaced);
    return true;
}

std::vector<QPoint> learnedPlaces(const LearnResult &result, int picture, int within)
{
    // the places so far by the cell of `within + 1` pixels that holds them: a hit looks at the
    // cells around its own
    const int cell = std::max(1, within + 1);
    QHash<QPoint, std::vector<int>> byCell;
    std::vector<QPoint> places;
    for (const LearnPosition &at : result.found) {
        if (at.picture != picture)
            continue;
        const QPoint home(at.x / cell, at.y / cell);
        bool near = false;
        for (int cy = home.y() - 1; cy <= home.y() + 1 && !near; ++cy) {
            for (int cx = home.x() - 1; cx <= home.x() + 1 && !near; ++cx) {
                const auto placesThere = byCell.constFind(QPoint(cx, cy));
                if (placesThere == byCell.constEnd())
                    continue;
                for (const int k : *placesThere) {
                    const QPoint &place = places[size_t(k)];
                    if (std::abs(place.x() - at.x) <= within && std::abs(place.y() - at.y) <= within) {
                        near = true;
                        break;
                    }
                }
            }
        }
        if (near)
            continue;
        byCell[home].push_back(int(places.size()));
        places.emplace_back(at.x, at.y);
    }
    return places;
}
