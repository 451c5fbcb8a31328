/*
 * Finds the same hits as the plain scan but tests each pixel once, through three lookup tables
 * whose 64-bit entries hold one bit per pixel test. The prepare step builds these tables and a
 * short list of gates from the signature set, so it must run before any block is filled. The
 * picture is then taken in vertical blocks: filling one writes the channel values and a mask per
 * pixel into a ring of columns, and the positions whose columns are complete are examined. Inputs
 * outside the limits of the tables go to the plain scan.
 */
#include "fastscan.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstdlib>

namespace {

// Sets bit `bit` of every entry whose value lies strictly between min and max.
void admitRange(std::array<quint64, 256> &bits, int min, int max, int bit)
{
    // Both bounds are exclusive: 130 and 150 admit 131 to 149. The clamp keeps the index inside
    // the 256 entries, and a range with nothing between its bounds sets no bit.
    const int first = std::max(min + 1, 0);
    const int last = std::min(max - 1, 255);
    for (int value = first; value <= last; ++value)
        bits[size_t(value)] |= quint64(1) << bit;
}

// The block fill reads scan lines directly as QRgb values, which is valid only for these
// unpremultiplied 32-bit layouts.
bool inScanForm(const QImage &picture)
{
    return picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
}

} // namespace

bool Scanner::handles(const QImage &picture, const SignatureSet &set)
{
    // The signature count is limited as well because each signature takes one bit of a 64-bit word
    // during the examination.
    if (!inScanForm(picture) || set.scanMargin < 0 || set.signatureCount < 0
            || set.signatureCount > maxTests || (set.signatureCount > 0 && !set.signatures))
        return false;
    int tests = 0;
    for (int k = 0; k < set.signatureCount; ++k) {
        const ObjectSignature &signature = set.signatures[k];
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &test = signature.tests[t];
            // The margin keeps every tested pixel inside the picture, and maxReach keeps the span
            // of columns within the fixed pointer array of examineColumns.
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
    // Bits are only ever added below, so those of the previous set have to be cleared first.
    redBits.fill(0);
    greenBits.fill(0);
    blueBits.fill(0);
    signatureCount = set.signatureCount;
    everywhere = 0;
    // Starting both at 0 keeps the examined position's own column within the span even when all
    // offsets lie to one side.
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
        // Gate tests that look at the same pixel share one gate, so a single mask read answers
        // them all.
        Gate *gate = std::find_if(gates.begin(), gates.begin() + gateCount, [&](const Gate &g) {
            return g.column == maskTest.column && g.dy == maskTest.dy;
        });
        if (gate == gates.begin() + gateCount) {
            *gate = Gate{maskTest.column, maskTest.dy, 0};
            ++gateCount;
        }
        gate->bits |= quint64(1) << maskTest.bit;
    };

    int bit = 0;
    for (int k = 0; k < signatureCount; ++k) {
        const ObjectSignature &signature = set.signatures[k];
        MaskSignature &maskSignature = maskSignatures[size_t(k)];
        maskSignature.firstTest = bit;
        maskSignature.testCount = std::max(signature.testCount, 0);
        maskSignature.requiredHits = signature.requiredHits;
        int ordinaryTests = 0;
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &test = signature.tests[t];
            admitRange(redBits, test.redMin, test.redMax, bit);
            admitRange(greenBits, test.greenMin, test.greenMax, bit);
            admitRange(blueBits, test.blueMin, test.blueMax, bit);
            // Columns are stored relative to the lowest dx, so they index from 0: with a lowest dx
            // of -2, a test at dx 1 gets column 3.
            maskTests[size_t(bit)] = MaskTest{test.dx - lowestDx, test.dy, bit, test.exclude};
            testSignature[size_t(bit)] = k;
            ordinaryTests += test.exclude ? 0 : 1;
            ++bit;
        }

        // With n ordinary tests of which r must pass, one of the first n - r + 1 must pass.
        if (signature.requiredHits <= 0) {
            // A signature that needs no hits can be found where no test passes, so no gate may
            // filter it.
            everywhere |= quint64(1) << k;
        } else if (signature.requiredHits <= ordinaryTests) {
            // With 3 ordinary tests of which 2 must pass, the first 2 become gates: if both fail,
            // only one hit is left to gain. The loop needs no end check, as there are at least
            // gateTests ordinary tests.
            int gateTests = ordinaryTests - signature.requiredHits + 1;
            for (int t = maskSignature.firstTest; gateTests > 0; ++t) {
                if (!maskTests[size_t(t)].exclude) {
                    addToGate(maskTests[size_t(t)]);
                    --gateTests;
                }
            }
        } // else it can never be found and is never evaluated
    }
}

