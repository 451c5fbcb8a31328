#include "fastscan.h"

#include <QtAlgorithms>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Byte shuffles (SSSE3) are no part of the x86-64 baseline: used where the processor has them, chosen
// at run time.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VANDOFINDER_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {
constexpr int prefetchRows = 8;
}

#include <algorithm>
#include <cstdlib>

namespace {

// Sets bit `bit` of every entry whose value lies strictly between min and max.
void admitRange(std::array<quint64, 256> &bits, int min, int max, int bit)
{
    const int first = std::max(min + 1, 0);
    const int last = std::min(max - 1, 255);
    for (int value = first; value <= last; ++value)
        bits[size_t(value)] |= quint64(1) << bit;
}

bool inScanForm(const QImage &picture)
{
    return picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
}

} // namespace

#if defined(VANDOFINDER_SSSE3)
bool Scanner::byteShuffles = __builtin_cpu_supports("ssse3");
#else
bool Scanner::byteShuffles = false;
#endif

bool Scanner::wideVectors = WideScanner::available();

bool Scanner::handles(const QImage &picture, const SignatureSet &set)
{
    if (!inScanForm(picture) || set.scanMargin < 0 || set.signatureCount < 0
            || set.signatureCount > maxTests || (set.signatureCount > 0 && !set.signatures))
        return false;
    int tests = 0;
    for (int k = 0; k < set.signatureCount; ++k) {
        const ObjectSignature &signature = set.signatures[k];
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &test = signature.tests[t];
            if (std::abs(test.dx) > set.scanMargin || std::abs(test.dy) > set.scanMargin
                    || std::abs(test.dx) > maxReach)
                return false;
            ++tests;
        }
    }
    return tests <= maxTests;
}

