#ifndef VANDOFINDER_THUMBNAIL_H
#define VANDOFINDER_THUMBNAIL_H

#include <QImage>
#include <QRect>
#include <QSize>

#include <vector>

// The picture as the window's label shows it: smooth-scaled to the largest size that fits, keeping
// its proportions (what QImage::scaled gives with Qt::KeepAspectRatio and Qt::SmoothTransformation).
//
// A picture that shrinks is scaled in tiles of 32 to 128 thumbnail pixels a side, each from the part
// of the picture it shows, so that after circles are painted on the picture only the tiles they
// touched are scaled again: the thumbnail then has exactly the pixels of one made anew from the
// marked picture. Where a short run of picture pixels maps onto a whole number of thumbnail pixels
// (1920 x 1080 or 3840 x 2160 onto 640 x 360, 1600 x 1200 onto 1280 x 960), the tiles are multiples
// of that run and give the pixels of one smooth scale of the whole, exactly where the ratio is a whole
// number; otherwise a tile's own ratio differs from the whole one by less than a thumbnail pixel over
// its 64. Where the tiles equal one scale of the whole (whole-number ratios), a thumbnail made anew,
// or one whose tiles are touched for the most part, is scaled in one piece (Qt uses several threads
// for it). A picture that grows (smaller than the fit on either side) is scaled whole every time.
class Thumbnail
{
public:
    // Scales the whole picture to fit into `fit` (device pixels); the thumbnail carries the device
    // pixel ratio given, so that it is shown at fit / ratio without being scaled again.
    void make(const QImage &picture, QSize fit, qreal devicePixelRatio);

    // Whether the thumbnail was made from a picture of this size, for this fit and ratio.
    bool madeFor(QSize pictureSize, QSize fit, qreal devicePixelRatio) const;

    // Notes that this area of the picture (picture pixels) has changed.
    void touch(const QRect &area);

    // Scales again, from the picture as it is now (the same size as the one it was made from),
    // the tiles that touched areas reach.
    void update(const QImage &picture);

    const QImage &image() const { return scaled; }

private:
    void scaleTile(const QImage &picture, int column, int row);

    QImage scaled;
    QSize pictureSize;
    QSize fitSize;
    QSize thumbnailSize;
    int tileWidth = 0;
    int tileHeight = 0;
    qreal ratio = 1;
    bool tiled = false;
    bool anyTouched = false;
    bool wholeNumbers = false; // both sides shrink by a whole number: the tiles equal one scale
    size_t touchedCount = 0;
    std::vector<int> columnStarts; // picture x where each tile column begins, and the width at the end
    std::vector<int> rowStarts;
    std::vector<bool> touched;     // row-major, per tile
};

#endif
