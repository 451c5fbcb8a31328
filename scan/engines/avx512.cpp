// The AVX-512 engine, for x86 processors with 512-bit vectors and byte permutes (AVX-512 foundation,
// byte and word, and VBMI):
//
// - The picture goes through in bands of 16 rows, read once through its scan lines.
// - Masks of the gate tests (see ScanPlan), 64 pixels at a time: per channel and per byte of the mask
//   a table of 256 bytes, held in four vectors and read with two 128-entry byte permutes; the bytes
//   of the three channels ANDed. The masks of the last rows are kept as byte planes, one row of each
//   plane after another.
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
// It takes the sets whose tests span at most 64 rows. The vector code is compiled for AVX-512
// function by function, so that the rest of the program runs on any x86-64 processor.

#include "engines.h"

#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#define VANDOFINDER_AVX512 1
#include <immintrin.h>
#define WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#if !defined(__clang__)
// GCC 12 takes the deliberately undefined operand inside some AVX-512 intrinsics for a forgotten one.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

#if defined(VANDOFINDER_AVX512)

namespace {

constexpr int prefetchDistance = 256; // columns

// 0 to 63, for permute indices.
alignas(64) constexpr std::array<quint8, 64> byteIndices = [] {
    std::array<quint8, 64> indices{};
    for (int i = 0; i < 64; ++i)
        indices[size_t(i)] = quint8(i);
    return indices;
}();
constexpr int builtInPlanes = 2; // mask planes of the built-in table: its 13 gate tests

// The engine's scratch: its tables (made by prepare for each new plan), mask rows and carries.
class Avx512Scan : public EngineScratch
{
public:
    static constexpr int maxRowSpan = 64;

