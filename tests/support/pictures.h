#ifndef VANDOFINDER_TESTS_PICTURES_H
#define VANDOFINDER_TESTS_PICTURES_H

// Pictures for comparing the scan engines with the plain scan: random pictures, pictures with objects
// planted in them, the photo-like and game-like pictures of the benchmarks, the picture a fuzz input
// describes, and a custom signature set with exclusion tests. Shared by tst_engines, the fuzz target
// and the benchmarks.

#include "objectscan.h"
#include "objectsignature.h"
#include "scanengine.h"
// The planting loop is the sample's; only its header-only part is used here, so the suites, the fuzz
// target and the benchmarks that include this need not link the sample library.
#include "../../tools/samplepicture.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>

namespace pictures {

using Random = std::mt19937;

inline int uniform(Random &random, int low, int high) // low..high inclusive
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

inline QRgb rgb(int red, int green, int blue)
{
    return qRgb(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
}

inline void setPixel(QImage &picture, int x, int y, QRgb value)
{
    reinterpret_cast<QRgb *>(picture.scanLine(y))[x] = value;
}

// A colour that the test admits (each channel strictly inside its range), or, with onBound set, one
// that it admits but for one channel, which sits on one of its bounds.
inline QRgb colourFor(const PixelTest &test, Random &random, bool onBound = false)
{
    int channel[3] = {uniform(random, test.redMin + 1, test.redMax - 1),
                      uniform(random, test.greenMin + 1, test.greenMax - 1),
                      uniform(random, test.blueMin + 1, test.blueMax - 1)};
    if (onBound) {
        const int which = uniform(random, 0, 2);
        const int bounds[3][2] = {{test.redMin, test.redMax}, {test.greenMin, test.greenMax},
                                  {test.blueMin, test.blueMax}};
        channel[which] = bounds[which][uniform(random, 0, 1)];
    }
    return rgb(channel[0], channel[1], channel[2]);
}

// Plants the signature at (x, y): every ordinary test gets a colour it admits, unless it is in the
// bit set `skipped` (bit t: leave test t alone), or in `nearMiss` (one channel on a bound).
inline void plant(QImage &picture, const ObjectSignature &signature, int x, int y, Random &random,
                  unsigned skipped = 0, unsigned nearMiss = 0)
{
    Sample::plantSignature(picture, x, y, signature, ~skipped,
                           [&](int t) { return colourFor(signature.tests[t], random, (nearMiss >> t) & 1); });
}

// Random pixels: about half of them uniform, the rest admitted by a random test of the table (or on
// one of its bounds), so that partial and whole matches are common.
inline QImage randomPicture(int width, int height, Random &random,
                            const SignatureSet &set = SignatureSet())
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            QRgb value = rgb(uniform(random, 0, 255), uniform(random, 0, 255), uniform(random, 0, 255));
            const ObjectSignature &signature = set.signatures[uniform(random, 0, set.signatureCount - 1)];
            if (uniform(random, 0, 1) && signature.testCount > 0) {
                const PixelTest &test = signature.tests[uniform(random, 0, signature.testCount - 1)];
                value = colourFor(test, random, uniform(random, 0, 3) == 0);
            }
            setPixel(picture, x, y, value);
        }
    }
    return picture;
}

// Plants every signature of the table `count` times at random positions inside the margin.
inline void plantEverywhere(QImage &picture, int count, Random &random)
{
    const int margin = Signatures::scanMargin;
    if (picture.width() <= 2 * margin || picture.height() <= 2 * margin)
        return;
    for (int n = 0; n < count; ++n) {
        for (const ObjectSignature &signature : Signatures::table) {
            plant(picture, signature, uniform(random, margin, picture.width() - margin - 1),
                  uniform(random, margin, picture.height() - margin - 1), random);
        }
    }
}

