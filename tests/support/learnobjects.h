#ifndef VANDOFINDER_TESTS_LEARNOBJECTS_H
#define VANDOFINDER_TESTS_LEARNOBJECTS_H

// Objects to learn: a square of random colours, planted on a picture as it is or with its colours
// moved, and pictures on which an object's colours are everywhere. Shared by the learner's suites.

#include "objectscan.h"
#include "signaturestore.h"
#include "support/pictures.h"

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <vector>

namespace learnobjects {

// size x size colours, row by row.
struct Object
{
    int size = 5;
    std::vector<QRgb> pixels;

    QRgb at(int dx, int dy) const { return pixels[size_t((dy + size / 2) * size + dx + size / 2)]; }
};

inline Object randomObject(int size, pictures::Random &random)
{
    Object object;
    object.size = size;
    for (int k = 0; k < size * size; ++k) {
        object.pixels.push_back(pictures::rgb(pictures::uniform(random, 0, 255), pictures::uniform(random, 0, 255),
                                              pictures::uniform(random, 0, 255)));
    }
    return object;
}

// An object of only two colours, in a random pattern.
inline Object twoColourObject(int size, QRgb one, QRgb other, pictures::Random &random)
{
    Object object;
    object.size = size;
    for (int k = 0; k < size * size; ++k)
        object.pixels.push_back(pictures::uniform(random, 0, 1) ? one : other);
    return object;
}

// Plants the object centred at (x, y); every channel of every pixel moved by a value from
// -shift to +shift (random), or by exactly `exact` where that is not 0.
inline void plant(QImage &picture, const Object &object, int x, int y, pictures::Random &random,
                  int shift = 0, int exact = 0)
{
    const int half = object.size / 2;
    for (int dy = -half; dy <= half; ++dy) {
        for (int dx = -half; dx <= half; ++dx) {
            const QRgb value = object.at(dx, dy);
            auto moved = [&](int v) {
                return v + (exact != 0 ? exact : pictures::uniform(random, -shift, shift));
            };
            pictures::setPixel(picture, x + dx, y + dy,
                               pictures::rgb(moved(qRed(value)), moved(qGreen(value)), moved(qBlue(value))));
        }
    }
}

// A picture of random pixels, each one of the two colours.
inline QImage twoColourPicture(int width, int height, QRgb one, QRgb other, pictures::Random &random)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pictures::setPixel(picture, x, y, pictures::uniform(random, 0, 1) ? one : other);
    }
    return picture;
}

inline std::vector<QPoint> sorted(std::vector<QPoint> points)
{
    std::sort(points.begin(), points.end(), [](const QPoint &a, const QPoint &b) {
        return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
    });
    return points;
}

// Where the set finds something on the picture, sorted.
inline std::vector<QPoint> hitsOf(const QImage &picture, const SignatureStore &store)
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    std::vector<QPoint> points;
    for (const ScanHit &hit : scanPicture(picture, channels, store.set()))
        points.emplace_back(hit.x, hit.y);
    return sorted(points);
}

} // namespace learnobjects

#endif
