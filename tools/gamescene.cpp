/*
 * Builds synthetic game screens out of installed game art and scores a search for an object in
 * them against the places where its copies were really drawn. The GameArt constructor reads
 * terrain tiles, a sample of sprites and two ready-made objects, or stops with a text in
 * problemText. makeScene paints tiles, then scattered sprites, then the copies, and keeps each
 * copy's centre in pixels of the finished picture; tally compares hits with those centres. An
 * object from another file goes through objectFrom before any scene is made with it, because that
 * call also takes its look-alikes out of the scattered sprites.
 */
#include "gamescene.h"

#include <QDir>
#include <QDirIterator>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <random>

namespace gamescene {

namespace {

constexpr int hexSize = 72;      // a terrain tile
constexpr int hexColumn = 54;    // columns of hexes stand this far apart, odd ones 36 lower
constexpr int scatterArea = 8000; // one scattered sprite per this many pixels of the unzoomed scene
constexpr int spriteFiles = 260; // units and items read, spread over the whole art

// The game draws a side's colour where its art is magenta: here every side is red.
QImage inSideColour(QImage image)
{
    // The thresholds below work on plain colours, so the pixels must not be premultiplied by
    // alpha.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            // Both red and blue must be clearly present, close to each other and well above green.
            // For example (200, 100, 180) passes, as 1000 < 1260 and the two differ by 20, and
            // becomes (200, 50, 50): the brighter channel keeps the shading and alpha stays as it
            // was.
            if (r > 60 && b > 60 && g * 10 < std::min(r, b) * 7 && std::abs(r - b) < 70)
                line[x] = qRgba(std::max(r, b), g / 2, g / 2, qAlpha(line[x]));
        }
    }
    return image;
}

// The sprite cut to its pixels that are not fully transparent.
QImage trimmed(const QImage &image)
{
    // Starts null and grows by each visible pixel. The rows are read as 32-bit pixels with alpha,
    // the format that inSideColour returns.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 0)
                box |= QRect(x, y, 1, 1);
        }
    }
    // A wholly transparent image gives a single pixel instead of an empty picture; the size limits
    // in the GameArt constructor then drop it from the scattered sprites.
    return image.copy(box.isNull() ? QRect(0, 0, 1, 1) : box)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage readSprite(const QString &file)
{
    const QImage image(file);
    return image.isNull() ? QImage() : trimmed(inSideColour(image));
}

QStringList filesIn(const QString &folder, const QStringList &patterns, bool recursive)
{
    QStringList files;
    QDirIterator it(folder, patterns, QDir::Files,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order. Scenes pick tiles and sprites by index, so without sorting
    // the same seed could give different pictures on different machines.
    files.sort();
    return files;
}

} // namespace

QString defaultArtFolder()
{
    // Unset and empty count alike: both give the default folder.
    const QString given = qEnvironmentVariable("VANDOFINDER_GAME_ART");
    return given.isEmpty() ? QStringLiteral("/usr/share/games/wesnoth/1.16/data/core/images") : given;
}

