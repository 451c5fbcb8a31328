#ifndef VANDOFINDER_MARKERSHAPE_H
#define VANDOFINDER_MARKERSHAPE_H

// How a marker window lets the desktop show between its rings: one way for each kind of window
// system, each in a file of its own and built only where its headers are, with Qt's translucent
// window as the way everywhere else.

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWindow;

// A window's picture of its rings, made where a way asks for it (X11's bitmap, where the server
// took no rectangles): the window's size one pixel a device pixel, everything but the rings fully
// transparent.
using RingPicture = std::function<QImage()>;

struct ShapeResult
{
    bool done = false;
    QString reason; // why not, when not done

    explicit operator bool() const { return done; }
};

class MarkerShape
{
public:
    virtual ~MarkerShape() = default;

    // Whether the window is cut to its ring pixels (an opaque window that the window system shapes),
    // rather than translucent over its whole screen.
    virtual bool cutsWindow() const = 0;

    // Makes everything of the window but its ring pixels show what lies beneath. The window's native
    // window exists and is not shown yet; rings are the pixels of its picture that are not fully
    // transparent, as DesktopMarkers::opaqueRectangles gives them (not empty). Not done: the window
    // must not be shown, and the reason says why.
    virtual ShapeResult apply(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings) = 0;

    // The same for a window that apply() cut before and that is shown, where the rings change often
    // (watch): the window system need not have done it when this returns. What it made of this
    // window's last reshape is looked at first; where that failed, this one goes through apply().
    // By default, apply().
    virtual ShapeResult reshape(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings)
    {
        return apply(window, picture, rings);
    }

    // The window goes: whatever of its last reshape is still to be looked at is dropped.
    virtual void forget(QWindow *window) { Q_UNUSED(window); }

    // Whether this way still suits the window system as when it was chosen (on X11: whether a
    // compositing manager runs, which a translucent window needs and which makes shapes needless).
    // Where not, the windows go and the way is chosen anew at the next update.
    virtual bool stillSuits() const { return true; }
};

// The way of the window system that the application runs on.
std::unique_ptr<MarkerShape> makeMarkerShape();

#endif
