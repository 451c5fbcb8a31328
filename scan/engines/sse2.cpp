// The SSE2 and SSSE3 engines: the block scan with vector stores for the cells, vector gate checks and
// prefetches. SSE2 is part of every x86-64 processor; the SSSE3 engine's byte shuffles are not, so
// they are compiled for it function by function and the engine runs only where the processor has
// them.

#include "blockscan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VANDOFINDER_SSSE3 1
#include <tmmintrin.h>
#endif
#endif

namespace {

#if defined(__SSE2__)

// Four pixels of one column (rows y to y + 3, 0xAARRGGBB) as the twelve values of their cells: red,
// green, blue of each in turn.
inline void storeCells(__m128i pixels, qint32 *cells)
{
    const __m128i zero = _mm_setzero_si128();
    // Bytes to words: b g r a of each pixel, then reordered to r g b a.
    __m128i low = _mm_unpacklo_epi8(pixels, zero);
    __m128i high = _mm_unpackhi_epi8(pixels, zero);
    low = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    high = _mm_shufflehi_epi16(_mm_shufflelo_epi16(high, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    // Words to one r g b a vector of dwords per pixel, then the alpha lanes squeezed out.
    const __m128 d0 = _mm_castsi128_ps(_mm_unpacklo_epi16(low, zero));
    const __m128 d1 = _mm_castsi128_ps(_mm_unpackhi_epi16(low, zero));
    const __m128 d2 = _mm_castsi128_ps(_mm_unpacklo_epi16(high, zero));
    const __m128 d3 = _mm_castsi128_ps(_mm_unpackhi_epi16(high, zero));
    const __m128 t0 = _mm_shuffle_ps(d0, d1, _MM_SHUFFLE(0, 0, 2, 2));
    const __m128 t2 = _mm_shuffle_ps(d2, d3, _MM_SHUFFLE(0, 0, 2, 2));
    float *out = reinterpret_cast<float *>(cells);
    _mm_storeu_ps(out, _mm_shuffle_ps(d0, t0, _MM_SHUFFLE(2, 0, 1, 0)));     // r0 g0 b0 r1
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(d1, d2, _MM_SHUFFLE(1, 0, 2, 1))); // g1 b1 r2 g2
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(t2, d3, _MM_SHUFFLE(2, 1, 2, 0))); // b2 r3 g3 b3
}

// A tile of 4 x 4 pixels, read from four rows, into the cells of four columns from row y on.
inline void storeTile(const QRgb *const rows[4], qint32 *const columns[], qsizetype cellOffset)
{
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[0]));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[1]));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2]));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[3]));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    storeCells(_mm_unpacklo_epi64(t0, t1), columns[0] + cellOffset);
    storeCells(_mm_unpackhi_epi64(t0, t1), columns[1] + cellOffset);
    storeCells(_mm_unpacklo_epi64(t2, t3), columns[2] + cellOffset);
    storeCells(_mm_unpackhi_epi64(t2, t3), columns[3] + cellOffset);
}

// What the two engines share: the gate checks, the prefetches and the fence after the streamed cells.
struct VectorKernels
{
    static constexpr bool tiles = true;

    static void prefetch(const void *address) { _mm_prefetch(static_cast<const char *>(address), _MM_HINT_T0); }

    static bool anyGate(const quint64 *const sources[], const quint64 bits[], int gateCount, int y)
    {
        __m128i any = _mm_setzero_si128();
        for (int g = 0; g < gateCount; ++g) {
            const __m128i gateBits = _mm_set1_epi64x(qint64(bits[g]));
            for (int j = 0; j < 8; j += 2) {
                const __m128i masks = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sources[g] + y + j));
                any = _mm_or_si128(any, _mm_and_si128(masks, gateBits));
            }
        }
        any = _mm_or_si128(any, _mm_unpackhi_epi64(any, any));
        return quint64(_mm_cvtsi128_si64(any)) != 0;
    }

    static void finish() { _mm_sfence(); } // the streamed cells are in place before anyone reads the buffer
};

