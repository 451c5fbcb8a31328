#include "hitmarker.h"

#include <QHash>
#include <QPaintEngine>
#include <QRect>

#include <algorithm>
#include <vector>


namespace {

QRect markerRect(int x, int y)
{
    return QRect(x - markerDiameter / 2, y - markerDiameter / 2, markerDiameter, markerDiameter);
}

// Whether drawing the stamp gives exactly the pixels that stroking the ellipse gives. The stamp
// leaves 4 pixels around the ellipse's square, room for half a pen of up to 6.
bool stampFits(const QPainter &painter, const QPen &pen)
{
    return pen.color().alpha() == 255 && pen.brush().style() == Qt::SolidPattern
            && !pen.isCosmetic() && pen.widthF() <= 6 && pen.style() != Qt::CustomDashLine
            && qFuzzyIsNull(pen.dashOffset()) && qFuzzyCompare(pen.miterLimit(), 2.0)
            && painter.device() && painter.device()->devicePixelRatio() == 1
            && !(painter.renderHints() & QPainter::Antialiasing)
            && painter.compositionMode() == QPainter::CompositionMode_SourceOver
            && !painter.hasClipping() && painter.worldTransform().isIdentity()
            && qFuzzyCompare(painter.opacity(), 1.0) && painter.brush().style() == Qt::NoBrush;
}

// One stamp per pen that markers are drawn with; the scan uses a handful.
struct StampKey
{
    QRgb color;
    int style;
    qreal width;
    int cap;
    int join;

    friend bool operator==(const StampKey &a, const StampKey &b)
    {
        return a.color == b.color && a.style == b.style && a.width == b.width && a.cap == b.cap
                && a.join == b.join;
    }
    friend size_t qHash(const StampKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.color, key.style, key.width, key.cap, key.join);
    }
};

StampKey stampKey(const QPen &pen)
{
    return StampKey{pen.color().rgba(), int(pen.style()), pen.widthF(), int(pen.capStyle()),
                    int(pen.joinStyle())};
}

// A stamp, and the runs of its opaque pixels, which are copied straight into a 32-bit picture.
struct Stamp
{
    struct Run
    {
        int y;
        int x;
        int length;
    };

    QImage image;
    std::vector<Run> runs;
    bool copyable = true; // no pixel between transparent and opaque
    bool oneColour = true; // and every opaque one of the same colour, colour
    QRgb colour = 0;

    explicit Stamp(const QImage &stamp) : image(stamp)
    {
        bool coloured = false;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width();) {
                const int alpha = qAlpha(line[x]);
                copyable = copyable && (alpha == 0 || alpha == 255);
                if (alpha != 255) {
                    ++x;
                    continue;
                }
                if (!coloured)
                    colour = line[x];
                coloured = true;
                const int begin = x;
                for (; x < image.width() && qAlpha(line[x]) == 255; ++x)
                    oneColour = oneColour && line[x] == colour;
                runs.push_back({y, begin, x - begin});
            }
        }
    }
};

} // namespace

// The stamps drawn so far, by pen.
struct MarkerStamps::Stamps
{
    QHash<StampKey, Stamp> byPen;
};

MarkerStamps::MarkerStamps() : stamps(std::make_unique<Stamps>()) {}
MarkerStamps::~MarkerStamps() = default;
MarkerStamps::MarkerStamps(MarkerStamps &&) noexcept = default;
MarkerStamps &MarkerStamps::operator=(MarkerStamps &&) noexcept = default;