    // The tables of a plan that the engine takes.
    void prepare(const ScanPlan &plan);
    // The picture in scan form, the buffer of its size, the plan that prepare was last given.
    HitList scan(const QImage &picture, ChannelBuffer &channels, const ScanPlan &plan);

private:
    static constexpr int bandRows = 16;
    static constexpr int maxTests = ScanPlan::maxTests;
    static constexpr int maxPlanes = maxTests / 8;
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
    // A signature of the plan (whose hits, where it needs all its tests, are the AND of their passes)
    // and its gate tests.
    struct WideSignature : ScanPlan::Signature
    {
        quint64 gateBits = 0; // as bits plane * 8 + bit
    };
    // The gate tests at one offset in one plane, as a byte mask.
    struct Gate
    {
        int plane = 0;
        int dx = 0;
        int dy = 0;
        quint8 bits = 0;
    };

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

void Avx512Scan::prepare(const ScanPlan &plan)
{
    tables.fill(0);
    signatureCount = plan.signatureCount();
    lowestDy = plan.lowestDy();
    highestDy = plan.highestDy();
    everywhere = plan.anyEverywhere();

    // Only the gate tests get mask bits, the first ones, so that few plane bytes tell whether any
    // gate opens; the others are tried on the pixels themselves, where and when a signature still
    // needs them.
    std::array<int, maxTests> bitOf{};
    int bit = 0;
    for (int t = 0; t < plan.testCount(); ++t)
        bitOf[size_t(t)] = plan.tests()[size_t(t)].gate ? bit++ : -1;
    planeCount = std::max(1, (bit + 7) / 8);

    gateCount = 0;
    for (int k = 0; k < signatureCount; ++k) {
        const ScanPlan::Signature &signature = plan.signatures()[size_t(k)];
        WideSignature &wide = signatures[size_t(k)];
        static_cast<ScanPlan::Signature &>(wide) = signature;
        wide.gateBits = 0;
        for (int t = wide.firstTest; t < wide.firstTest + wide.testCount; ++t) {
            const ScanPlan::Test &test = plan.tests()[size_t(t)];
            WideTest &wideTest = tests[size_t(t)];
            wideTest = WideTest();
            wideTest.dx = test.dx;
            wideTest.dy = test.dy;
            wideTest.exclude = test.exclude;
            wideTest.admitsNothing = test.admitsNothing;
            for (int c = 0; c < 3; ++c) {
                wideTest.first[c] = quint8(test.channels[c].first);
                wideTest.span[c] = quint8(std::clamp(test.channels[c].last - test.channels[c].first, 0, 255));
            }
            wideTest.firstPixel = qRgba(wideTest.first[0], wideTest.first[1], wideTest.first[2], 0);
            wideTest.spanPixel = qRgba(wideTest.span[0], wideTest.span[1], wideTest.span[2], 255);
            if (!test.gate) {
                wideTest.direct = true;
                continue;
            }
            const int plane = bitOf[size_t(t)] / 8;
            const quint8 mask = quint8(1u << (bitOf[size_t(t)] % 8));
            wideTest.plane = plane;
            wideTest.bit = mask;
            for (int c = 0; c < 3 && !wideTest.admitsNothing; ++c) {
                quint8 *const table = tables.data() + (c * maxPlanes + plane) * 256;
                for (int value = wideTest.first[c]; value <= wideTest.first[c] + wideTest.span[c]; ++value)
                    table[value] |= mask;
            }
            wide.gateBits |= quint64(1) << bitOf[size_t(t)];
            Gate *group = std::find_if(gates.begin(), gates.begin() + gateCount, [&](const Gate &g) {
                return g.plane == plane && g.dx == test.dx && g.dy == test.dy;
            });
            if (group == gates.begin() + gateCount) {
                *group = Gate{plane, test.dx, test.dy, 0};
                ++gateCount;
            }
            group->bits |= mask;
        }
    }
}

void Avx512Scan::layOut(int width)
{
    ringRows = bandRows + highestDy - lowestDy;
    rowStride = rowPad + qsizetype((width + 63) / 64) * 64 + rowPad;
    if (rowStride % 256 == 0)
        rowStride += 64; // plane rows a power of two apart would crowd into few cache sets
    const size_t size = size_t(ringRows) * size_t(planeCount) * size_t(rowStride);
    if (ring.size() < size)
        ring.resize(size);
    if (carries.size() < size_t(width) * 64)
        carries.resize(size_t(width) * 64);
}


// Byte j of the channel vector of 64 pixels: pixel j, byte `channel` of its 0xAARRGGBB (0 blue, 1
// green, 2 red), from either half's pair of pixel vectors.
WIDE_TARGET inline __m512i channelIndex(int channel)
{
    alignas(64) quint8 index[64];
    for (int j = 0; j < 64; ++j)
        index[j] = quint8(4 * (j % 32) + channel);
    return _mm512_load_si512(index);
}

// Byte 4i of cell vector `part` (0 to 2) of column 4 * lane + m of a tile of 16 x 16 pixels, from
// the two vectors that interleave() leaves with rows 4 * part to 4 * part + 7 of the column in their
// 128-bit lane `lane`: cell dword 16 * part + i, that is red, green or blue of pixel (16 * part + i) / 3.
WIDE_TARGET inline __m512i cellIndex(int part, int lane)
{
    alignas(64) quint8 index[64] = {};
    for (int i = 0; i < 16; ++i) {
        const int cell = 16 * part + i;
        const int row = cell / 3 - 4 * part; // 0 to 7: the first vector's four rows, then the second's
        index[4 * i] = quint8(64 * (row / 4) + 16 * lane + 4 * (row % 4) + 2 - cell % 3);
    }
    return _mm512_load_si512(index);
}

// The 256 bytes of a table for the bytes of `values`.
WIDE_TARGET inline __m512i lookUp(const quint8 *table, __m512i values, __mmask64 high)
{
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), values, _mm512_load_si512(table + 64));
    const __m512i upper = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), values,
                                                   _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(high, low, upper);
}

