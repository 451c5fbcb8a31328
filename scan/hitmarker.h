#ifndef VANDOFINDER_HITMARKER_H
#define VANDOFINDER_HITMARKER_H

#include "objectscan.h"

#include <QColor>
#include <QPainter>
#include <QPen>

constexpr int markerDiameter = 40;
constexpr int markerPenWidth = 5;

// Sets the pen's colour and style, installs it and draws the circle inscribed in the 40 x 40
// square around (x, y). The pen's width is the caller's (the scan sets it to 5).
void drawHitMarker(QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style);

// Draws the marker of every hit with a pen of width 5, as a scan does.
void drawHitMarkers(QPainter &painter, const HitList &hitList, const ObjectSignature *signatures);

#endif