GameArt::GameArt(const QString &folder) : folder(folder)
{
    const QDir root(folder);
    const QString coins = root.filePath(QStringLiteral("items/gold-coins-small.png"));
    const QString spearman = root.filePath(QStringLiteral("units/human-loyalists/spearman.png"));
    const QString flag = root.filePath(QStringLiteral("flags/flag-1.png"));
    for (const QString &needed : {coins, spearman, flag}) {
        if (!QFileInfo::exists(needed)) {
            problemText = QStringLiteral("the game art of wesnoth-1.16-data is not installed (no %1)").arg(needed);
            return;
        }
    }

    // base terrain: grass, dirt, roads, hills, villages, each hex a whole tile
    const QStringList tilePatterns = {QStringLiteral("green*.png"), QStringLiteral("semi-dry*.png"),
                                      QStringLiteral("dry*.png"), QStringLiteral("leaf-litter*.png"),
                                      QStringLiteral("dirt*.png"), QStringLiteral("road*.png"),
                                      QStringLiteral("regular*.png"), QStringLiteral("human*.png"),
                                      QStringLiteral("stone-path*.png")};
    for (const char *sub : {"grass", "flat", "hills", "village"}) {
        for (const QString &file : filesIn(root.filePath(QStringLiteral("terrain/") + QLatin1String(sub)),
                                           tilePatterns, false)) {
            if (file.contains(QLatin1String("symbol")) || file.contains(QLatin1String("night"))
                || file.contains(QLatin1String("snow")) || file.contains(QLatin1String("ruin")))
                continue;
            const QImage tile(file);
            // Tiles may be taller than a hex but not wider or narrower; makeScene lets the surplus
            // height rise above the hex.
            if (!tile.isNull() && tile.width() == hexSize && tile.height() >= hexSize)
                terrain.push_back(tile.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }

    QStringList files = filesIn(root.filePath(QStringLiteral("units")), {QStringLiteral("*.png")}, true);
    files << filesIn(root.filePath(QStringLiteral("items")), {QStringLiteral("*.png")}, false);
    // Poses of the two built-in objects must not be scattered, since makeScene records no place
    // for scattered sprites and tally would count hits on them as false.
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString &file) {
                    const QString base = QFileInfo(file).fileName();
                    return base.startsWith(QLatin1String("spearman")) || base.startsWith(QLatin1String("gold-coins"));
                }),
                files.end());
    // Whole-number division, so the count is only roughly spriteFiles: 1000 files give step 3 and
    // 334 reads. With fewer than 260 files the quotient is 0, and the minimum of 1 keeps the loop
    // moving.
    const int step = std::max(1, int(files.size()) / spriteFiles);
    for (int k = 0; k < files.size(); k += step) {
        const QImage sprite = readSprite(files[k]);
        if (!sprite.isNull() && sprite.width() >= 8 && sprite.height() >= 8 && sprite.width() <= 120
            && sprite.height() <= 120)
            others.push_back(Sprite{sprite, QFileInfo(files[k]).fileName()});
    }
    // makeScene draws indices from 0 to size - 1, which is no valid range for an empty list.
    if (terrain.empty() || others.empty()) {
        problemText = QStringLiteral("the game art in %1 has no terrain tiles or sprites").arg(folder);
        return;
    }

    resourceSprite = Sprite{readSprite(coins), QStringLiteral("gold coins")};
    // the unit with its side's flag, half size, standing behind its left shoulder
    const QImage unit = readSprite(spearman);
    const QImage banner = readSprite(flag).scaled(10, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Four columns wider than the unit: the banner is drawn first at the left edge and the unit,
    // shifted by 4, covers the rest of it.
    QImage both(unit.width() + 4, unit.height(), QImage::Format_ARGB32_Premultiplied);
    both.fill(Qt::transparent);
    {
        QPainter painter(&both);
        painter.drawImage(0, 0, banner);
        painter.drawImage(4, 0, unit);
    }
    unitSprite = Sprite{both, QStringLiteral("spearman with flag")};
}

// Changes the art for good: sprites with the file's name, or its base name and a hyphen, leave the
// scattered list whatever folder they came from. An unreadable file gives a sprite with a null
// image.
Sprite GameArt::objectFrom(const QString &file)
{
    const QFileInfo info(QDir(folder), file);
    // its other poses (grunt-attack-1.png beside grunt.png) too
    const QString name = info.fileName();
    const QString poses = info.completeBaseName() + QLatin1Char('-');
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&](const Sprite &other) { return other.name == name || other.name.startsWith(poses); }),
                 others.end());
    return Sprite{readSprite(info.filePath()), info.completeBaseName()};
}