// 16 rows of 16 pixels, interleaved so that 128-bit lane L of r[4q + m] holds column 4L + m of rows
// 4q to 4q + 3 (half a transposition: the byte permutes that make the cells do the rest).
WIDE_TARGET inline void interleave(__m512i r[16])
{
    __m512i t[16];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
        t[i + 2] = _mm512_unpacklo_epi32(r[i + 2], r[i + 3]);
        t[i + 3] = _mm512_unpackhi_epi32(r[i + 2], r[i + 3]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
}

// Rows top to top + 15 of 16 pixels from column x on, interleaved. Rows above the picture are read as
// its first row (their cells are not stored).
WIDE_TARGET inline void readTile(const uchar *bits, qsizetype bytesPerLine, int top, int x, __m512i tile[16])
{
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
        tile[j] = _mm512_loadu_si512(bits + std::max(top + j, 0) * bytesPerLine + x * 4);
    interleave(tile);
}

// Cell vector `part` (0 to 2) of column i (0 to 15) of an interleaved tile: 16 of the column's 48 cells.
WIDE_TARGET inline __m512i cellVector(const __m512i tile[16], const __m512i cellIndices[3][4], int i, int part)
{
    return _mm512_maskz_permutex2var_epi8(0x1111111111111111, tile[4 * part + i % 4], cellIndices[part][i / 4],
                                          tile[4 * part + 4 + i % 4]);
}

// The OR of the 64 bytes.
WIDE_TARGET inline quint8 orOfBytes(__m512i bytes)
{
    const __m256i half = _mm256_or_si256(_mm512_castsi512_si256(bytes), _mm512_extracti64x4_epi64(bytes, 1));
    const __m128i quarter = _mm_or_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    quint64 bits = quint64(_mm_cvtsi128_si64(quarter)) | quint64(_mm_extract_epi64(quarter, 1));
    bits |= bits >> 32;
    bits |= bits >> 16;
    bits |= bits >> 8;
    return quint8(bits);
}

WIDE_TARGET inline quint64 passes(const quint8 *row, int x0, quint8 bits)
{
    return _mm512_test_epi8_mask(_mm512_loadu_si512(row + x0), _mm512_set1_epi8(char(bits)));
}

// Bit j: whether count j (bit-sliced, counts[i] holding bit i of each) is at least `required` (1 to 64).
quint64 atLeast(const quint64 counts[7], int required)
{
    quint64 greater = 0;
    quint64 equal = ~quint64(0);
    for (int i = 6; i >= 0; --i) {
        if ((required >> i) & 1) {
            equal &= counts[i];
        } else {
            greater |= equal & counts[i];
            equal &= ~counts[i];
        }
    }
    return greater | equal;
}

// The red, green and blue bytes of the 64 pixels from `pixels` on, 0 in the lanes that `lanes` leaves
// out (which are not read).
WIDE_TARGET inline void channelValues(const QRgb *pixels, quint64 lanes, const __m512i channelIndex[3],
                                      __m512i values[3])
{
    __m512i quarters[4];
    if (lanes == ~quint64(0)) {
        for (int q = 0; q < 4; ++q)
            quarters[q] = _mm512_loadu_si512(pixels + 16 * q);
    } else {
        for (int q = 0; q < 4; ++q)
            quarters[q] = _mm512_maskz_loadu_epi32(__mmask16(lanes >> (16 * q)), pixels + 16 * q);
    }
    const __mmask64 upperHalf = ~quint64(0) << 32;
    for (int c = 0; c < 3; ++c) {
        values[c] = _mm512_mask_blend_epi8(upperHalf, _mm512_permutex2var_epi8(quarters[0], channelIndex[c], quarters[1]),
                                           _mm512_permutex2var_epi8(quarters[2], channelIndex[c], quarters[3]));
    }
}

// The test masks of `count` pixels (1 to 64) of one row: plane p to planes + p * planeStride. The
// tables are [channel][plane][value], with maxPlanes planes per channel. PlaneCount 0: planeCount
// planes; otherwise as many as it says (known while compiling, which keeps the work in registers).
template<int PlaneCount>
WIDE_TARGET inline void maskPixels(const QRgb *pixels, int count, const quint8 *tables, int planeCount,
                                   int maxPlanes, quint8 *planes, qsizetype planeStride,
                                   const __m512i channelIndex[3])
{
    __m512i values[3];
    channelValues(pixels, count == 64 ? ~quint64(0) : (quint64(1) << count) - 1, channelIndex, values);
    __mmask64 high[3];
    for (int c = 0; c < 3; ++c)
        high[c] = _mm512_movepi8_mask(values[c]);
    for (int p = 0; p < (PlaneCount > 0 ? PlaneCount : planeCount); ++p) {
        const __m512i red = lookUp(tables + (0 * maxPlanes + p) * 256, values[0], high[0]);
        const __m512i green = lookUp(tables + (1 * maxPlanes + p) * 256, values[1], high[1]);
        const __m512i blue = lookUp(tables + (2 * maxPlanes + p) * 256, values[2], high[2]);
        const __m512i masks = _mm512_ternarylogic_epi32(red, green, blue, 0x80); // red & green & blue
        if (count == 64)
            _mm512_storeu_si512(planes + p * planeStride, masks);
        else
            _mm512_mask_storeu_epi8(planes + p * planeStride, (quint64(1) << count) - 1, masks);
    }
}

// One whole cache line of cells, streamed past the caches.
WIDE_TARGET inline void stream(qint32 *line, __m512i cells)
{
    _mm512_stream_si512(reinterpret_cast<__m512i *>(line), cells);
}

// The 48 cells of 16 pixels of a column, from `cell` on, in whole streamed cache lines. Where the
// cells do not start on a line, the lines are shifted: the part of the last line that the next band
// completes waits in `carry` (64 bytes per column) meanwhile; the column's first and last partial
// lines, which it shares with its neighbours or with cells written one by one, get ordinary stores.
WIDE_TARGET inline void storeCells(qint32 *cell, const __m512i values[3], quint8 *carry, bool firstBand,
                                   bool lastBand)
{
    const int offset = int(quintptr(cell) & 63);
    if (offset == 0) {
        for (int part = 0; part < 3; ++part)
            stream(cell + 16 * part, values[part]);
        return;
    }
    // Byte i of a line: byte 64 - offset + i of the two vectors that it straddles.
    const __m512i shift = _mm512_add_epi8(_mm512_load_si512(byteIndices.data()), _mm512_set1_epi8(char(64 - offset)));
    qint32 *const line = cell - offset / 4;
    const __m512i first = _mm512_permutex2var_epi8(_mm512_loadu_si512(carry), shift, values[0]);
    if (firstBand)
        _mm512_mask_storeu_epi8(line, ~quint64(0) << offset, first);
    else
        stream(line, first);
    stream(line + 16, _mm512_permutex2var_epi8(values[0], shift, values[1]));
    stream(line + 32, _mm512_permutex2var_epi8(values[1], shift, values[2]));
    if (lastBand)
        _mm512_mask_storeu_epi8(line + 48, (quint64(1) << offset) - 1, _mm512_permutex2var_epi8(values[2], shift, values[2]));
    else
        _mm512_storeu_si512(carry, values[2]);
}

// A test's passes at the 64 positions of row y from x0 on: from its plane row (`row`, at the test's
// offset), or for a test without a mask bit from the pixels themselves.
template<typename Test>
WIDE_TARGET inline quint64 testPasses(int width, const uchar *line, int x0, const Test &test, const quint8 *row)
{
    if (!test.direct)
        return passes(row, x0, test.bit);
    if (test.admitsNothing)
        return 0;
    // The pixels from x0 + dx on that lie in the picture (the others belong to no position).
    const int x = x0 + test.dx;
    quint64 lanes = x < 0 ? ~quint64(0) << -x : ~quint64(0);
    if (width - x < 64)
        lanes &= (quint64(1) << (width - x)) - 1;
    const QRgb *const pixels = reinterpret_cast<const QRgb *>(line + qintptr(x) * 4);
    // Byte by byte, pixel - first <= span (unsigned), where max(pixel - first, span) is span; the alpha
    // byte always passes.
    const __m512i first = _mm512_set1_epi32(int(test.firstPixel));
    const __m512i span = _mm512_set1_epi32(int(test.spanPixel));
    quint64 passed = 0;
    for (int q = 0; q < 4; ++q) {
        const QRgb *const quarterPixels = pixels + 16 * q;
        const __m512i quarter = lanes == ~quint64(0)
                ? _mm512_loadu_si512(quarterPixels)
                : _mm512_maskz_loadu_epi32(__mmask16(lanes >> (16 * q)), quarterPixels);
        const __m512i above = _mm512_max_epu8(_mm512_sub_epi8(quarter, first), span);
        passed |= quint64(_mm512_cmpeq_epi32_mask(above, span)) << (16 * q);
    }
    passed &= lanes;
    return passed;
}
WIDE_TARGET void Avx512Scan::readBand(const QImage &picture, ChannelBuffer &channels, int y0, int y1)
{
    const int width = picture.width();
    const int height = picture.height();
    const uchar *const bits = picture.constBits();
    const qsizetype bytesPerLine = picture.bytesPerLine();
    auto line = [&](int y) { return reinterpret_cast<const QRgb *>(bits + y * bytesPerLine); };
    const __m512i channelIndices[3] = {channelIndex(2), channelIndex(1), channelIndex(0)}; // red, green, blue
    __m512i cellIndices[3][4];
    for (int part = 0; part < 3; ++part) {
        for (int lane = 0; lane < 4; ++lane)
            cellIndices[part][lane] = cellIndex(part, lane);
    }
    const qsizetype columnCells = qsizetype(height) * ChannelBuffer::channelCount;
    // Where columns are 32 bytes more than whole cache lines long (heights of 8 more than a multiple
    // of 16, such as 1080), every other column starts half a line on. Those columns take rows y0 - 8
    // to y0 + 7, which fill whole lines of theirs, so that nothing waits for the next band; the others
    // take the band's rows. The last band then has 8 rows, which the odd columns' tiles still take.
    const bool halfLines = columnCells * qsizetype(sizeof(qint32)) % 64 == 32;
    const int tileWidth = y1 - y0 == bandRows || halfLines ? width & ~15 : 0;
    const bool lastTiles = y1 + bandRows > height; // no band of whole tiles follows
    const int chunkWidth = (width + 63) / 64 * 64;
    const int aheadEnd = std::min(y1 + bandRows, height); // the rows of this band and the next
    quint8 *masks[bandRows];
    for (int y = y0; y < y1; ++y)
        masks[y - y0] = maskRow(y);
    // Held in locals: the streamed stores could otherwise be taken to change the members.
    const quint8 *const tableData = tables.data();
    const int planes = planeCount;
    const qsizetype planeStride = rowStride;
    quint8 *const carryData = carries.data();
    qint32 *const bandCells = channels.column(0) + qsizetype(y0) * ChannelBuffer::channelCount;
    const bool firstBand = y0 == 0;

    // 64 columns at a time, in four steps: the masks of a quarter of the rows, then the cells of 16
    // of the columns, while a quarter of the rows of later columns comes in. Interleaving the look-ups
    // with the streamed stores keeps both going.
    const int quarterRows = (y1 - y0 + 3) / 4;
    for (int x0 = 0; x0 < width; x0 += 64) {
        const int count = std::min(64, width - x0);
        for (int q = 0; q < 4; ++q) {
            // A quarter of the rows of the 64 columns that come prefetchDistance columns later (in
            // this band or at the start of the next).
            int aheadX = x0 + prefetchDistance;
            int aheadY = y0;
            if (aheadX >= width) {
                aheadX -= chunkWidth;
                aheadY = y1;
            }
            const int aheadBytes = std::max(std::min(64, width - aheadX), 0) * 4;
            for (int y = aheadY + q * quarterRows; y < std::min(aheadY + (q + 1) * quarterRows, aheadEnd); ++y) {
                const char *const ahead = reinterpret_cast<const char *>(line(y) + aheadX);
                for (int b = 0; b < aheadBytes; b += 64)
                    _mm_prefetch(ahead + b, _MM_HINT_T0);
            }
            for (int y = y0 + q * quarterRows; y < std::min(y0 + (q + 1) * quarterRows, y1); ++y) {
                quint8 *const rowMasks = masks[y - y0] + x0;
                if (planes == builtInPlanes)
                    maskPixels<builtInPlanes>(line(y) + x0, count, tableData, planes, maxPlanes, rowMasks,
                                              planeStride, channelIndices);
                else
                    maskPixels<0>(line(y) + x0, count, tableData, planes, maxPlanes, rowMasks, planeStride,
                                  channelIndices);
            }
            const int x = x0 + 16 * q;
            if (x + 16 > tileWidth)
                continue;
            __m512i tile[16];
            if (halfLines) {
                if (y1 - y0 == bandRows) {
                    readTile(bits, bytesPerLine, y0, x, tile);
#pragma GCC unroll 8
                    for (int i = 0; i < 16; i += 2) {
                        qint32 *const cell = bandCells + qsizetype(x + i) * columnCells;
#pragma GCC unroll 3
                        for (int part = 0; part < 3; ++part)
                            stream(cell + 16 * part, cellVector(tile, cellIndices, i, part));
                    }
                }
                readTile(bits, bytesPerLine, y0 - 8, x, tile);
#pragma GCC unroll 8
                for (int i = 1; i < 16; i += 2) {
                    qint32 *const cell = bandCells + qsizetype(x + i) * columnCells - 8 * ChannelBuffer::channelCount;
                    if (firstBand) {
                        // Rows 0 to 7 only, from the middle of the line that the column shares with the
                        // one before.
                        _mm512_mask_storeu_epi8(cell + 16, ~quint64(0) << 32, cellVector(tile, cellIndices, i, 1));
                        stream(cell + 32, cellVector(tile, cellIndices, i, 2));
                        continue;
                    }
#pragma GCC unroll 3
                    for (int part = 0; part < 3; ++part)
                        stream(cell + 16 * part, cellVector(tile, cellIndices, i, part));
                }
                continue;
            }
            readTile(bits, bytesPerLine, y0, x, tile);
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) {
                const __m512i values[3] = {cellVector(tile, cellIndices, i, 0), cellVector(tile, cellIndices, i, 1),
                                           cellVector(tile, cellIndices, i, 2)};
                storeCells(bandCells + qsizetype(x + i) * columnCells, values, carryData + qsizetype(x + i) * 64,
                           firstBand, lastTiles);
            }
        }
    }
    // The cells that no tile took: right of the last tile, and in a last band of fewer rows the
    // columns before it (with half lines, those that start on a line).
    auto writeCells = [&](int x, int y) { ChannelBuffer::writeCell(channels[x][y], line(y)[x]); };
    for (int y = y0; y < y1; ++y) {
        if (y1 - y0 < bandRows) {
            for (int x = 0; x < tileWidth; x += halfLines ? 2 : 1)
                writeCells(x, y);
        }
        for (int x = tileWidth; x < width; ++x)
            writeCells(x, y);
    }
}

