#ifndef VANDOFINDER_X11BENEATH_H
#define VANDOFINDER_X11BENEATH_H

#include <QImage>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class X11ShmGrabber;

// The desktop of Qt's xcb platform as if some of its top-level windows were not mapped (built only
// where the xcb-composite and xcb-shape headers are). Nothing is unmapped, hidden or repainted for
// it: the X server keeps every top-level window's contents whole off the screen, so that what lies
// beneath a window can be read while the window stays on the screen.
//
// The first call of prepare() (or of grab()) redirects the root window's children automatically
// through the Composite extension: each top-level window (under a window manager its frame) is drawn
// into a pixmap of its own, obscured parts too, which the X server itself copies onto the screen, so
// the screen looks as before, with or without a compositing manager. The windows are remapped by that
// once, as the server does it: each is asked to repaint, and until it has, its obscured parts hold
// what the screen showed there. The redirection stays while the object lives (and ends with it, or
// with the connection).
//
// A grab is the shared-memory grab of the root window (X11ShmGrabber::grab, its picture and its
// layout) with only the pixels that the left-out windows cover (their bounding shape, border
// included) read again: each from the topmost viewable window beneath that covers it, in the
// stacking order, through one shared-memory read of the bounding box of what that window gives, from
// the pixmap that holds its contents (a read of the window itself costs the server several times as
// much); where no window covers it, from the desktop picture that desktop-picture tools leave on the
// root window (the pixmap of the _XROOTPMAP_ID or ESETROOT_PMAP_ID property, tiled from the root
// window's corner). A pixel left out that none of these gives (no such property, or its pixmap
// unreadable) is opaque black, and *shortfall says how many there are. Windows of depth 32 show their
// red, green and blue as the server copies them to the screen (their alpha dropped).
//
// One thread at a time uses the object.
class X11Beneath
{
public:
    X11Beneath();
    ~X11Beneath();
    X11Beneath(const X11Beneath &) = delete;
    X11Beneath &operator=(const X11Beneath &) = delete;

    // Whether windows can be left out here: Qt's xcb platform and a server with Composite 0.2 or
    // later and the shape extension. False and the reason in *reason where not.
    static bool available(QString *reason = nullptr);

    // The redirection, once per connection; false and the reason where the server refused it.
    bool prepare(QString *reason = nullptr);

    // The desktop picture with the windows (top-level X window ids; a window that a window manager
    // has reparented counts with its frame) left out. An empty picture and the reason in *error where
    // nothing could be grabbed. *shortfall (where given) is empty where every pixel of the left-out
    // windows shows what lies beneath, and otherwise says which could not and are black.
    // *digest (where given) is pictureDigest of the picture where the grab took it on its way (one
    // window beneath the windows left out holds the whole desktop), and empty otherwise.
    QImage grab(X11ShmGrabber &grabber, const QList<quintptr> &windows, QString *error = nullptr,
                QString *shortfall = nullptr, std::optional<quint64> *digest = nullptr);

private:
    struct State;
    std::unique_ptr<State> state;
};

#endif
