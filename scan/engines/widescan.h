#ifndef VANDOFINDER_WIDESCAN_H
#define VANDOFINDER_WIDESCAN_H

#include "objectscan.h"

#include <QtGlobal>

#include <array>
#include <vector>

// The scan on processors with 512-bit vectors and byte permutes (x86 AVX-512 with VBMI), which
// Scanner chooses at run time. It gives the same hits in the same order and leaves the same values
// in the channel buffer as scanPicturePlain:
//
// - The picture goes through in bands of 16 rows, read once through its scan lines.
// - Masks of the gate tests (those of which every hit of a signature passes at least one: test 0
//   where it needs all its tests), 64 pixels at a time: per channel and per byte of the mask a table
//   of 256 bytes, held in four vectors and read with two 128-entry byte permutes; the bytes of the
//   three channels ANDed. The masks of the last rows are kept as byte planes, one row of each plane
//   after another.
// - Cells, 16 x 16 pixels at a time: the tile's rows are interleaved (half a transposition), and byte
//   permutes of two vectors make each column's 48 cell values, streamed into the x-major buffer as
//   whole cache lines. Where every other column starts half a line on (heights of 8 more than a
//   multiple of 16, such as 1080), those columns take rows 8 higher, which fill whole lines of
//   theirs; at other heights the lines of a column that does not start on one are shifted.
// - Positions, 64 of one row at a time: the passes of one test are a bitmask of 64 positions, for a
//   gate test a byte compare of a plane row at the test's offset, for any other a compare of the
//   pixels at its offset, byte by byte on whole words; a signature's hits are the AND of its tests'
//   masks (given up as soon as it is empty), or a count of them where it needs only some. A
//   signature is looked at only where one of its gate tests passes in the 64 positions, so the
//   other tests are seldom tried.
// - The hits come out row by row and are put in scan order (x, then y, then table order) at the end.
//
// It takes the sets that Scanner::handles takes whose rows of tests span at most 64 rows.
class WideScanner
{
public:
    // Whether the processor (and the compiler that built this) has what the scan needs.
    static bool available();
    static bool handles(const SignatureSet &set);

    // The picture in scan form, the buffer of its size, the set one that Scanner::handles took.
    HitList scan(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set);

private:
    static constexpr int bandRows = 16;
    static constexpr int maxTests = 64;
    static constexpr int maxPlanes = maxTests / 8;
    static constexpr int maxRowSpan = 64;
    static constexpr int rowPad = 64; // before and after each plane row: room for offsets and vectors

    struct WideTest
    {
        int plane = 0;
        quint8 bit = 0; // as a mask of its plane's byte
        int dx = 0;
        int dy = 0;
        bool exclude = false;
        bool direct = false;        // no mask bit: tried on the pixels
        bool admitsNothing = false; // some channel's range is empty
        quint8 first[3] = {};       // red, green, blue: the lowest value admitted
        quint8 span[3] = {};        // and how many more
        QRgb firstPixel = 0;        // the same as pixels (alpha: from 0, any)
        QRgb spanPixel = 0;
    };
    struct WideSignature
    {
        int firstTest = 0;
        int testCount = 0;
        int requiredHits = 0;
        bool allTests = false;  // needs every test, none of them an exclusion: the AND of them
        bool everywhere = false; // needs none: looked at in every row
        bool never = false;      // needs more than it has
        quint64 gateBits = 0;    // its gate tests, as bits plane * 8 + bit
    };
    // The gate tests at one offset in one plane, as a byte mask.
    struct Gate
    {
        int plane = 0;
        int dx = 0;
        int dy = 0;
        quint8 bits = 0;
    };

    void prepare(const SignatureSet &set);
    void layOut(int width);
    // Row y's masks: plane p's row starts p * rowStride bytes on.
    quint8 *maskRow(int y) { return ring.data() + qsizetype(y % ringRows) * planeCount * rowStride + rowPad; }
    // The masks and cells of rows y0 to y1 - 1 (at most bandRows).
    void readBand(const QImage &picture, ChannelBuffer &channels, int y0, int y1);

    void examineRow(const QImage &picture, int y, int margin, HitList &hitList);

    alignas(64) std::array<quint8, 3 * maxPlanes * 256> tables{}; // [channel][plane][value]
    std::array<WideTest, maxTests> tests{};
    std::array<WideSignature, maxTests> signatures{};
    std::array<Gate, maxTests> gates{};
    int signatureCount = 0;
    int gateCount = 0;
    int planeCount = 1;
    int lowestDy = 0;
    int highestDy = 0;
    bool everywhere = false;

    std::vector<quint8> ring; // ringRows rows of planeCount plane rows of rowStride bytes
    std::vector<quint8> carries; // per column, the 64 bytes of cells that wait for the next band
    int ringRows = 0;
    qsizetype rowStride = 0;
};

#endif
