#ifndef VANDOFINDER_X11SHMCAPTURE_H
#define VANDOFINDER_X11SHMCAPTURE_H

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QString>

#include <memory>

// The desktop of Qt's xcb platform in one grab of the root window through the X server's
// shared-memory extension (MIT-SHM): the server writes the root window's pixels straight into a
// segment that this process shares with it, and the picture is made on that segment, without a copy.
// On X11 the root window already holds every monitor at its place in device pixels; the grab takes
// the bounding box of the monitors (RandR's, or the whole root window without them), black where no
// monitor is, as the toolkit's grab composes it (see composeDesktop). The root window's size and
// the monitors are asked of the server at every grab, so that the picture follows the server even
// where the toolkit's screens lag behind it.
//
// A grabber keeps its segment for its next grab and makes a new one when the desktop's size changes,
// or when the picture of its last grab (or a copy that shares its pixels) is still alive. So whoever
// grabs again and again keeps one grabber and lets go of the last picture first, and every grab reuses
// the one segment. The segment is shared by the grabber and the picture made on it: it is detached
// from the server and freed when both have let go of it, so a picture stays valid after its grabber
// is gone.
//
// Needs a QGuiApplication on the xcb platform, a server that offers MIT-SHM and runs on this machine
// (so that the segment can be attached), and a root window of 24 or 32 bits a pixel in 32-bit words
// of red, green and blue, the server's usual format. A grabber whose server could not attach a
// segment does not try again on that connection. One thread at a time uses a grabber; its pictures
// may be let go of on any thread.
// Where a grab of the root window lies: the root window's id and the part of it that the monitors
// cover, in root window pixels; the desktop picture's top-left corner is its bounding box's.
struct X11GrabPlace
{
    quint32 root = 0;
    QRegion monitors;
    quint64 digest = 0; // pictureDigest of the picture's pixels, taken on the grab's way over them
};

class X11ShmGrabber
{
public:
    X11ShmGrabber();
    ~X11ShmGrabber();
    X11ShmGrabber(const X11ShmGrabber &) = delete;
    X11ShmGrabber &operator=(const X11ShmGrabber &) = delete;

    // The desktop picture (Format_RGB32, ratio 1), or an empty picture and the reason in *error.
    // *place (where given) says where on the root window it was taken.
    QImage grab(QString *error = nullptr, X11GrabPlace *place = nullptr);

    // The same picture read from another drawable instead of the root window: a pixmap that holds a
    // window's contents (Composite) whose border's top-left corner lies at extent's corner on the
    // root window and that spans extent there. Only where extent holds the whole area of the grab
    // (*covered true); else nothing is read, *covered is false and the picture empty.
    QImage grabFrom(quint32 drawable, const QRect &extent, bool *covered, QString *error = nullptr,
                    X11GrabPlace *place = nullptr);

    // One area of a viewable window on the root window's screen (its border included: x and y start
    // at minus the border's width) or of a pixmap, of depth 24 or 32, in 32-bit pixels as the
    // drawable holds them (the top byte is alpha at depth 32 and undefined at 24). The area must lie
    // on the screen for a window and inside the root window's size for both. It comes through a
    // segment of the grabber's own, of the root window's size, kept apart from grab's and reused by
    // every call: the picture is on that segment and valid until the next call, which it must not
    // outlive. An empty picture and the reason in *error where the server refused.
    QImage grabArea(quint32 drawable, const QRect &area, QString *error = nullptr);

    // For benchmarks: the least that any MIT-SHM grab of the root window costs, one
    // xcb_shm_get_image of the whole root window into a segment of the grabber's own (kept apart
    // from grab's) plus one copy of it into *copy (made the root window's size, Format_RGB32).
    // Returns false and the reason in *error where it cannot be done.
    bool grabFloor(QImage *copy, QString *error = nullptr);

private:
    QImage grabDesktop(quint32 drawable, const QRect &extent, bool *covered, QString *error, X11GrabPlace *place);

    struct State;
    std::unique_ptr<State> state;
};

// The desktop picture from a picture of the whole root window: the bounding box of the monitors,
// sharing the root picture's pixels, with every pixel that no monitor covers set to opaque black and
// every other pixel made opaque (the padding byte of 24-bit pixels is not defined). The root picture
// is changed in place. No monitors means one monitor covering the whole root window. Where digest is
// given, *digest is pictureDigest of the picture returned, taken on the same pass.
QImage desktopFromRoot(QImage root, const QList<QRect> &monitors, quint64 *digest = nullptr);

// The root window of the X screen that Qt's connection uses (the one $DISPLAY names); 0 off X11.
quint32 x11RootWindow();

// Whether Qt's connection to the X server has broken (the server ended, or the connection was cut):
// then nothing more can be asked of the display. False off X11.
bool x11DisplayLost();

#endif
