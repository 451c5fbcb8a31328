#ifndef VANDOFINDER_GAMESCENE_H
#define VANDOFINDER_GAMESCENE_H

// Game screens made of real game art at run time: hex terrain (grass, dirt, roads, hills, villages)
// from Debian's wesnoth-1.16-data, hundreds of units and items scattered over it, and copies of one
// object at random places that do not overlap; the whole scene scaled by a zoom with smooth
// filtering, as a browser zooms a game, so that the copies land at different sub-pixel phases.
// Shared by the learner's suites and learnbench. Nothing of the art is kept in the source tree.

#include <QImage>
#include <QPoint>
#include <QString>

#include <vector>

namespace gamescene {

// The art's images folder: $VANDOFINDER_GAME_ART, or where wesnoth-1.16-data puts it.
QString defaultArtFolder();

struct Sprite
{
    QImage image; // ARGB32_Premultiplied, cut to its opaque pixels
    QString name;
};

// The art, read once: terrain tiles, the sprites to scatter, and the objects to find.
class GameArt
{
public:
    explicit GameArt(const QString &folder = defaultArtFolder());

    bool isAvailable() const { return problemText.isEmpty(); }
    // Why the art cannot be used (for a skipped test), or empty.
    QString problem() const { return problemText; }

    // A small map resource (a heap of gold coins, 35 x 32 pixels).
    const Sprite &resource() const { return resourceSprite; }
    // A unit with its side's flag beside it (a spearman, 30 x 42 pixels with the flag).
    const Sprite &unitWithFlag() const { return unitSprite; }

    // Any other sprite of the art as the object to find: the file, absolute or in the art's folder,
    // cut to its pixels in the side's colour; from then on it is no longer scattered. A null image
    // where the file cannot be read.
    Sprite objectFrom(const QString &file);

    const std::vector<QImage> &tiles() const { return terrain; }
    const std::vector<Sprite> &scattered() const { return others; }

private:
    QString problemText;
    QString folder;
    std::vector<QImage> terrain;
    std::vector<Sprite> others; // units and items, never the objects to find
    Sprite resourceSprite;
    Sprite unitSprite;
};

struct Scene
{
    QImage image;                // Format_RGB32, the zoomed screen
    std::vector<QPoint> copies;  // the centres of the object's copies on it, in its pixels
    QSize objectSize;            // the object's size on it (zoomed)
};

// A width x height screen (after the zoom): the scene drawn at width / zoom x height / zoom, with
// `copies` copies of the object (none for a screen to avoid), then scaled. Different seeds give
// different terrain, scattered sprites and places.
Scene makeScene(const GameArt &art, const Sprite &object, int copies, double zoom, unsigned seed,
                int width = 1920, int height = 1080);

// How a learned signature does on a scene: copies with a hit within `near` pixels (in x and y) of
// their centre, and false hits, farther than the object's size from every copy.
struct Tally
{
    int found = 0;
    int copies = 0;
    int falseHits = 0;
};
Tally tally(const Scene &scene, const std::vector<QPoint> &hits);

} // namespace gamescene

#endif