WIDE_TARGET void Avx512Scan::examineRow(const QImage &picture, int y, int margin, HitList &hitList)
{
    const int width = picture.width();
    // The mask rows and scan lines of rows y + lowestDy to y + highestDy; a test's plane row at its
    // offset is worked out where it is tried, which is seldom.
    const int rowCount = highestDy - lowestDy + 1;
    const quint8 *masks[maxRowSpan + 1];
    const uchar *lines[maxRowSpan + 1];
    const uchar *const bits = picture.constBits();
    const qsizetype bytesPerLine = picture.bytesPerLine();
    for (int i = 0; i < rowCount; ++i) {
        masks[i] = maskRow(y + lowestDy + i);
        lines[i] = bits + qsizetype(y + lowestDy + i) * bytesPerLine;
    }
    auto maskRowOf = [&](const auto &test) { return masks[test.dy - lowestDy] + test.plane * rowStride + test.dx; };
    auto lineOf = [&](const WideTest &test) { return lines[test.dy - lowestDy]; };
    const quint8 *gateRows[maxTests];
    for (int g = 0; g < gateCount; ++g)
        gateRows[g] = maskRowOf(gates[size_t(g)]);

    const int endX = width - margin;
    for (int x0 = margin / 64 * 64; x0 < endX; x0 += 64) {
        quint64 valid = ~quint64(0);
        if (x0 < margin)
            valid &= ~quint64(0) << (margin - x0);
        if (endX - x0 < 64)
            valid &= (quint64(1) << (endX - x0)) - 1;

        // Which gate tests pass anywhere in the 64 positions, as bits plane * 8 + bit.
        quint64 open = ~quint64(0);
        if (!everywhere) {
            quint64 anywhere = 0;
            for (int g = 0; g < gateCount; ++g)
                anywhere |= passes(gateRows[g], x0, gates[size_t(g)].bits);
            if (!(anywhere & valid))
                continue;
            open = 0;
            for (int g = 0; g < gateCount; ++g) {
                const __m512i masks = _mm512_and_si512(_mm512_loadu_si512(gateRows[g] + x0),
                                                       _mm512_set1_epi8(char(gates[size_t(g)].bits)));
                open |= quint64(orOfBytes(_mm512_maskz_mov_epi8(valid, masks))) << (8 * gates[size_t(g)].plane);
            }
        }

        for (int k = 0; k < signatureCount; ++k) {
            const WideSignature &signature = signatures[size_t(k)];
            if (signature.never || (!signature.everywhere && !(signature.gateBits & open)))
                continue;
            const int endTest = signature.firstTest + signature.testCount;
            quint64 found = valid;
            if (signature.allTests) {
                for (int t = signature.firstTest; t < endTest && found; ++t)
                    found &= testPasses(width, lineOf(tests[size_t(t)]), x0, tests[size_t(t)],
                                        maskRowOf(tests[size_t(t)]));
            } else {
                quint64 counts[7] = {};
                quint64 vetoes = 0;
                for (int t = signature.firstTest; t < endTest; ++t) {
                    const WideTest &test = tests[size_t(t)];
                    quint64 passed = testPasses(width, lineOf(test), x0, test, maskRowOf(test));
                    if (test.exclude) {
                        vetoes |= passed;
                        continue;
                    }
                    for (int i = 0; i < 7 && passed; ++i) { // counts += passed, bit by bit
                        const quint64 carry = counts[i] & passed;
                        counts[i] ^= passed;
                        passed = carry;
                    }
                }
                found &= ~vetoes;
                if (!signature.everywhere)
                    found &= atLeast(counts, signature.requiredHits);
            }
            for (; found; found &= found - 1)
                hitList.push_back({x0 + int(qCountTrailingZeroBits(found)), y, k});
        }
    }
}