void Scanner::prepare(const SignatureSet &set)
{
    redBits.fill(0);
    greenBits.fill(0);
    blueBits.fill(0);
    signatureCount = set.signatureCount;
    everywhere = 0;
    lowestDx = 0;
    highestDx = 0;
    for (int k = 0; k < signatureCount; ++k) {
        for (int t = 0; t < set.signatures[k].testCount; ++t) {
            lowestDx = std::min(lowestDx, set.signatures[k].tests[t].dx);
            highestDx = std::max(highestDx, set.signatures[k].tests[t].dx);
        }
    }

    gateCount = 0;
    auto addToGate = [this](const MaskTest &maskTest) {
        Gate *gate = std::find_if(gates.begin(), gates.begin() + gateCount, [&](const Gate &g) {
            return g.column == maskTest.column && g.dy == maskTest.dy;
        });
        if (gate == gates.begin() + gateCount) {
            *gate = Gate{maskTest.column, maskTest.dy, 0};
            ++gateCount;
        }
        gate->bits |= quint64(1) << maskTest.bit;
    };

    // Where the set allows, test t of signature k gets bit t * signatureCount + k, so that the
    // passes of all signatures' test t at one offset, shifted down, are a set of signatures.
    int longest = 0;
    for (int k = 0; k < signatureCount; ++k)
        longest = std::max(longest, set.signatures[k].testCount);
    const bool byTestIndex = signatureCount * longest <= maxTests;

    int serial = 0;
    for (int k = 0; k < signatureCount; ++k) {
        const ObjectSignature &signature = set.signatures[k];
        MaskSignature &maskSignature = maskSignatures[size_t(k)];
        maskSignature.firstTest = serial;
        maskSignature.testCount = std::max(signature.testCount, 0);
        maskSignature.requiredHits = signature.requiredHits;
        int ordinaryTests = 0;
        for (int t = 0; t < signature.testCount; ++t, ++serial) {
            const PixelTest &test = signature.tests[t];
            const int bit = byTestIndex ? t * signatureCount + k : serial;
            admitRange(redBits, test.redMin, test.redMax, bit);
            admitRange(greenBits, test.greenMin, test.greenMax, bit);
            admitRange(blueBits, test.blueMin, test.blueMax, bit);
            maskTests[size_t(serial)] = MaskTest{test.dx - lowestDx, test.dy, bit, test.exclude};
            testSignature[size_t(bit)] = k;
            ordinaryTests += test.exclude ? 0 : 1;
        }

        // With n ordinary tests of which r must pass, one of the first n - r + 1 must pass.
        if (signature.requiredHits <= 0) {
            everywhere |= quint64(1) << k;
        } else if (signature.requiredHits <= ordinaryTests) {
            int gateTests = ordinaryTests - signature.requiredHits + 1;
            for (int t = maskSignature.firstTest; gateTests > 0; ++t) {
                if (!maskTests[size_t(t)].exclude) {
                    addToGate(maskTests[size_t(t)]);
                    --gateTests;
                }
            }
        } // else it can never be found and is never evaluated
    }

    // Signatures that need every one of their tests and have no exclusion test are decided for all
    // of them at once, test index by test index (where the bits are laid out so).
    wholeSignatures = 0;
    stageCount = 0;
    int stageGroups = 0;
    if (byTestIndex) {
        for (int k = 0; k < signatureCount; ++k) {
            const ObjectSignature &signature = set.signatures[k];
            const bool anyExclusion = std::any_of(signature.tests, signature.tests + std::max(signature.testCount, 0),
                                                  [](const PixelTest &test) { return test.exclude; });
            if (signature.testCount >= 1 && signature.requiredHits == signature.testCount && !anyExclusion)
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
                if (set.signatures[k].testCount <= t) {
                    stage.without |= quint64(1) << k;
                    continue;
                }
                const MaskTest &test = maskTests[size_t(maskSignatures[size_t(k)].firstTest + t)];
                Gate *group = std::find_if(stageGates.begin() + stage.firstGroup, stageGates.begin() + stageGroups,
                                           [&](const Gate &g) { return g.column == test.column && g.dy == test.dy; });
                if (group == stageGates.begin() + stageGroups) {
                    *group = Gate{test.column, test.dy, 0};
                    ++stageGroups;
                }
                group->bits |= quint64(1) << test.bit;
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

// The cells of the tiles of a block: `tileColumns` columns from `block` on (a multiple of 4), rows 0
// to `tileRows` - 1 (a multiple of 4), column group by column group.
void storeTiles(const uchar *block, qsizetype bytesPerLine, qint32 *const columns[], int tileColumns,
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
#endif

#if defined(VANDOFINDER_SSSE3)
// The same with byte shuffles, where the processor has them: one shuffle makes four cell values.
__attribute__((target("ssse3"))) void storeTilesSsse3(const uchar *block, qsizetype bytesPerLine,
                                                      qint32 *const columns[], int tileColumns,
                                                      int tileRows)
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
#endif

} // namespace

void Scanner::fillBlock(const QImage &picture, ChannelBuffer &channels, int x0, int x1)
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
    auto storeCell = [&](QRgb lastPixel, int i, int y) {
        qint32 *cell = cellColumns[i] + qsizetype(y) * ChannelBuffer::channelCount;
        cell[0] = qint32((lastPixel >> 16) & 0xff);
        cell[1] = qint32((lastPixel >> 8) & 0xff);
        cell[2] = qint32(lastPixel & 0xff);
    };

    // Whole 4 x 4 tiles of cells go in with vector stores, column group by column group (the block's
    // rows stay in cache meanwhile); the rest one by one.
#if defined(__SSE2__)
    const int tileColumns = width & ~3;
    const int tileRows = height & ~3;
#else
    const int tileColumns = 0;
    const int tileRows = 0;
#endif
    const quint64 *const redGreen = redGreenBits.data();
    for (int scanY = 0; scanY < height; ++scanY) {
        const QRgb *row = line(scanY);
#if defined(__SSE2__)
        // The block's part of a row is one or two cache lines, a whole picture line apart from the
        // last: fetched some rows ahead.
        if (scanY + prefetchRows < height) {
            const char *ahead = reinterpret_cast<const char *>(line(scanY + prefetchRows));
            _mm_prefetch(ahead, _MM_HINT_T0);
            _mm_prefetch(ahead + (width * 4 - 1), _MM_HINT_T0);
        }
#endif
        auto storeMask = [&](QRgb lastPixel, int i) {
            maskColumns[i][scanY] = redGreen[(lastPixel >> 8) & 0xffff] & blueBits[lastPixel & 0xff];
        };
        const int firstCell = scanY < tileRows ? tileColumns : 0;
        for (int i = 0; i < firstCell; ++i)
            storeMask(row[i], i);
        for (int i = firstCell; i < width; ++i) {
            storeMask(row[i], i);
            storeCell(row[i], i, scanY);
        }
    }
#if defined(__SSE2__)
    const uchar *const blockBits = bits + qsizetype(x0) * 4;
#if defined(VANDOFINDER_SSSE3)
    if (byteShuffles) {
        storeTilesSsse3(blockBits, bytesPerLine, cellColumns, tileColumns, tileRows);
        return;
    }
#endif
    storeTiles(blockBits, bytesPerLine, cellColumns, tileColumns, tileRows);
#endif
}

void Scanner::examinePosition(const quint64 *const columns[], int scanX, int scanY, quint64 gateBits,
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

template<int GateCount>
void Scanner::examineColumn(const quint64 *const columns[], int scanX, int firstY, int endY,
                            HitList &hitList) const
{
    const int gateCount = GateCount > 0 ? GateCount : this->gateCount;
    const quint64 *sources[maxOffsets];
    quint64 bits[maxOffsets];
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

    // Eight rows at a time are passed over where no gate opens, as at most positions.
    auto anyGate = [&](int y) {
#if defined(__SSE2__)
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
#else
        quint64 any = 0;
        for (int j = 0; j < 8; ++j)
            any |= gateAt(y + j);
        return any != 0;
#endif
    };
    int scanY = firstY;
    if (!everywhere) {
        for (; scanY + 8 <= endY; scanY += 8) {
            if (!anyGate(scanY))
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

void Scanner::examineColumns(int fromX, int toX, int height, int margin, HitList &hitList) const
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

HitList Scanner::scan(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    if (!handles(picture, set))
        return scanPicturePlain(picture, channels, set);
    Q_ASSERT(channels.width() == picture.width() && channels.height() == picture.height());
    if (wideVectors && WideScanner::handles(set)) {
        if (!wide)
            wide = std::make_unique<WideScanner>();
        return wide->scan(picture, channels, set);
    }

    prepare(set);
    const int width = picture.width();
    const int height = picture.height();
    ringColumns = blockWidth + highestDx - lowestDx;
    ringHeight = height;
    const size_t ringSize = size_t(ringColumns) * size_t(ringHeight);
    if (ring.size() < ringSize)
        ring.resize(ringSize);

    HitList hitList;
    const int margin = set.scanMargin;
    const int lastX = width - margin; // positions are examined while x < lastX
    int nextX = margin;
    for (int x0 = 0; x0 < width; x0 += blockWidth) {
        const int x1 = std::min(x0 + blockWidth, width);
        fillBlock(picture, channels, x0, x1);
        // A position is complete once the columns of all its tests are in.
        const int until = x1 == width ? lastX : std::min(lastX, x1 - highestDx);
        if (until > nextX) {
            examineColumns(nextX, until, height, margin, hitList);
            nextX = until;
        }
    }
#if defined(__SSE2__)
    _mm_sfence(); // the streamed cells are in place before anyone reads the buffer
#endif
    return hitList;
}
