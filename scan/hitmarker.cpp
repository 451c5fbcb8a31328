/*
 * Draws hits as unfilled or brush-filled circles, depending on the painter's brush, with one pen
 * that is recoloured and restyled for each hit while its width stays.
 */
#include "hitmarker.h"

#include <QRect>

void drawHitMarker(QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style)
{
    pen.setColor(color);
    pen.setStyle(style);
    painter.setPen(pen);
    // A hit at (100, 100) gets the square from pixel 80 to 119 in both directions.
    painter.drawEllipse(QRect(x - markerDiameter / 2, y - markerDiameter / 2, markerDiameter,
                              markerDiameter));
}

void drawHitMarkers(QPainter &painter, const HitList &hitList, const ObjectSignature *signatures)
{
    QPen pen(QColor(255, 0, 0, 255));
    pen.setWidth(markerPenWidth);
    painter.setPen(pen);
    for (const ScanHit &hit : hitList) {
        // The index is not checked, so the signatures must be those the hits were scanned with.
        const ObjectSignature &signature = signatures[hit.signature];
        drawHitMarker(painter, pen, hit.x, hit.y, signature.markColor,
                      Qt::PenStyle(signature.markStyle));
    }
}
