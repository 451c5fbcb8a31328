#ifndef VANDOFINDER_BLOCKSCAN_H
#define VANDOFINDER_BLOCKSCAN_H

// The block scan, the work of the portable, SSE2 and SSSE3 engines; each instantiates it with the
// kernels of its instruction set (see Kernels below). It does the work in one pass over the picture:
//
// - Per channel a table of 256 bitmasks, one bit per pixel test of the signature set: bit t of
//   redBits[v] is set when the red range of test t admits v. Red and green are combined into one
//   table of 65536 entries, so two look-ups and one AND give, for one pixel, the set of tests whose
//   colour it satisfies.
// - The picture is read through its scan lines in blocks of 16 columns. Each block is written into the
//   x-major buffer while its rows are in cache (4 x 4 tiles by the kernels' vector stores, where they
//   have them) and the pixels' test masks go into a small ring of mask columns.
// - As soon as a block is in, the positions whose tests it completes are examined from the masks. A
//   position is looked at further only where a gate test of some signature passes (see ScanPlan).
//   Signatures that need every test and have no exclusion test are then decided all together, one
//   test index after the other.
//
// It is the engine's scratch (see EngineScratch): it keeps its tables (about 520 KB, made by prepare
// for each new plan) and mask ring (about 20 columns of 8 bytes a pixel) between scans, so scanning
// pictures of the same height again allocates nothing but the hit list.
//
// Kernels has:
//   static constexpr bool tiles;  whether storeTiles writes the whole 4 x 4 tiles of cells
//   static void storeTiles(const uchar *block, qsizetype bytesPerLine, qint32 *const columns[],
//                          int tileColumns, int tileRows);
//   static void prefetch(const void *address);
//   static bool anyGate(const quint64 *const sources[], const quint64 bits[], int gateCount, int y);
//                 whether any of rows y to y + 7 of source g has a bit of bits[g]
//   static void finish();  after the last store of a scan

#include "engines.h"

#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

template<typename Kernels>
class BlockScan : public EngineScratch
{
public:
    static constexpr int maxReach = 32; // the largest |dx| the mask ring is laid out for

    static bool takes(const ScanPlan &plan)
    {
        return -plan.lowestDx() <= maxReach && plan.highestDx() <= maxReach;
    }

    // The picture in scan form, the buffer of its size, the plan that prepare was last given.
    HitList scan(const QImage &picture, ChannelBuffer &channels, const ScanPlan &plan)
    {
        Q_ASSERT(channels.width() == picture.width() && channels.height() == picture.height());
        const int width = picture.width();
        const int height = picture.height();
        ringColumns = blockWidth + highestDx - lowestDx;
        ringHeight = height;
        const size_t ringSize = size_t(ringColumns) * size_t(ringHeight);
        if (ring.size() < ringSize)
            ring.resize(ringSize);

        HitList hitList;
        const int margin = plan.margin();
        const int lastX = width - margin; // positions are examined while x < lastX
        int nextX = margin;
        for (int x0 = 0; x0 < width && !stopped(); x0 += blockWidth) {
            const int x1 = std::min(x0 + blockWidth, width);
            fillBlock(picture, channels, x0, x1);
            // A position is complete once the columns of all its tests are in.
            const int until = x1 == width ? lastX : std::min(lastX, x1 - highestDx);
            if (until > nextX) {
                examineColumns(nextX, until, height, margin, hitList);
                nextX = until;
            }
        }
        Kernels::finish();
        return hitList;
    }

