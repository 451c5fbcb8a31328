#ifndef VANDOFINDER_WINDOWSHAPE_H
#define VANDOFINDER_WINDOWSHAPE_H

// The X11 shape extension (built only where the xcb-shape headers are): a top-level window cut to
// given pixels, in the window's device pixels from its top-left corner. Everything outside them is
// whatever lies beneath, untouched. Unlike QWindow::setMask, whose region is in scaled units, this
// keeps every device pixel at a scale factor above 1. Both functions create the native window where
// it does not exist yet, wait for the server's answer and check what it holds afterwards, so that a
// shape the server refuses or drops is reported rather than shown as nothing.

#include "markershape.h"
#include "x11translucent.h"

#include <QImage>
#include <QRect>
#include <QWindow>

#include <memory>
#include <vector>

// Cuts the window to the rectangles, which must not overlap and come in bands from top to bottom,
// left to right within a band (as DesktopMarkers::opaqueRectangles gives them). A list too long for
// one request goes in several: set, then union.
ShapeResult setWindowDeviceShape(QWindow *window, const std::vector<QRect> &rectangles);

// Cuts the window to the pixels of the picture that are not fully transparent (the picture at the
// window's top-left corner, one pixel a device pixel), through a bitmap of the window's size.
ShapeResult setWindowDeviceMask(QWindow *window, const QImage &picture);

// The number of rectangles that one shape request may carry on this connection, or 0 where there is
// no X11 shape. A ShapeRectangles request must fit the core protocol's 16-bit length (65,535 words),
// also where the server has BIG-REQUESTS: the X server takes the number of rectangles from that
// 16-bit field, which a big request leaves 0, and sets an empty shape without an error.
size_t shapeRectanglesPerRequest();

// The markers' way on X11, with or without a compositor: an opaque window cut to its ring pixels,
// by their rectangles; where the server refuses those, by a bitmap of the window's size.
// A reshape sends the rectangles and returns; the server's answer (errors, and the extents it holds)
// is read at the window's next reshape, or dropped by forget().
class X11Shape : public MarkerShape
{
public:
    X11Shape();
    ~X11Shape() override;
    bool cutsWindow() const override { return true; }
    ShapeResult apply(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings) override;
    ShapeResult reshape(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings) override;
    void forget(QWindow *window) override;
    // Where a compositing manager has come, translucent windows (X11Translucent) cost less.
    bool stillSuits() const override;

private:
    struct Sent;
    std::unique_ptr<Sent> sent;
    mutable X11Compositor compositor;
};

#endif
