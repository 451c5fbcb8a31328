#ifndef VANDOFINDER_DESKTOPCAPTURE_H
#define VANDOFINDER_DESKTOPCAPTURE_H

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <qwindowdefs.h>

#include <memory>
#include <optional>

// The whole desktop at full device resolution, with a device pixel ratio of 1, so that its pixels
// are the pixels the scan reports. Needs a QGuiApplication. An empty picture means the desktop could
// not be grabbed; *error (where given) then says why.
//
// The way is chosen by the environment variable VANDOFINDER_CAPTURE:
//   auto (or unset)  on X11 the X server's shared memory where it works (see x11shmcapture.h),
//                    otherwise the toolkit grabs every screen; on Wayland, or where the toolkit's
//                    grab comes back empty, the desktop portal takes the picture instead;
//   toolkit          the toolkit only;
//   x11shm           the X server's shared memory only (Qt's xcb platform, a server with MIT-SHM
//                    on this machine, a build with xcb); anywhere else the capture fails and says why;
//   portal           the desktop portal only (see portalcapture.h).
// Any other value captures nothing and names the bad value in *error.
//
// With several screens the picture covers their bounding box (see desktopLayout); parts of it that
// no screen covers are opaque black. Origin is the desktop's top-left corner.
//
// The portal answers later, through the event loop: grab() leaves that to a caller that can wait
// (ScanSession::startCapture, with a PortalScreenshot; see grab()).
//
// A DesktopGrabber keeps what one grab leaves for the next: the X11 shared-memory grabber (where this
// build has it) with its segment and what it knows of the monitors. A picture from the shared memory
// lives on the segment that the grabber's next grab reuses while nothing holds the picture any more;
// a caller that grabs again and again keeps one grabber and lets go of the last picture (and every
// copy that shares its pixels) before the next grab, or each grab makes a segment of its own. The
// picture stays valid after the grabber is gone. One thread at a time uses a grabber.
//
// grabBeneath leaves windows of this program out of the picture (the markers over the desktop, the
// tool's own window) while they stay on the screen: the picture is the desktop as if those windows
// were not mapped, with nothing hidden, unmapped or repainted for it, so that it may be taken while
// the markers are shown. That works on X11 with the Composite and shape extensions, through the X
// server's shared memory (see x11beneath.h), where VANDOFINDER_CAPTURE is auto or x11shm; there the
// grabber's first canLeaveOut() or grabBeneath() has the X server keep every top-level window's
// contents whole off the screen from then on, for as long as the grabber lives (the windows repaint
// once; call canLeaveOut() before the windows to be left out are shown, so that the windows beneath
// have repainted by the first grab). Pixels of the windows left out that no window beneath covers
// show the desktop picture that desktop-picture tools leave on the root window (_XROOTPMAP_ID,
// ESETROOT_PMAP_ID); where there is none, they are black. Anywhere else (Wayland, the toolkit's grab,
// the portal, an X server without Composite) grabBeneath takes grab()'s picture, with the windows in
// it, and says so.
class DesktopGrabber
{
public:
    DesktopGrabber();
    ~DesktopGrabber();
    DesktopGrabber(const DesktopGrabber &) = delete;
    DesktopGrabber &operator=(const DesktopGrabber &) = delete;

    // Where only the desktop portal can take the picture (Wayland, the portal way, or the toolkit's
    // grab came back empty), which answers later: with portalNeeded, an empty picture, *portalNeeded
    // set and the other ways' reason (if any) in *error, for the caller to ask PortalScreenshot and
    // join the reasons with portalCaptureError; without it, a failure that says so.
    QPixmap grab(QString *error = nullptr, bool *portalNeeded = nullptr);

    // Whether grabBeneath can leave windows out here, and sets up what it needs for that (once);
    // false and the reason in *reason where it cannot.
    bool canLeaveOut(QString *reason = nullptr);

    // The desktop picture as grab() takes it (format, size, layout, ratio 1), as if the given
    // top-level windows (X window ids, as QWidget::winId() gives them; under a window manager each
    // with its frame) were not mapped. An empty picture and the reason in *error where nothing could
    // be grabbed. *shortfall (where given) is empty where the picture leaves every one of the windows
    // out entirely; otherwise it says why not: where windows cannot be left out here (the picture is
    // then grab()'s, the windows in it), or how many of their pixels are black because nothing
    // beneath them could be read.
    QPixmap grabBeneath(const QList<WId> &ownWindows, QString *error = nullptr, QString *shortfall = nullptr);

    // pictureDigest of the last grab's picture, where the grab took it on its way over the pixels
    // (the X11 shared-memory grab); empty otherwise.
    std::optional<quint64> lastDigest() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Why a capture that ended at the desktop portal failed: the portal's reason, after the other ways'
// where they failed first.
QString portalCaptureError(const QString &otherReason, const QString &portalReason);

// One grab with a grabber of its own (which asks the X server anew for everything it needs).
QPixmap grabDesktop(QString *error = nullptr);

// One screen's grab, as the toolkit reports the screen.
struct ScreenPicture
{
    QPoint position;              // QScreen::geometry().topLeft()
    qreal devicePixelRatio = 1;   // QScreen::devicePixelRatio()
    QImage picture;               // the grab, in device pixels
};

// Where each screen's picture goes in the desktop picture, in device pixels, origin at the top-left
// corner of the bounding box; each rectangle has its picture's full device size. Qt's own high-DPI
// scaling (QT_SCALE_FACTOR, per-screen factors on X11 and Windows) keeps the screens' positions in
// device pixels and scales only their sizes, so each picture is placed at its screen's position as
// it stands. Where that would make two pictures overlap (platforms that report positions in scaled
// units, such as macOS with screens of different scales), every position is multiplied by the
// largest device pixel ratio instead: a screen then never reaches past its scaled logical area, so
// nothing overlaps, at the cost of black gaps beside screens of a lower ratio.
QList<QRect> desktopLayout(const QList<ScreenPicture> &screens);

// Where each of the live screens lies in the desktop picture that grabDesktop takes, in device
// pixels: the places of desktopLayout for screens of their device sizes.
class QScreen;
QList<QRect> screenPlaces(const QList<QScreen *> &screens);

// The desktop picture: the bounding box of desktopLayout, opaque black, with every screen's picture
// drawn pixel for pixel at its place. A single screen gives its own picture (with a ratio of 1).
QImage composeDesktop(const QList<ScreenPicture> &screens);

#endif