    // The tables of a plan that the engine takes.
    void prepare(const ScanPlan &plan)
    {
        redBits.fill(0);
        greenBits.fill(0);
        blueBits.fill(0);
        signatureCount = plan.signatureCount();
        lowestDx = plan.lowestDx();
        highestDx = plan.highestDx();
        everywhere = 0;
        gateCount = 0;

        // Where the set allows, test t of signature k gets bit t * signatureCount + k, so that the
        // passes of all signatures' test t at one offset, shifted down, are a set of signatures.
        const int longest = plan.longestSignature();
        const bool byTestIndex = signatureCount * longest <= maxTests;
        for (int k = 0; k < signatureCount; ++k) {
            const ScanPlan::Signature &signature = plan.signatures()[size_t(k)];
            maskSignatures[size_t(k)] = MaskSignature{signature.firstTest, signature.testCount, signature.requiredHits};
            if (signature.everywhere)
                everywhere |= quint64(1) << k;
            for (int t = 0; t < signature.testCount; ++t) {
                const int serial = signature.firstTest + t;
                const ScanPlan::Test &test = plan.tests()[size_t(serial)];
                const int bit = byTestIndex ? t * signatureCount + k : serial;
                if (!test.admitsNothing) {
                    admitRange(redBits, test.channels[0], bit);
                    admitRange(greenBits, test.channels[1], bit);
                    admitRange(blueBits, test.channels[2], bit);
                }
                maskTests[size_t(serial)] = MaskTest{test.dx - lowestDx, test.dy, bit, test.exclude};
                testSignature[size_t(bit)] = k;
                if (test.gate)
                    addToGroup(gates, 0, gateCount, maskTests[size_t(serial)]);
            }
        }

        // Signatures that need every one of their tests and have no exclusion test are decided for
        // all of them at once, test index by test index (where the bits are laid out so).
        wholeSignatures = 0;
        stageCount = 0;
        int stageGroups = 0;
        if (byTestIndex) {
            for (int k = 0; k < signatureCount; ++k) {
                if (plan.signatures()[size_t(k)].allTests)
                    wholeSignatures |= quint64(1) << k;
            }
            for (int t = 1; t < longest; ++t) {
                Stage &stage = stages[size_t(stageCount++)];
                stage.firstGroup = stageGroups;
                stage.shift = t * signatureCount;
                stage.without = 0;
                for (int k = 0; k < signatureCount; ++k) {
                    if (!((wholeSignatures >> k) & 1))
                        continue;
                    if (plan.signatures()[size_t(k)].testCount <= t) {
                        stage.without |= quint64(1) << k;
                        continue;
                    }
                    addToGroup(stageGates, stage.firstGroup, stageGroups,
                               maskTests[size_t(maskSignatures[size_t(k)].firstTest + t)]);
                }
                stage.endGroup = stageGroups;
            }
        }

        // Red and green together: one look-up for the two, indexed by bits 8 to 23 of the pixel.
        redGreenBits.resize(256 * 256);
        for (int red = 0; red < 256; ++red) {
            for (int green = 0; green < 256; ++green)
                redGreenBits[size_t(red * 256 + green)] = redBits[size_t(red)] & greenBits[size_t(green)];
        }
    }

private:
    static constexpr int blockWidth = 16;
    static constexpr int maxTests = ScanPlan::maxTests;
    static constexpr int prefetchRows = 8;

    // One test as the evaluation reads it: which mask column (dx - lowestDx) and row offset, which bit.
    struct MaskTest
    {
        int column = 0;
        int dy = 0;
        int bit = 0;
        bool exclude = false;
    };
    struct MaskSignature
    {
        int firstTest = 0; // index into maskTests
        int testCount = 0;
        int requiredHits = 0;
    };
    // Tests at one offset, as a bitmask: the gate tests, or the tests of one stage.
    struct Gate
    {
        int column = 0;
        int dy = 0;
        quint64 bits = 0;
    };
    // Test index t (from 1) of the signatures that need all their tests: the groups of their tests
    // at one offset, where bit t * signatureCount + k is test t of signature k.
    struct Stage
    {
        int firstGroup = 0;
        int endGroup = 0;
        int shift = 0;
        quint64 without = 0; // those of them that have no test t
    };

    // Sets bit `bit` of the entries from range.first to range.last.
    static void admitRange(std::array<quint64, 256> &bits, const ScanPlan::Range &range, int bit)
    {
        for (int value = range.first; value <= range.last; ++value)
            bits[size_t(value)] |= quint64(1) << bit;
    }

    // Adds the test to the group of its offset among groups[first] to groups[end - 1].
    static void addToGroup(std::array<Gate, maxTests> &groups, int first, int &end, const MaskTest &test)
    {
        Gate *group = std::find_if(groups.begin() + first, groups.begin() + end, [&](const Gate &g) {
            return g.column == test.column && g.dy == test.dy;
        });
        if (group == groups.begin() + end) {
            *group = Gate{test.column, test.dy, 0};
            ++end;
        }
        group->bits |= quint64(1) << test.bit;
    }

