#ifndef VANDOFINDER_TRANSLUCENTSHAPE_H
#define VANDOFINDER_TRANSLUCENTSHAPE_H

#include "markershape.h"

// Qt's own way, on every platform: the window is translucent over its whole screen, and the pixels
// between the rings are transparent. Needs a compositor, which Wayland, Windows and macOS always
// have; the window paints the picture with its alpha.
class TranslucentShape : public MarkerShape
{
public:
    bool cutsWindow() const override { return false; }
    ShapeResult apply(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings) override;
};

#endif
