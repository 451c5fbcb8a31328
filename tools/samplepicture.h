#ifndef VANDOFINDER_SAMPLEPICTURE_H
#define VANDOFINDER_SAMPLEPICTURE_H

#include "objectscan.h"
#include "objectsignature.h"

#include <QImage>

// Pictures with known objects for the tests, the benchmarks and the bundled sample: a game-like
// background on which no signature matches, and signatures planted at known places.
namespace Sample {

constexpr int width = 800;
constexpr int height = 600;
constexpr unsigned allTests = ~0u;

// A colour that passes the test: the middle of each of its three ranges, opaque.
QRgb inRangeColor(const PixelTest &test);

// Plants the signature at (x, y): sets the pixel of each of its ordinary tests whose bit is set in
// testMask (bit t for test t) to colorOf(t), in test order, so that the signature is found at
// (x, y) when the mask holds enough of its tests. Exclusion tests are left alone. The one planting
// loop of the sample, the tests and the benchmarks (header-only, so that a user needs no library).
template <typename ColorOf>
void plantSignature(QImage &picture, int x, int y, const ObjectSignature &signature, unsigned testMask,
                    ColorOf colorOf)
{
    for (int t = 0; t < signature.testCount; ++t) {
        const PixelTest &test = signature.tests[t];
        if (!test.exclude && (testMask >> t) & 1u)
            picture.setPixel(x + test.dx, y + test.dy, colorOf(t));
    }
}

// The same with each test's in-range colour.
void plantSignature(QImage &picture, int x, int y, const ObjectSignature &signature,
                    unsigned testMask = allTests);

// Grass, paths, a pond and its sandy shore in tiles with a mild texture, the same for every call.
// No pixel of it passes any test of the built-in table. RGB32.
QImage drawBackground(int width = Sample::width, int height = Sample::height);

struct SamplePicture
{
    QImage picture;
    HitList planted; // in scan order, which is the order in which the scan reports them
};

// The bundled sample: the background with each of the twelve built-in signatures planted once and
// "Herbs" twice more, so that each pair of its tests is found.
SamplePicture makeSamplePicture();

} // namespace Sample

#endif
