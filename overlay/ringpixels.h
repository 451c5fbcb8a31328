#ifndef VANDOFINDER_RINGPIXELS_H
#define VANDOFINDER_RINGPIXELS_H

#include "foundobjects.h"
#include "hitmarker.h"
#include "objectscan.h"

#include <QHash>
#include <QImage>
#include <QRect>

#include <vector>

// The rings of objects over a part of the desktop, one at each object's middle hit in its
// signature's colour and style, with the pixels that DesktopMarkers::markerLayer gives them: as the
// rectangles of a window's shape and drawn into the window's picture. Made from each pen's stamp,
// kept here, so that neither needs a picture of the whole desktop: a marker update of a thousand
// rings costs a few hundred microseconds, not the passes over millions of pixels that a layer takes.
class RingPixels
{
public:
    // The pixels of the rings that meet the place (in the desktop's device pixels), from the place's
    // corner, in bands from top to bottom: the rectangles that DesktopMarkers::opaqueRectangles gives
    // for markerLayer's part at the place.
    std::vector<QRect> rectangles(const std::vector<FoundObject> &objects, const ObjectSignature *table,
                                  const QRect &place);

    // Draws the rings that meet the place into the picture (32 bits a pixel, the place's corner at
    // its top-left), in the objects' order, as markerLayer does; the other pixels stay as they are.
    void draw(QImage &picture, const std::vector<FoundObject> &objects, const ObjectSignature *table,
              const QRect &place);

private:
    // A pen's ring: its runs, and where each of the stamp's rows begins among them.
    struct Ring
    {
        std::vector<MarkerRun> runs;
        std::vector<int> rowStart; // markerStampSize + 1 entries
    };
    const Ring &ring(const ObjectSignature &signature);

    QHash<QPair<QRgb, int>, Ring> rings;
    MarkerStamps stamps;
};

#endif