// A game-like screen: flat areas and tiles of a few colours, with the objects planted in it.
inline QImage gamePicture(int width, int height, unsigned seed)
{
    Random random(seed);
    QImage picture(width, height, QImage::Format_RGB32);
    const QRgb palette[] = {qRgb(52, 96, 40), qRgb(70, 110, 52), qRgb(120, 100, 70), qRgb(90, 90, 96),
                            qRgb(30, 60, 120), qRgb(200, 190, 160), qRgb(20, 20, 24)};
    const int tile = 32;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned cell = unsigned((x / tile) * 7919 + (y / tile) * 104729) % 7;
            const int shade = ((x ^ y) & 7) - 3;
            const QRgb base = palette[cell];
            setPixel(picture, x, y, rgb(qRed(base) + shade, qGreen(base) + shade, qBlue(base) + shade));
        }
    }
    plantEverywhere(picture, width * height / 20000, random);
    return picture;
}

// A photo-like picture: smooth, noisy gradients through browns, greens and greys, so that many
// pixels come near the table's colours, with the objects planted in it.
inline QImage photoPicture(int width, int height, unsigned seed)
{
    Random random(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            const double wave = std::sin(u * 9.0 + v * 4.0) * 40.0 + std::cos(v * 7.0 - u * 3.0) * 30.0;
            setPixel(picture, x, y,
                     rgb(int(120 + wave + 60 * u + noise(random)), int(100 + wave * 0.8 + 50 * v + noise(random)),
                         int(60 + wave * 0.6 + 40 * (u - v) + noise(random))));
        }
    }
    plantEverywhere(picture, width * height / 20000, random);
    return picture;
}

// Both scans of one picture: the plain one into a fresh buffer, the engine's into a buffer that holds
// other values before, so that a cell the engine's fill leaves out shows. The engine scans with the
// given scanner (its tables and memory left from earlier scans), or once with a scanner of its own.
struct BothScans
{
    BothScans(const QImage &picture, const SignatureSet &set, const QString &engine,
              ObjectScanner *scanner = nullptr)
    {
        fitChannelBuffer(plainChannels, picture.width(), picture.height());
        fitChannelBuffer(engineChannels, picture.width(), picture.height());
        for (int x = 0; x < engineChannels.width(); ++x)
            std::fill_n(engineChannels.column(x), engineChannels.height() * 3, -7);
        plain = scanPicturePlain(picture, plainChannels, set);
        engineHits = scanner ? scanner->scan(picture, engineChannels, set)
                             : ScanEngines::scanWith(engine, picture, engineChannels, set);
    }

    ChannelBuffer plainChannels;
    ChannelBuffer engineChannels;
    HitList plain;
    HitList engineHits;
};

// Which engine that runs here, if any, gives other hits or another channel buffer than the plain
// scan: "the avx512 engine (3 hits, the plain scan 4)", or empty where every engine agrees. With
// scanners (by engine name, kept by the caller), each engine scans with its scanner, so that what it
// keeps carries over from one call to the next, as in a program that scans again and again.
inline QString differingEngine(const QImage &picture, const SignatureSet &set,
                               std::map<QString, ObjectScanner> *scanners = nullptr)
{
    const size_t values = size_t(picture.width()) * size_t(picture.height()) * ChannelBuffer::channelCount;
    for (const QString &engine : ScanEngines::available()) {
        if (engine == QLatin1String("plain"))
            continue;
        ObjectScanner *scanner = scanners ? &scanners->try_emplace(engine, engine).first->second : nullptr;
        const BothScans scans(picture, set, engine, scanner);
        if (!(scans.plain == scans.engineHits)
                || std::memcmp(scans.plainChannels.data(), scans.engineChannels.data(), values * sizeof(qint32)) != 0)
            return QStringLiteral("the %1 engine (%2 hits, the plain scan %3)").arg(engine)
                    .arg(scans.engineHits.size()).arg(scans.plain.size());
    }
    return QString();
}

