#include "samplepicture.h"

#include <QtGlobal>

#include <algorithm>
#include <tuple>
#include <vector>

namespace Sample {

namespace {

int middle(int low, int high)
{
    return low + (high - low) / 2;
}

// A small deterministic hash, so that the texture is the same on every machine and every run.
quint32 mix(quint32 value)
{
    value ^= value >> 16;
    value *= 0x7feb352du;
    value ^= value >> 15;
    value *= 0x846ca68bu;
    value ^= value >> 16;
    return value;
}

int noise(int x, int y, int salt, int amplitude)
{
    const quint32 hash = mix(quint32(x) * 0x9e3779b1u ^ mix(quint32(y) + quint32(salt) * 0x85ebca6bu));
    return int(hash % quint32(2 * amplitude + 1)) - amplitude;
}

struct Ground
{
    int red;
    int green;
    int blue;
};

// Base colours: every one of them, moved by up to 10 in each channel, passes no test of the table.
constexpr Ground lightGrass{76, 140, 52};
constexpr Ground darkGrass{60, 122, 44};
constexpr Ground path{186, 160, 118};
constexpr Ground shore{224, 200, 150};
constexpr Ground water{48, 104, 190};

constexpr int tileSize = 20;

Ground groundAt(int x, int y)
{
    // A pond in the upper right, with a sandy shore.
    const double px = (x - 620) / 130.0;
    const double py = (y - 150) / 90.0;
    const double pond = px * px + py * py;
    if (pond < 1.0)
        return water;
    if (pond < 1.35)
        return shore;
    // Two paths that cross.
    if ((y >= 260 && y < 300) || (x >= 380 && x < 416))
        return path;
    const int tileX = x / tileSize;
    const int tileY = y / tileSize;
    return (mix(quint32(tileX) * 31u + quint32(tileY) * 977u) & 3u) == 0 ? darkGrass : lightGrass;
}

int channel(int value, int shade, int grain)
{
    return qBound(0, value + shade + grain, 255);
}

} // namespace

QRgb inRangeColor(const PixelTest &test)
{
    return qRgb(middle(test.redMin, test.redMax), middle(test.greenMin, test.greenMax),
                middle(test.blueMin, test.blueMax));
}

void plantSignature(QImage &picture, int x, int y, const ObjectSignature &signature,
                    unsigned testMask)
{
    plantSignature(picture, x, y, signature, testMask,
                   [&signature](int t) { return inRangeColor(signature.tests[t]); });
}

QImage drawBackground(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Ground ground = groundAt(x, y);
            // Tiles differ a little in shade; a fine grain, the same in all three channels, gives
            // them texture.
            const int shade = noise(x / tileSize, y / tileSize, 1, 4);
            const int grain = noise(x / 2, y / 2, 2, 3);
            line[x] = qRgb(channel(ground.red, shade, grain), channel(ground.green, shade, grain),
                           channel(ground.blue, shade, grain));
        }
    }
    return picture;
}

SamplePicture makeSamplePicture()
{
    SamplePicture sample{drawBackground(), {}};
    struct Plant
    {
        int signature;
        unsigned testMask;
    };
    // Every signature once with all its tests, then "Herbs" with tests 0 and 2, and 1 and 2.
    std::vector<Plant> plants;
    for (int k = 0; k < Signatures::signatureCount; ++k)
        plants.push_back({k, allTests});
    plants.push_back({2, 0b101u});
    plants.push_back({2, 0b110u});

    for (size_t i = 0; i < plants.size(); ++i) {
        const int x = 70 + int(i % 5) * 150;
        const int y = 90 + int(i / 5) * 180;
        plantSignature(sample.picture, x, y, Signatures::table[plants[i].signature],
                       plants[i].testMask);
        sample.planted.push_back({x, y, plants[i].signature});
    }
    std::sort(sample.planted.begin(), sample.planted.end(), [](const ScanHit &a, const ScanHit &b) {
        return std::tie(a.x, a.y, a.signature) < std::tie(b.x, b.y, b.signature);
    });
    return sample;
}

} // namespace Sample
