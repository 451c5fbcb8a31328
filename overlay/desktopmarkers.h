#ifndef VANDOFINDER_DESKTOPMARKERS_H
#define VANDOFINDER_DESKTOPMARKERS_H

#include "foundobjects.h"
#include "objectscan.h"
#include "ringpixels.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

class MarkerShape;

// The circles of the hits drawn over the live desktop: one window per screen that shows only the
// ring pixels and takes no input, no focus and no taskbar entry.
//
// On X11 each window is shaped to its ring pixels in device pixels (the shape extension, see
// windowshape.h), so that everything between the rings is the desktop itself; where a compositing
// manager runs, a translucent window instead (x11translucent.h), which costs the server nothing for
// the rings' shape when they change. Elsewhere (Wayland, Windows, macOS) it is a translucent window over the whole screen
// (translucentshape.h). On Wayland, where a
// window cannot place itself, it has the screen's size, fixed: tiling compositors such as sway float
// a window of fixed size and centre it on its screen, which covers the screen exactly. (Asking for
// full screen instead makes sway show nothing but that window, and stops grim.)
class DesktopMarkers
{
public:
    DesktopMarkers();
    ~DesktopMarkers();
    DesktopMarkers(const DesktopMarkers &) = delete;
    DesktopMarkers &operator=(const DesktopMarkers &) = delete;

    // A transparent picture of the given size with the circle of every hit drawn on it as on a
    // capture (drawHitMarkers: colour, style, pen width 5, the 40-pixel box around the hit).
    static QImage markerLayer(QSize size, const HitList &hitList, const ObjectSignature *signatures);

    // The pixels of a picture that are not fully transparent, as rectangles in bands from top to
    // bottom: the rectangles of one band have the same top and height, none overlap or touch within
    // a band, and a band's runs differ from the next band's. Found in one pass over the rows.
    static std::vector<QRect> opaqueRectangles(const QImage &picture);

    // Shows the layer (a picture of the whole desktop in device pixels, as grabDesktop takes it)
    // over the live screens, replacing the markers shown before. A screen without a ring pixel gets
    // no window. Returns false when a screen's window could not be shaped and is therefore not
    // shown (the X server refused its shape); errorString() says why.
    bool show(const QImage &layer);

    // The markers of objects that change often (watch): one ring per object, at its middle hit, in
    // its signature's colour and style (as markerLayer draws the objects' hits). The windows shown
    // are kept and repainted in place, from each pen's stamp (RingPixels), so that the change shows
    // without a moment with no markers and without new windows; where they are cut to their rings,
    // they are cut anew, and the window system draws it after this returns (a refusal shows at the
    // next update). No object: hide().
    bool update(const std::vector<FoundObject> &objects, const ObjectSignature *signatures);

    // Why the last show() left a screen without its markers; empty when it did not.
    QString errorString() const;

    // Takes the markers off the screen at once, without waiting.
    void hide();

    bool isShown() const;

    // The windows, for the tests.
    QList<QWidget *> windows() const;

private:
    void dropWindow(std::unique_ptr<QWidget> &window);

    std::unique_ptr<MarkerShape> shape; // the window system's way, chosen at the first show()
    std::vector<std::unique_ptr<QWidget>> overlays;
    QString error;
    RingPixels ringPixels;
};

#endif