    void fillBlock(const QImage &picture, ChannelBuffer &channels, int x0, int x1)
    {
        const int height = picture.height();
        const int width = x1 - x0;
        const uchar *const bits = picture.constBits();
        const qsizetype bytesPerLine = picture.bytesPerLine();
        auto line = [&](int y) { return reinterpret_cast<const QRgb *>(bits + y * bytesPerLine) + x0; };
        qint32 *cellColumns[blockWidth];
        quint64 *maskColumns[blockWidth];
        for (int i = 0; i < width; ++i) {
            cellColumns[i] = channels.column(x0 + i);
            maskColumns[i] = maskColumn(x0 + i);
        }

        // Whole 4 x 4 tiles of cells go in with the kernels' vector stores, column group by column
        // group (the block's rows stay in cache meanwhile); the rest one by one.
        const int tileColumns = Kernels::tiles ? width & ~3 : 0;
        const int tileRows = Kernels::tiles ? height & ~3 : 0;
        const quint64 *const redGreen = redGreenBits.data();
        for (int scanY = 0; scanY < height; ++scanY) {
            const QRgb *row = line(scanY);
            // The block's part of a row is one or two cache lines, a whole picture line apart from the
            // last: fetched some rows ahead.
            if (scanY + prefetchRows < height) {
                const char *ahead = reinterpret_cast<const char *>(line(scanY + prefetchRows));
                Kernels::prefetch(ahead);
                Kernels::prefetch(ahead + (width * 4 - 1));
            }
            auto storeMask = [&](QRgb lastPixel, int i) {
                maskColumns[i][scanY] = redGreen[(lastPixel >> 8) & 0xffff] & blueBits[lastPixel & 0xff];
            };
            const int firstCell = scanY < tileRows ? tileColumns : 0;
            for (int i = 0; i < firstCell; ++i)
                storeMask(row[i], i);
            for (int i = firstCell; i < width; ++i) {
                storeMask(row[i], i);
                ChannelBuffer::writeCell(cellColumns[i] + qsizetype(scanY) * ChannelBuffer::channelCount, row[i]);
            }
        }
        if (Kernels::tiles)
            Kernels::storeTiles(bits + qsizetype(x0) * 4, bytesPerLine, cellColumns, tileColumns, tileRows);
    }

    void examinePosition(const quint64 *const columns[], int scanX, int scanY, quint64 gateBits,
                         HitList &hitList) const
    {
        // Signatures that need all their tests: test 0 is bit k; then one test index after the other.
        quint64 found = gateBits & wholeSignatures;
        gateBits &= ~wholeSignatures;
        for (int s = 0; s < stageCount && found; ++s) {
            const Stage &stage = stages[size_t(s)];
            quint64 passed = 0;
            for (int g = stage.firstGroup; g < stage.endGroup; ++g) {
                const Gate &group = stageGates[size_t(g)];
                passed |= columns[group.column][scanY + group.dy] & group.bits;
            }
            found &= (passed >> stage.shift) | stage.without;
        }

        // The others that can still be found here, test by test.
        quint64 candidates = everywhere;
        for (; gateBits; gateBits &= gateBits - 1)
            candidates |= quint64(1) << testSignature[size_t(qCountTrailingZeroBits(gateBits))];
        for (; candidates; candidates &= candidates - 1) {
            const int loopK = int(qCountTrailingZeroBits(candidates));
            const MaskSignature &signature = maskSignatures[size_t(loopK)];
            int hits = 0;
            int vetoes = 0;
            const int endTest = signature.firstTest + signature.testCount;
            for (int loopT = signature.firstTest; loopT < endTest; ++loopT) {
                if (hits + (endTest - loopT) < signature.requiredHits)
                    break; // the required hits can no longer be reached
                const MaskTest &test = maskTests[size_t(loopT)];
                if ((columns[test.column][scanY + test.dy] >> test.bit) & 1) {
                    if (test.exclude)
                        ++vetoes;
                    else
                        ++hits;
                }
            }
            if (hits >= signature.requiredHits && vetoes == 0)
                found |= quint64(1) << loopK;
        }

        for (; found; found &= found - 1) // in table order
            hitList.push_back({scanX, scanY, int(qCountTrailingZeroBits(found))});
    }

