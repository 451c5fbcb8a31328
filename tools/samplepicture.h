#ifndef VANDOFINDER_SAMPLEPICTURE_H
#define VANDOFINDER_SAMPLEPICTURE_H

#include "objectscan.h"
#include "objectsignature.h"

#include <QImage>

#include <vector>

// Pictures with known objects for the tests, the benchmarks and the bundled sample: a game-like
// background on which no signature matches, and signatures planted at known places.
namespace Sample {

constexpr int width = 800;
constexpr int height = 600;
constexpr unsigned allTests = ~0u;

// A colour that passes the test: the middle of each of its three ranges, opaque.
QRgb inRangeColor(const PixelTest &test);

// Sets the pixel of every test whose bit is set in testMask (bit t for test t) to its in-range
// colour, so that the signature is found at (x, y) when the mask holds enough of its tests.
void plantSignature(QImage &picture, int x, int y, const ObjectSignature &signature,
                    unsigned testMask = allTests);

// The same with a colour of the caller's per test; colors[t] goes to the pixel of test t.
void plantSignature(QImage &picture, int x, int y, const ObjectSignature &signature,
                    const std::vector<QRgb> &colors);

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