namespace {

const Stamp &cachedStamp(QHash<StampKey, Stamp> &stamps, const QPen &pen)
{
    const StampKey key = stampKey(pen);
    auto found = stamps.constFind(key);
    if (found == stamps.constEnd()) {
        if (stamps.size() > 64)
            stamps.clear(); // only a caller that keeps changing colours gets here
        found = stamps.insert(key, Stamp(hitMarkerStamp(pen)));
    }
    return *found;
}

// The picture that the painter paints into, when its pixels are 32-bit words that an opaque pixel
// drawn over replaces: a QImage, or the one behind a QPixmap of the raster engine. Null for any
// other device (a widget, a printer, another engine), which then gets the stamp through the painter,
// and where the engine clips to less than the whole picture. (A window's backing store, which a
// widget's paint event leaves clipped to what it paints, may be painted whole.)
QImage *paintedPicture(QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    const int type = painter.device()->devType();
    if (painter.device() != device && type != QInternal::Pixmap)
        return nullptr;
    auto *picture = static_cast<QImage *>(device);
    if (type == QInternal::Pixmap
        && picture->size() != static_cast<const QPixmap *>(painter.device())->size())
        return nullptr;
    const QRegion clip = engine->systemClip();
    if (!clip.isEmpty() && !(clip.rectCount() == 1 && clip.boundingRect().contains(picture->rect())))
        return nullptr;
    const QImage::Format format = picture->format();
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
                    || format == QImage::Format_ARGB32_Premultiplied
            ? picture
            : nullptr;
}

// The stamp's opaque runs copied into the picture with their top-left corner at (left, top),
// clipped to the picture: what SourceOver gives for pixels that are either opaque or transparent.
// Returns whether a pixel changed (not when the same circle is there already).
bool copyRuns(QImage &picture, const Stamp &stamp, int left, int top)
{
    bool changed = false;
    uchar *bits = picture.bits(); // the painter has made the picture its own already
    const qsizetype lineBytes = picture.bytesPerLine();
    const int width = picture.width();
    const int height = picture.height();
    const uchar *stampBits = stamp.image.constBits();
    const qsizetype stampLineBytes = stamp.image.bytesPerLine();
    for (const Stamp::Run &run : stamp.runs) {
        const int y = top + run.y;
        if (y < 0 || y >= height)
            continue;
        const int from = std::max(left + run.x, 0);
        const int to = std::min(left + run.x + run.length, width);
        if (from >= to)
            continue;
        QRgb *target = reinterpret_cast<QRgb *>(bits + y * lineBytes) + from;
        if (stamp.oneColour) {
            // a fill rather than a call to copy a few pixels, tens of thousands of times a paint
            const QRgb colour = stamp.colour;
            if (!changed && std::all_of(target, target + (to - from), [colour](QRgb pixel) { return pixel == colour; }))
                continue;
            changed = true;
            for (QRgb *pixel = target; pixel != target + (to - from); ++pixel)
                *pixel = colour;
            continue;
        }
        const QRgb *source = reinterpret_cast<const QRgb *>(stampBits + run.y * stampLineBytes) + (from - left);
        if (!changed && std::equal(source, source + (to - from), target))
            continue;
        changed = true;
        std::copy(source, source + (to - from), target);
    }
    return changed;
}

} // namespace

QImage hitMarkerStamp(const QPen &pen)
{
    QImage stamp(markerStampSize, markerStampSize, QImage::Format_ARGB32_Premultiplied);
    stamp.fill(Qt::transparent);
    QPainter painter(&stamp);
    painter.setPen(pen);
    painter.drawEllipse(markerRect(markerStampOrigin, markerStampOrigin));
    return stamp;
}

std::vector<MarkerRun> markerRuns(const QImage &stamp)
{
    std::vector<MarkerRun> runs;
    const QImage pixels = stamp.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width();) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < pixels.width() && qAlpha(line[x]) != 0)
                ++x;
            runs.push_back({left, y, x - left});
        }
    }
    return runs;
}

bool drawHitMarker(QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style)
{
    MarkerStamps stamps;
    return drawHitMarker(stamps, painter, pen, x, y, color, style);
}

bool drawHitMarker(MarkerStamps &stamps, QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style)
{
    pen.setColor(color);
    pen.setStyle(style);
    painter.setPen(pen);
    if (stampFits(painter, pen)) {
        const Stamp &stamp = cachedStamp(stamps.stamps->byPen, pen);
        if (QImage *picture = stamp.copyable ? paintedPicture(painter) : nullptr)
            return copyRuns(*picture, stamp, x - markerStampOrigin, y - markerStampOrigin);
        painter.drawImage(QPoint(x - markerStampOrigin, y - markerStampOrigin), stamp.image);
    } else {
        painter.drawEllipse(markerRect(x, y));
    }
    return true;
}

void drawHitMarkers(QPainter &painter, const HitList &hitList, const ObjectSignature *signatures)
{
    MarkerStamps stamps;
    QPen pen(QColor(255, 0, 0, 255));
    pen.setWidth(markerPenWidth);
    painter.setPen(pen);
    const ScanHit *previous = nullptr;
    for (const ScanHit &hit : hitList) {
        const ObjectSignature &signature = signatures[hit.signature];
        if (previous && previous->x == hit.x && previous->y == hit.y
            && signatures[previous->signature].markColor == signature.markColor
            && signatures[previous->signature].markStyle == signature.markStyle)
            continue; // the same circle again, on the same spot: nothing new to paint
        drawHitMarker(stamps, painter, pen, hit.x, hit.y, signature.markColor,
                      Qt::PenStyle(signature.markStyle));
        previous = &hit;
    }
}