    // GateCount 0: as many gates as the set has.
    template<int GateCount>
    void examineColumn(const quint64 *const columns[], int scanX, int firstY, int endY, HitList &hitList) const
    {
        const int gateCount = GateCount > 0 ? GateCount : this->gateCount;
        const quint64 *sources[maxTests];
        quint64 bits[maxTests];
        for (int g = 0; g < gateCount; ++g) {
            sources[g] = columns[gates[size_t(g)].column] + gates[size_t(g)].dy;
            bits[g] = gates[size_t(g)].bits;
        }
        auto gateAt = [&](int y) {
            quint64 gateBits = 0;
            for (int g = 0; g < gateCount; ++g)
                gateBits |= sources[g][y] & bits[g];
            return gateBits;
        };

        int scanY = firstY;
        if (!everywhere) {
            // Eight rows at a time are passed over where no gate opens, as at most positions.
            for (; scanY + 8 <= endY; scanY += 8) {
                if (!Kernels::anyGate(sources, bits, gateCount, scanY))
                    continue;
                // The rows whose gate opens, as bits, without a branch per row.
                quint64 gateBits[8];
                unsigned open = 0;
                for (int j = 0; j < 8; ++j) {
                    gateBits[j] = gateAt(scanY + j);
                    open |= unsigned(gateBits[j] != 0) << j;
                }
                for (; open; open &= open - 1) {
                    const int j = int(qCountTrailingZeroBits(open));
                    examinePosition(columns, scanX, scanY + j, gateBits[j], hitList);
                }
            }
        }
        for (; scanY < endY; ++scanY) {
            const quint64 gateBits = gateAt(scanY);
            if (gateBits | everywhere)
                examinePosition(columns, scanX, scanY, gateBits, hitList);
        }
    }

    void examineColumns(int fromX, int toX, int height, int margin, HitList &hitList) const
    {
        const int columnSpan = highestDx - lowestDx + 1;
        const quint64 *columns[2 * maxReach + 1];
        for (int scanX = fromX; scanX < toX; ++scanX) {
            for (int c = 0; c < columnSpan; ++c)
                columns[c] = maskColumn(scanX + lowestDx + c);
            switch (gateCount) { // the built-in table has two gates: test 0, and "Herbs" test 1
            case 1: examineColumn<1>(columns, scanX, margin, height - margin, hitList); break;
            case 2: examineColumn<2>(columns, scanX, margin, height - margin, hitList); break;
            case 3: examineColumn<3>(columns, scanX, margin, height - margin, hitList); break;
            default: examineColumn<0>(columns, scanX, margin, height - margin, hitList); break;
            }
        }
    }

    quint64 *maskColumn(int x) { return ring.data() + qsizetype(x % ringColumns) * ringHeight; }
    const quint64 *maskColumn(int x) const { return ring.data() + qsizetype(x % ringColumns) * ringHeight; }

    std::array<quint64, 256> redBits{};
    std::array<quint64, 256> greenBits{};
    std::array<quint64, 256> blueBits{};
    std::vector<quint64> redGreenBits; // [red * 256 + green]: redBits[red] & greenBits[green]
    std::array<int, maxTests> testSignature{}; // bit -> signature index
    std::array<MaskTest, maxTests> maskTests{};
    std::array<MaskSignature, maxTests> maskSignatures{};
    std::array<Gate, maxTests> gates{};
    std::array<Stage, maxTests> stages{};
    std::array<Gate, maxTests> stageGates{};
    quint64 wholeSignatures = 0; // signatures (as bits) decided by the stages
    int stageCount = 0;
    int signatureCount = 0;
    int gateCount = 0;
    quint64 everywhere = 0; // signatures (as bits) that must be evaluated at every position
    int lowestDx = 0;
    int highestDx = 0;

    std::vector<quint64> ring; // ringColumns columns of ringHeight masks
    int ringColumns = 0;
    int ringHeight = 0;
};

#endif
