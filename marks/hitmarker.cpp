#include "hitmarker.h"

#include <QHash>
#include <QRect>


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

const QImage &cachedStamp(const QPen &pen)
{
    thread_local QHash<StampKey, QImage> stamps;
    const StampKey key = stampKey(pen);
    auto found = stamps.constFind(key);
    if (found == stamps.constEnd()) {
        if (stamps.size() > 64)
            stamps.clear(); // only a caller that keeps changing colours gets here
        found = stamps.insert(key, hitMarkerStamp(pen));
    }
    return *found;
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

void drawHitMarker(QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style)
{
    pen.setColor(color);
    pen.setStyle(style);
    painter.setPen(pen);
    if (stampFits(painter, pen))
        painter.drawImage(QPoint(x - markerStampOrigin, y - markerStampOrigin), cachedStamp(pen));
    else
        painter.drawEllipse(markerRect(x, y));
}

void drawHitMarkers(QPainter &painter, const HitList &hitList, const ObjectSignature *signatures)
{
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
        drawHitMarker(painter, pen, hit.x, hit.y, signature.markColor,
                      Qt::PenStyle(signature.markStyle));
        previous = &hit;
    }
}