HitList Avx512Scan::scan(const QImage &picture, ChannelBuffer &channels, const ScanPlan &plan)
{
    const int width = picture.width();
    const int height = picture.height();
    layOut(width);

    HitList hitList;
    const int margin = plan.margin();
    int nextY = margin; // rows are examined while y < height - margin
    for (int y0 = 0; y0 < height && !stopped(); y0 += bandRows) {
        const int y1 = std::min(y0 + bandRows, height);
        readBand(picture, channels, y0, y1);
        // A row is complete once the rows of all its tests are in.
        const int until = y1 == height ? height - margin : std::min(height - margin, y1 - highestDy);
        for (; nextY < until; ++nextY)
            examineRow(picture, nextY, margin, hitList);
    }
    _mm_sfence(); // the streamed cells are in place before anyone reads the buffer
    if (stopped())
        return hitList;

    // Into the scan's order, x first: the rows came in order of y, and within a row the hits of
    // one x in table order, so a stable counting sort by x (linear, unlike a comparison sort of a
    // flood of hits) gives x, then y, then table order.
    std::vector<size_t> start(size_t(width) + 1, 0);
    for (const ScanHit &hit : hitList)
        ++start[size_t(hit.x) + 1];
    for (size_t x = 1; x < start.size(); ++x)
        start[x] += start[x - 1];
    HitList ordered(hitList.size());
    for (const ScanHit &hit : hitList)
        ordered[start[size_t(hit.x)]++] = hit;
    return ordered;
}

bool runsAvx512()
{
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512vbmi");
    return supported;
}

bool takesAvx512(const ScanPlan &plan)
{
    return plan.highestDy() - plan.lowestDy() <= Avx512Scan::maxRowSpan;
}

} // namespace

const ScanEngine avx512Engine = engineWith<Avx512Scan>("avx512", runsAvx512, takesAvx512);

#else

const ScanEngine avx512Engine = absentEngine("avx512");

#endif
