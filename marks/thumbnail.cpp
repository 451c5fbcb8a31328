#include "thumbnail.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// The tiles' length along one side, in thumbnail pixels: where a whole number of picture pixels maps
// onto a whole number of thumbnail pixels within a short run (1920 onto 640: 3 onto 1; 1280 onto
// 600: 32 onto 15), a multiple of that run of at least 32, so that every tile is scaled by exactly
// the ratio of the whole; otherwise 64.
int tileLength(int pictureLength, int thumbnailLength)
{
    const int run = thumbnailLength / std::gcd(pictureLength, thumbnailLength);
    return run <= 128 ? run * ((32 + run - 1) / run) : 64;
}

// Where the tiles begin in the picture: thumbnail position i * length comes from picture position
// i * length * pictureLength / thumbnailLength, rounded; the picture's length closes the list.
std::vector<int> tileStarts(int pictureLength, int thumbnailLength, int length)
{
    std::vector<int> starts;
    for (int at = 0; at < thumbnailLength; at += length)
        starts.push_back(int((qint64(at) * pictureLength + thumbnailLength / 2) / thumbnailLength));
    starts.push_back(pictureLength);
    return starts;
}

// The tiles whose picture range [starts[i], starts[i + 1]) meets [first, last].
std::pair<int, int> tileRange(const std::vector<int> &starts, int first, int last)
{
    const auto begin = std::upper_bound(starts.begin(), starts.end(), first) - 1;
    const auto end = std::upper_bound(starts.begin(), starts.end(), last) - 1;
    return {int(begin - starts.begin()), int(end - starts.begin())};
}

} // namespace

void Thumbnail::make(const QImage &picture, QSize fit, qreal devicePixelRatio)
{
    pictureSize = picture.size();
    fitSize = fit;
    ratio = devicePixelRatio;
    anyTouched = false;
    const QSize size = picture.size().scaled(fit, Qt::KeepAspectRatio);
    tiled = !picture.isNull() && !size.isEmpty() && size.width() < picture.width()
            && size.height() < picture.height() && picture.depth() >= 8;
    if (!tiled) {
        scaled = picture.isNull() || size.isEmpty()
                ? QImage()
                : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        return;
    }
    tileWidth = tileLength(picture.width(), size.width());
    tileHeight = tileLength(picture.height(), size.height());
    columnStarts = tileStarts(picture.width(), size.width(), tileWidth);
    rowStarts = tileStarts(picture.height(), size.height(), tileHeight);
    const int columns = int(columnStarts.size()) - 1;
    const int rows = int(rowStarts.size()) - 1;
    touched.assign(size_t(columns) * size_t(rows), false);
    touchedCount = 0;
    thumbnailSize = size;
    // Where both sides shrink by whole numbers, the tiles have exactly the pixels of one smooth scale
    // of the whole, which Qt spreads over several threads.
    wholeNumbers = picture.width() % size.width() == 0 && picture.height() % size.height() == 0;
    if (wholeNumbers) {
        scaled = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        return;
    }
    scaled = QImage(); // made by the first tile, in the smooth scale's format
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            scaleTile(picture, column, row);
        }
    }
}

bool Thumbnail::madeFor(QSize size, QSize fit, qreal devicePixelRatio) const
{
    return size == pictureSize && fit == fitSize && devicePixelRatio == ratio;
}

void Thumbnail::touch(const QRect &area)
{
    const QRect part = area & QRect(QPoint(0, 0), pictureSize);
    if (part.isEmpty())
        return;
    anyTouched = true;
    if (!tiled)
        return;
    const auto [firstColumn, lastColumn] = tileRange(columnStarts, part.left(), part.right());
    const auto [firstRow, lastRow] = tileRange(rowStarts, part.top(), part.bottom());
    const size_t columns = columnStarts.size() - 1;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const size_t tile = size_t(row) * columns + size_t(column);
            touchedCount += touched[tile] ? 0 : 1;
            touched[tile] = true;
        }
    }
}

void Thumbnail::update(const QImage &picture)
{
    if (picture.size() != pictureSize || !tiled) {
        if (anyTouched || picture.size() != pictureSize)
            make(picture, fitSize, ratio);
        return;
    }
    if (!anyTouched)
        return;
    if (wholeNumbers && touchedCount * 4 > touched.size()) {
        make(picture, fitSize, ratio); // most of it: one scale of the whole, the same pixels
        return;
    }
    const int columns = int(columnStarts.size()) - 1;
    for (size_t tile = 0; tile < touched.size(); ++tile) {
        if (touched[tile])
            scaleTile(picture, int(tile % size_t(columns)), int(tile / size_t(columns)));
    }
    std::fill(touched.begin(), touched.end(), false);
    touchedCount = 0;
    anyTouched = false;
}

void Thumbnail::scaleTile(const QImage &picture, int column, int row)
{
    const QRect source(QPoint(columnStarts[size_t(column)], rowStarts[size_t(row)]),
                       QPoint(columnStarts[size_t(column) + 1] - 1, rowStarts[size_t(row) + 1] - 1));
    const QRect target(column * tileWidth, row * tileHeight,
                       std::min(tileWidth, thumbnailSize.width() - column * tileWidth),
                       std::min(tileHeight, thumbnailSize.height() - row * tileHeight));
    // The tile's part of the picture, read in place.
    const int bytesPerPixel = picture.depth() / 8;
    const QImage part(picture.constScanLine(source.top()) + source.left() * bytesPerPixel, source.width(),
                      source.height(), picture.bytesPerLine(), picture.format());
    QImage tile = part.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        scaled = QImage(thumbnailSize, tile.format()); // RGB32 or premultiplied ARGB32, by the picture's
        scaled.setDevicePixelRatio(ratio);
    }
    if (tile.format() != scaled.format())
        tile = std::move(tile).convertToFormat(scaled.format());
    const int lineBytes = target.width() * scaled.depth() / 8;
    for (int y = 0; y < target.height(); ++y)
        std::memcpy(scaled.scanLine(target.top() + y) + target.left() * scaled.depth() / 8,
                    tile.constScanLine(y), size_t(lineBytes));
}
