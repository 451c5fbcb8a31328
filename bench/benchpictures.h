#ifndef VANDOFINDER_BENCHPICTURES_H
#define VANDOFINDER_BENCHPICTURES_H

// The benchmarks' pictures: game-like and photo-like (see tests/support/pictures.h), each made once.

#include "support/pictures.h"

#include <map>
#include <tuple>

namespace bench {

enum Kind { Game, Photo };
inline const char *const kindNames[] = {"game", "photo"};
inline const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};

inline const QImage &picture(Kind kind, int width, int height)
{
    static std::map<std::tuple<int, int, int>, QImage> made;
    QImage &image = made[{kind, width, height}];
    if (image.isNull())
        image = kind == Game ? pictures::gamePicture(width, height, 7) : pictures::photoPicture(width, height, 7);
    return image;
}

// "/game/1920x1080": the end of a benchmark's name.
inline std::string suffix(Kind kind, int width, int height)
{
    return std::string("/") + kindNames[kind] + "/" + std::to_string(width) + "x" + std::to_string(height);
}

} // namespace bench

#endif