struct Sse2Kernels : VectorKernels
{
    // The cells of the tiles of a block: `tileColumns` columns from `block` on (a multiple of 4),
    // rows 0 to `tileRows` - 1 (a multiple of 4), column group by column group.
    static void storeTiles(const uchar *block, qsizetype bytesPerLine, qint32 *const columns[], int tileColumns,
                           int tileRows)
    {
        for (int i = 0; i < tileColumns; i += 4) {
            for (int y = 0; y < tileRows; y += 4) {
                const uchar *tile = block + y * bytesPerLine + i * 4;
                const QRgb *const rows[4] = {reinterpret_cast<const QRgb *>(tile),
                                             reinterpret_cast<const QRgb *>(tile + bytesPerLine),
                                             reinterpret_cast<const QRgb *>(tile + 2 * bytesPerLine),
                                             reinterpret_cast<const QRgb *>(tile + 3 * bytesPerLine)};
                storeTile(rows, columns + i, qsizetype(y) * ChannelBuffer::channelCount);
            }
        }
    }
};

bool runsSse2()
{
    return true;
}

#endif

#if defined(VANDOFINDER_SSSE3)

// The same with byte shuffles: one shuffle makes four cell values.
__attribute__((target("ssse3"))) void storeTilesSsse3(const uchar *block, qsizetype bytesPerLine,
                                                      qint32 *const columns[], int tileColumns, int tileRows)
{
    // Pixel j of a column vector has b, g, r, a at bytes 4j to 4j + 3; -1 gives a zero byte.
    const __m128i first = _mm_setr_epi8(2, -1, -1, -1, 1, -1, -1, -1, 0, -1, -1, -1, 6, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(5, -1, -1, -1, 4, -1, -1, -1, 10, -1, -1, -1, 9, -1, -1, -1);
    const __m128i third = _mm_setr_epi8(8, -1, -1, -1, 14, -1, -1, -1, 13, -1, -1, -1, 12, -1, -1, -1);
    for (int i = 0; i < tileColumns; i += 4) {
        const bool aligned = ((quintptr(columns[i]) | quintptr(columns[i + 1]) | quintptr(columns[i + 2])
                               | quintptr(columns[i + 3])) & 15) == 0;
        for (int y = 0; y < tileRows; y += 4) {
            const uchar *tile = block + y * bytesPerLine + i * 4;
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tile));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tile + bytesPerLine));
            const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tile + 2 * bytesPerLine));
            const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tile + 3 * bytesPerLine));
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
            const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
            const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
            const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
            const __m128i column[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                       _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
            const qsizetype cellOffset = qsizetype(y) * ChannelBuffer::channelCount;
            for (int c = 0; c < 4; ++c) {
                __m128i *cells = reinterpret_cast<__m128i *>(columns[i + c] + cellOffset);
                if (aligned) {
                    _mm_stream_si128(cells, _mm_shuffle_epi8(column[c], first));
                    _mm_stream_si128(cells + 1, _mm_shuffle_epi8(column[c], second));
                    _mm_stream_si128(cells + 2, _mm_shuffle_epi8(column[c], third));
                } else {
                    _mm_storeu_si128(cells, _mm_shuffle_epi8(column[c], first));
                    _mm_storeu_si128(cells + 1, _mm_shuffle_epi8(column[c], second));
                    _mm_storeu_si128(cells + 2, _mm_shuffle_epi8(column[c], third));
                }
            }
        }
    }
}

struct Ssse3Kernels : VectorKernels
{
    static void storeTiles(const uchar *block, qsizetype bytesPerLine, qint32 *const columns[], int tileColumns,
                           int tileRows)
    {
        storeTilesSsse3(block, bytesPerLine, columns, tileColumns, tileRows);
    }
};

bool runsSsse3()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

#endif

} // namespace

#if defined(__SSE2__)
const ScanEngine sse2Engine = engineWith<BlockScan<Sse2Kernels>>("sse2", runsSse2, BlockScan<Sse2Kernels>::takes);
#else
const ScanEngine sse2Engine = absentEngine("sse2");
#endif
#if defined(VANDOFINDER_SSSE3)
const ScanEngine ssse3Engine =
        engineWith<BlockScan<Ssse3Kernels>>("ssse3", runsSsse3, BlockScan<Ssse3Kernels>::takes);
#else
const ScanEngine ssse3Engine = absentEngine("ssse3");
#endif
