#ifndef VANDOFINDER_FASTSCAN_H
#define VANDOFINDER_FASTSCAN_H

#include "objectscan.h"
#include "widescan.h"

#include <QtGlobal>

#include <array>
#include <memory>
#include <vector>

// The scan that the tool uses. It gives exactly the hits of scanPicturePlain and leaves exactly the
// same values in the channel buffer, but does the work in one pass over the picture:
//
// - Per channel a table of 256 bitmasks, one bit per pixel test of the signature set: bit t of
//   redBits[v] is set when the red range of test t admits v. Red and green are combined into one
//   table of 65536 entries, so two look-ups and one AND give, for one pixel, the set of tests whose
//   colour it satisfies.
// - The picture is read through its scan lines in blocks of 16 columns. Each block is written into the
//   x-major buffer while its rows are in cache: 4 x 4 tiles are transposed with SSE2 (byte shuffles
//   where the processor has SSSE3, chosen at run time) and streamed past the cache. The pixels' test
//   masks go into a small ring of mask columns.
// - As soon as a block is in, the positions whose tests it completes are examined from the masks. A
//   position is looked at further only where some signature can still reach its hits: where one of
//   the first n - r + 1 of its n ordinary tests passes, r being its required hits (test 0 for a
//   signature that needs every test, test 0 or 1 for "Herbs"). Signatures that need every test and
//   have no exclusion test are then decided all together, one test index after the other.
// - Outside x86 the same runs without vector instructions.
//
// Where the processor has 512-bit vectors with byte permutes, the scan is WideScanner's instead (see
// widescan.h), which looks at 64 positions of a row at once.
//
// The fast path reads pictures in scan form (Format_RGB32 or Format_ARGB32, see toScanImage). Other
// formats, sets of more than 64 tests or signatures, and sets whose offsets reach beyond their margin
// (or more than 32 columns sideways) go through scanPicturePlain unchanged.
//
// A Scanner keeps its tables (about 520 KB) and mask ring (about 20 columns of 8 bytes a pixel)
// between scans, so scanning pictures of the same height again allocates nothing but the hit list.
// scanPicture() uses one Scanner per thread.
class Scanner
{
public:
    HitList scan(const QImage &picture, ChannelBuffer &channels,
                 const SignatureSet &set = SignatureSet());

    // Whether scan() takes the fast path for this picture and set (otherwise it is scanPicturePlain).
    static bool handles(const QImage &picture, const SignatureSet &set);

    // Whether the fill uses the processor's byte shuffles (SSSE3): true where it has them. The tests
    // switch it off to cover the plain SSE2 fill too.
    static bool byteShuffles;
    // Whether scan() hands the work to WideScanner: true where the processor can run it. The tests
    // switch it off to cover the paths above too; switching it on elsewhere is not allowed.
    static bool wideVectors;

private:
    static constexpr int blockWidth = 16;
    static constexpr int maxTests = 64;
    static constexpr int maxOffsets = 64;
    static constexpr int maxReach = 32; // the largest |dx| the mask ring is laid out for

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
    // Tests that decide whether a position is worth a look: those at one offset, as a bitmask.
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

    void prepare(const SignatureSet &set);
    void fillBlock(const QImage &picture, ChannelBuffer &channels, int x0, int x1);
    void examineColumns(int fromX, int toX, int height, int margin, HitList &hitList) const;
    // GateCount 0: as many gates as the set has.
    template<int GateCount>
    void examineColumn(const quint64 *const columns[], int scanX, int firstY, int endY,
                       HitList &hitList) const;
    void examinePosition(const quint64 *const columns[], int scanX, int scanY, quint64 gateBits,
                         HitList &hitList) const;
    quint64 *maskColumn(int x) { return ring.data() + qsizetype(x % ringColumns) * ringHeight; }
    const quint64 *maskColumn(int x) const
    {
        return ring.data() + qsizetype(x % ringColumns) * ringHeight;
    }

    std::array<quint64, 256> redBits{};
    std::array<quint64, 256> greenBits{};
    std::array<quint64, 256> blueBits{};
    std::vector<quint64> redGreenBits; // [red * 256 + green]: redBits[red] & greenBits[green]
    std::array<int, maxTests> testSignature{}; // bit -> signature index
    std::array<MaskTest, maxTests> maskTests{};
    std::array<MaskSignature, maxTests> maskSignatures{};
    std::array<Gate, maxOffsets> gates{};
    std::array<Stage, maxTests> stages{};
    std::array<Gate, maxTests> stageGates{};
    quint64 wholeSignatures = 0; // signatures (as bits) decided by the stages
    int stageCount = 0;
    int signatureCount = 0;
    int gateCount = 0;
    quint64 everywhere = 0; // signatures (as bits) that must be evaluated at every position
    int lowestDx = 0;
    int highestDx = 0;

    std::unique_ptr<WideScanner> wide; // made when first used
    std::vector<quint64> ring; // ringColumns columns of ringHeight masks
    int ringColumns = 0;
    int ringHeight = 0;
};

#endif
