#ifndef VANDOFINDER_OBJECTSIGNATURE_H
#define VANDOFINDER_OBJECTSIGNATURE_H

#include <QColor>

// One pixel test of a signature: the pixel at (x + dx, y + dy) passes when each of its channels
// lies strictly between the two bounds.
struct PixelTest
{
    int redMin = 0;
    int redMax = 0;
    int greenMin = 0;
    int greenMax = 0;
    int blueMin = 0;
    int blueMax = 0;
    int dx = 0;
    int dy = 0;
    bool exclude = false;

    // Whether a pixel of these channel values passes: each strictly between its bounds.
    constexpr bool admits(int red, int green, int blue) const
    {
        return redMin < red && red < redMax && greenMin < green && green < greenMax && blueMin < blue
                && blue < blueMax;
    }
};

// One kind of object: its tests, how many ordinary tests must pass, and how a hit is marked.
struct ObjectSignature
{
    const char *name = nullptr;
    int testCount = 0;
    int requiredHits = 0;
    const PixelTest *tests = nullptr;
    QColor markColor;
    int markStyle = Qt::SolidLine;
};

namespace Signatures {

// The border that the scan leaves out; every test offset lies within it.
constexpr int scanMargin = 3;
constexpr int signatureCount = 12;
constexpr int testTotal = 37;

// The built-in table, in scan order. Its tests are constant data that live for the whole run.
extern const ObjectSignature table[signatureCount];

} // namespace Signatures

#endif
