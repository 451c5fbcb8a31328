#include "signaturelearner.h"

#include "objectscan.h"
#include "scanengine.h"
#include "translate.h"

#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <numeric>

// How it learns:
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

struct Candidate
{
    int dx = 0;
    int dy = 0;
    Box box;
    qint64 rarity = 0; // pixels of the pictures in its box (estimated from a sample on big jobs)
};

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
    void coverFalsePositions(std::vector<LearnPosition> falsePositions);
    void widen(int which);
    SignatureStore storeOf(const QByteArray &name, const std::vector<int> &tests) const;

    struct Check
    {
        qint64 falseHits = 0;
        std::vector<LearnPosition> firstFalseHits;
        int missedExample = -1;   // rule 1
        int missedNoisyCopy = -1; // rule 3: the example whose copy with colours moved by T is missed
    };
    Check check(const SignatureStore &store) const;
    QString positionText(const LearnPosition &at) const;
    int largestExampleDifference() const;

    std::vector<QImage> images;
    std::vector<QString> names;
    std::vector<bool> avoid;
    const std::vector<LearnExample> &examples;
    const LearnSettings settings;
    const int half;

    std::vector<Candidate> candidates;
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
        for (int y = margin; y < image.height() - margin; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y + candidate.dy));
            for (int x = margin; x < image.width() - margin; ++x) {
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

bool Learner::isAllowed(const LearnPosition &at) const
{
    if (avoid[size_t(at.picture)])
        return false;
    for (const LearnExample &example : examples) {
        if (example.picture == at.picture && std::abs(example.x - at.x) <= nearExample
            && std::abs(example.y - at.y) <= nearExample)
            return true;
    }
    return isCopy(at);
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
    SignatureStore::Entry entry;
    entry.name = name;
    entry.requiredHits = int(tests.size());
    for (int test : tests)
        entry.tests.push_back(toPixelTest(candidates[size_t(test)]));
    entry.markColor = unusedMarkColor(SignatureStore::builtIn());
    entry.markStyle = Qt::SolidLine;
    SignatureStore store;
    store.setScanMargin(settings.margin);
    store.add(std::move(entry));
    return store;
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

LearnResult Learner::learn(const QByteArray &name)
{
    LearnResult result;
    result.positions = positionCount();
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
    QStringList where;
    for (const LearnPosition &at : checked.firstFalseHits)
        where << positionText(at);
    result.message = tr("no signature of at most %1 finds only the examples: the best one found "
                        "(%2) still leaves %3, the first at %4")
                             .arg(tr("%n test(s)", settings.maxTests), tr("%n test(s)", int(tests.size())),
                                  tr("%n false hit(s)", int(std::min<qint64>(checked.falseHits, INT_MAX))),
                                  where.join(QStringLiteral("; ")));
    if (coverComplete && chosen.size() > size_t(settings.maxTests))
        result.message += tr("; %n test(s) would do (raise --max-tests)", int(chosen.size()));
    else if (coverComplete) // the learner's own count found none of these
        result.message += tr("; the learner missed them, the scan found them");
    else
        result.message += tr("; the object's colours are too common on these pictures even with all of "
                             "its %1 pixels as tests (a larger --size, a smaller --tolerance or other "
                             "examples may help)")
                                  .arg(candidates.size());
    const int difference = largestExampleDifference();
    if (difference > settings.tolerance)
        result.message += tr("; the examples differ by up to %1 in one channel, more than the tolerance %2")
                                  .arg(difference)
                                  .arg(settings.tolerance);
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
    return Learner(pictures, examples, settings).learn(name);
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