void Scanner::fillBlock(const QImage &picture, ChannelBuffer &channels, int x0, int x1)
{
    const int height = picture.height();
    const int width = x1 - x0;
    // The picture is stored by rows and the buffers by columns, so the column pointers are fetched
    // once and the pixels are then read in memory order.
    qint32 *cellColumns[blockWidth];
    quint64 *maskColumns[blockWidth];
    for (int i = 0; i < width; ++i) {
        cellColumns[i] = channels.column(x0 + i);
        maskColumns[i] = maskColumn(x0 + i);
    }
    for (int scanY = 0; scanY < height; ++scanY) {
        const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(scanY)) + x0;
        const qsizetype cellOffset = qsizetype(scanY) * ChannelBuffer::channelCount;
        for (int i = 0; i < width; ++i) {
            const QRgb lastPixel = line[i];
            const quint32 red = (lastPixel >> 16) & 0xff;
            const quint32 green = (lastPixel >> 8) & 0xff;
            const quint32 blue = lastPixel & 0xff;
            qint32 *cell = cellColumns[i] + cellOffset;
            cell[0] = qint32(red);
            cell[1] = qint32(green);
            cell[2] = qint32(blue);
            // A test's bit survives only if all three channels are within its bounds, which is the
            // whole test for this pixel.
            maskColumns[i][scanY] = redBits[red] & greenBits[green] & blueBits[blue];
        }
    }
}

void Scanner::examineColumns(int fromX, int toX, int height, int margin, HitList &hitList) const
{
    const int columnSpan = highestDx - lowestDx + 1;
    const quint64 *columns[2 * maxReach + 1];
    for (int scanX = fromX; scanX < toX; ++scanX) {
        for (int c = 0; c < columnSpan; ++c)
            columns[c] = maskColumn(scanX + lowestDx + c);
        for (int scanY = margin; scanY < height - margin; ++scanY) {
            quint64 gateBits = 0;
            // Ordinary tests only: exclusion tests have no gate because passing one can never make
            // a hit.
            for (int g = 0; g < gateCount; ++g)
                gateBits |= columns[gates[size_t(g)].column][scanY + gates[size_t(g)].dy] & gates[size_t(g)].bits;
            if (!(gateBits | everywhere))
                continue;

            // The signatures that can still be found here, in table order.
            quint64 candidates = everywhere;
            // Each round clears the lowest set bit. Several passed gates of one signature set the
            // same candidate bit, so it is evaluated once.
            for (; gateBits; gateBits &= gateBits - 1)
                candidates |= quint64(1) << testSignature[size_t(qCountTrailingZeroBits(gateBits))];
            // Taking the lowest bit first gives the hits of one position in table order, as in the
            // plain scan.
            for (; candidates; candidates &= candidates - 1) {
                const int loopK = int(qCountTrailingZeroBits(candidates));
                const MaskSignature &signature = maskSignatures[size_t(loopK)];
                int hits = 0;
                int vetoes = 0;
                // A passed gate proves just one test, so all tests of the signature are counted
                // here, vetoes included.
                for (int loopT = signature.firstTest; loopT < signature.firstTest + signature.testCount;
                     ++loopT) {
                    const MaskTest &test = maskTests[size_t(loopT)];
                    if ((columns[test.column][scanY + test.dy] >> test.bit) & 1) {
                        if (test.exclude)
                            ++vetoes;
                        else
                            ++hits;
                    }
                }
                if (hits >= signature.requiredHits && vetoes == 0)
                    hitList.push_back({scanX, scanY, loopK});
            }
        }
    }
}

HitList Scanner::scan(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    if (!handles(picture, set))
        return scanPicturePlain(picture, channels, set);
    Q_ASSERT(channels.width() == picture.width() && channels.height() == picture.height());

    prepare(set);
    const int width = picture.width();
    const int height = picture.height();
    // After a block ending at x1, the next position is x1 - highestDx and looks back to x1 -
    // highestDx + lowestDx. Those older columns must survive while the next block is filled, hence
    // the extra highestDx - lowestDx columns.
    ringColumns = blockWidth + highestDx - lowestDx;
    ringHeight = height;
    const size_t ringSize = size_t(ringColumns) * size_t(ringHeight);
    // The ring only grows. Old masks in it do no harm, because every column is filled in this scan
    // before it is read.
    if (ring.size() < ringSize)
        ring.resize(ringSize);

    HitList hitList;
    const int margin = set.scanMargin;
    const int lastX = width - margin; // positions are examined while x < lastX
    int nextX = margin;
    for (int x0 = 0; x0 < width; x0 += blockWidth) {
        const int x1 = std::min(x0 + blockWidth, width);
        // With x1 = 100 and a highest dx of 2, positions up to 97 are examined, the last reading
        // column 99. In the last block the margin already covers the reach to the right.
        fillBlock(picture, channels, x0, x1);
        // A position is complete once the columns of all its tests are in.
        const int until = x1 == width ? lastX : std::min(lastX, x1 - highestDx);
        // A narrow block or a picture no wider than its two margins may complete no new position.
        if (until > nextX) {
            examineColumns(nextX, until, height, margin, hitList);
            nextX = until;
        }
    }
    return hitList;
}