Scene makeScene(const GameArt &art, const Sprite &object, int copies, double zoom, unsigned seed, int width,
                int height)
{
    // Everything random comes from this one generator, so adding, removing or reordering a draw
    // changes all that follows for the same seed.
    std::mt19937 random(seed);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // The scene is painted at the art's own scale and enlarged at the end: a width of 1920 at zoom
    // 1.5 is painted 1280 wide.
    const int sceneWidth = int(std::lround(width / zoom));
    const int sceneHeight = int(std::lround(height / zoom));
    QImage scene(sceneWidth, sceneHeight, QImage::Format_ARGB32_Premultiplied);
    scene.fill(qRgb(40, 48, 30));

    QPainter painter(&scene);
    // terrain in patches: each block of 4 x 4 hexes draws from a few tiles of its own
    const int tileCount = int(art.tiles().size());
    std::vector<int> patch;
    const int columns = sceneWidth / hexColumn + 2;
    const int rows = sceneHeight / hexSize + 2;
    for (int k = 0; k < (columns / 4 + 1) * (rows / 4 + 1); ++k)
        patch.push_back(uniform(0, tileCount - 1));
    // Starting at -1 fills the corners that the first column leaves open at the left edge and the
    // half hex above the lowered odd columns.
    for (int column = -1; column < columns; ++column) {
        for (int row = -1; row < rows; ++row) {
            // Must use the same rows / 4 + 1 as the filling of patch. With 25 columns and 12 rows
            // patch has 7 * 4 = 28 entries, and column 24, row 11 gives 6 * 4 + 2 = 26.
            const int block = std::max(0, column) / 4 * (rows / 4 + 1) + std::max(0, row) / 4;
            // One tile in four comes from the whole list; the others are the patch's tile or one
            // of the next two in the list, wrapping round at its end.
            const int tile = uniform(0, 3) == 0 ? uniform(0, tileCount - 1)
                                                : (patch[size_t(block)] + uniform(0, 2)) % tileCount;
            const QImage &image = art.tiles()[size_t(tile)];
            const int x = column * hexColumn;
            // Aligns the tile's bottom with its hex: a tile 90 high in column 0, row 0 starts at
            // -18.
            const int y = row * hexSize + (column & 1 ? hexSize / 2 : 0) - (image.height() - hexSize);
            painter.drawImage(x, y, image);
        }
    }

    // the scattered units and items
    const int scattered = sceneWidth * sceneHeight / scatterArea;
    const int spriteCount = int(art.scattered().size());
    for (int k = 0; k < scattered; ++k) {
        const QImage &sprite = art.scattered()[size_t(uniform(0, spriteCount - 1))].image;
        painter.drawImage(uniform(-sprite.width() / 2, sceneWidth - sprite.width() / 2),
                          uniform(-sprite.height() / 2, sceneHeight - sprite.height() / 2), sprite);
    }

    // the copies, on top, none overlapping another, all inside the screen with room to spare
    const QSize size = object.image.size();
    // In unzoomed pixels, so that about 8 remain after scaling: zoom 1.5 gives 6, which become 9.
    // The object and both borders must fit in the scene, or the ranges below are empty.
    const int border = int(std::ceil(8 / zoom));
    std::vector<QRect> placed;
    // The attempt limit ends the search on a crowded scene, which then holds fewer copies than
    // asked for; only those placed are recorded.
    for (int attempt = 0; int(placed.size()) < copies && attempt < 100000; ++attempt) {
        const QRect box(uniform(border, sceneWidth - border - size.width()),
                        uniform(border, sceneHeight - border - size.height()), size.width(), size.height());
        // Only the new box is widened, which leaves at least 4 free pixels between two copies.
        const QRect room = box.adjusted(-4, -4, 4, 4);
        if (std::none_of(placed.begin(), placed.end(), [&](const QRect &other) { return other.intersects(room); }))
            placed.push_back(box);
    }
    for (const QRect &box : placed)
        painter.drawImage(box.topLeft(), object.image);
    painter.end();

    Scene made;
    const QImage opaque = scene.convertToFormat(QImage::Format_RGB32);
    made.image = zoom == 1.0 ? opaque
                             : opaque.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Taken from the rounded scene size, not from zoom: width 1000 at zoom 1.3 is painted 769
    // wide, so the true factor is 1.3004.
    const double fx = double(width) / sceneWidth;
    const double fy = double(height) / sceneHeight;
    for (const QRect &box : placed) {
        made.copies.emplace_back(int(std::floor((box.x() + size.width() / 2.0) * fx)),
                                 int(std::floor((box.y() + size.height() / 2.0) * fy)));
    }
    made.objectSize = QSize(int(std::lround(size.width() * fx)), int(std::lround(size.height() * fy)));
    return made;
}

Tally tally(const Scene &scene, const std::vector<QPoint> &hits)
{
    Tally result;
    result.copies = int(scene.copies.size());
    // For an object of 30 x 48 a copy is found by a hit within 7 pixels of its centre on both
    // axes, while a hit is false only beyond 16 across or 25 down from every copy. One 10 pixels
    // off is neither.
    const int near = std::max(2, std::min(scene.objectSize.width(), scene.objectSize.height()) / 4);
    const int halfWidth = scene.objectSize.width() / 2 + 1;
    const int halfHeight = scene.objectSize.height() / 2 + 1;
    for (const QPoint &copy : scene.copies) {
        // Counts copies, not hits: several hits on one copy add 1.
        result.found += std::any_of(hits.begin(), hits.end(), [&](const QPoint &hit) {
            return std::abs(hit.x() - copy.x()) <= near && std::abs(hit.y() - copy.y()) <= near;
        });
    }
    for (const QPoint &hit : hits) {
        result.falseHits += std::none_of(scene.copies.begin(), scene.copies.end(), [&](const QPoint &copy) {
            return std::abs(hit.x() - copy.x()) <= halfWidth && std::abs(hit.y() - copy.y()) <= halfHeight;
        });
    }
    return result;
}

} // namespace gamescene