// A custom set that exercises what the built-in table does not: exclusion tests (also as test 0),
// a signature that needs only some of its tests, one that needs none and one that can never be found.
struct CustomSet
{
    // bounds: redMin, redMax, greenMin, greenMax, blueMin, blueMax, dx, dy, exclude
    const PixelTest vetoed[3] = {{50, 200, 50, 200, -1, 256, 0, 0, false},
                                 {100, 256, -1, 256, -1, 100, 1, 0, false},
                                 {-1, 60, -1, 256, -1, 256, 0, 1, true}};
    const PixelTest vetoFirst[3] = {{200, 256, -1, 256, -1, 256, 0, 0, true},
                                    {-1, 128, -1, 128, -1, 256, -3, -3, false},
                                    {-1, 256, 128, 256, -1, 256, 3, 3, false}};
    const PixelTest anyTwo[4] = {{-1, 128, -1, 256, 60, 256, 0, 0, false},
                                 {128, 256, -1, 256, -1, 256, -2, 2, false},
                                 {-1, 256, -1, 100, -1, 256, 2, -2, true},
                                 {-1, 256, 100, 256, -1, 180, 0, -3, false}};
    const PixelTest onlyVeto[1] = {{-1, 40, -1, 40, -1, 256, 1, 1, true}};
    const PixelTest never[1] = {{-1, 256, -1, 256, -1, 256, 0, 0, false}};
    const ObjectSignature signatures[5] = {
        {"Vetoed", 3, 2, vetoed, QColor(255, 0, 0), Qt::SolidLine},
        {"Veto first", 3, 1, vetoFirst, QColor(255, 0, 0), Qt::SolidLine},
        {"Any two", 4, 2, anyTwo, QColor(255, 0, 0), Qt::DotLine},
        {"Only veto", 1, 0, onlyVeto, QColor(255, 0, 0), Qt::SolidLine},
        {"Never", 1, 2, never, QColor(255, 0, 0), Qt::SolidLine},
    };
    SignatureSet set() const { return SignatureSet{signatures, 5, 3}; }
};

// The picture that a fuzz input describes. Byte 0 and 1 give width and height (1 to 32, plus 64 and
// 32 where bits 2 and 3 of byte 2 are set), bits 0 and 1 of byte 2 pick the set (odd: the custom one)
// and the picture's format. Then 4 bytes a pixel, row by row: a first
// byte below 64 gives the pixel as the next three bytes; otherwise it picks a test of the set, and the
// next three bytes pick each channel from that test's range, bounds included.
struct FuzzCase
{
    QImage picture;
    bool customSet = false;
};

inline FuzzCase fuzzCase(const std::uint8_t *data, std::size_t size)
{
    FuzzCase result;
    if (size < 3)
        return result;
    const int width = data[0] % 32 + 1 + (data[2] & 4 ? 64 : 0);
    const int height = data[1] % 32 + 1 + (data[2] & 8 ? 32 : 0);
    result.customSet = data[2] & 1;
    static const CustomSet custom;
    const SignatureSet set = result.customSet ? custom.set() : SignatureSet();
    const PixelTest *tests[64];
    int testCount = 0;
    for (int k = 0; k < set.signatureCount; ++k)
        for (int t = 0; t < set.signatures[k].testCount; ++t)
            tests[testCount++] = &set.signatures[k].tests[t];

    result.picture = QImage(width, height, QImage::Format_RGB32);
    result.picture.fill(qRgb(255, 255, 255));
    std::size_t at = 3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width && at + 4 <= size; ++x, at += 4) {
            const std::uint8_t *bytes = data + at;
            QRgb value = qRgb(bytes[1], bytes[2], bytes[3]);
            if (bytes[0] >= 64) {
                const PixelTest &test = *tests[bytes[0] % testCount];
                auto pick = [](int min, int max, std::uint8_t byte) {
                    min = std::max(min, 0);
                    max = std::min(max, 255);
                    return min + byte % (max - min + 1);
                };
                value = qRgb(pick(test.redMin, test.redMax, bytes[1]),
                             pick(test.greenMin, test.greenMax, bytes[2]),
                             pick(test.blueMin, test.blueMax, bytes[3]));
            }
            setPixel(result.picture, x, y, value);
        }
    }
    if (data[2] & 2) // the alpha form of the scan
        result.picture = result.picture.convertToFormat(QImage::Format_ARGB32);
    return result;
}

// A flood: rows in pairs of two colours, so that "Herb (hidden)" matches at every position of every
// other pair, a hit at half of all positions (1,036,272 at 1920 x 1080).
inline QImage floodPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        std::fill(line, line + width, y % 4 < 2 ? qRgb(127, 132, 82) : qRgb(97, 45, 95));
    }
    return picture;
}

} // namespace pictures

#endif
