#ifndef VANDOFINDER_HITMARKER_H
#define VANDOFINDER_HITMARKER_H

#include "objectscan.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRect>

#include <memory>
#include <vector>

constexpr int markerDiameter = 40;
constexpr int markerPenWidth = 5;

// Sets the pen's colour and style, installs it and draws the circle inscribed in the 40 x 40
// square around (x, y). The pen's width is the caller's (the scan sets it to 5).
//
// A scan may find a million hits, and stroking a million ellipses takes minutes. So where the
// painter is in its plain state (no antialiasing, no transform, no clip, SourceOver) and the colour
// is opaque, the circle is drawn from a stamp instead: the same ellipse, drawn once per colour,
// style and pen width with the same pen into a transparent picture. Without antialiasing each stamp
// pixel is either transparent or exactly the pen's colour, so the stamp's opaque runs, copied into
// a 32-bit picture (a QImage, or a QPixmap of the raster engine), or the stamp blended onto any other
// device, give pixel for pixel what QPainter::drawEllipse gives, clipped at the device's edges the
// same way. In any other state the ellipse is stroked as usual.
//
// Returns false when the circle certainly changed no pixel (the same circle was there already),
// true otherwise.
bool drawHitMarker(QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style);

// The stamps of the circles drawn so far, one per pen, for a caller that draws many: kept by the
// caller, so that each stamp is drawn once.
class MarkerStamps
{
public:
    MarkerStamps();
    ~MarkerStamps();
    MarkerStamps(MarkerStamps &&) noexcept;
    MarkerStamps &operator=(MarkerStamps &&) noexcept;

private:
    friend bool drawHitMarker(MarkerStamps &, QPainter &, QPen &, int, int, const QColor &, Qt::PenStyle);
    struct Stamps;
    std::unique_ptr<Stamps> stamps;
};

// drawHitMarker with the stamps that the caller keeps.
bool drawHitMarker(MarkerStamps &stamps, QPainter &painter, QPen &pen, int x, int y, const QColor &color,
                   Qt::PenStyle style);

// Draws the marker of every hit with a pen of width 5, as a scan does. A marker that repeats the
// one just drawn at the same position (same colour and style) adds nothing and is left out.
void drawHitMarkers(QPainter &painter, const HitList &hitList, const ObjectSignature *signatures);

// The stamp of one marker: the circle around (markerStampOrigin, markerStampOrigin) of a
// markerStampSize square picture, drawn with the pen; everything else is transparent.
constexpr int markerStampOrigin = markerDiameter / 2 + 4;
constexpr int markerStampSize = 2 * markerStampOrigin;
QImage hitMarkerStamp(const QPen &pen);

// A row's run of a stamp's pixels: from (x, y) of the stamp's corner, length pixels to the right.
struct MarkerRun
{
    int x = 0;
    int y = 0;
    int length = 0;
};

// The runs of the pixels of a stamp that are not fully transparent, row after row from the top,
// left to right within a row: every pixel that the marker changes.
std::vector<MarkerRun> markerRuns(const QImage &stamp);

// Every pixel that the marker of a hit at (x, y) may change: the stamp's square.
inline QRect hitMarkerBounds(int x, int y)
{
    return QRect(x - markerStampOrigin, y - markerStampOrigin, markerStampSize, markerStampSize);
}

#endif
