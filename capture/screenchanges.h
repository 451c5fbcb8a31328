#ifndef VANDOFINDER_SCREENCHANGES_H
#define VANDOFINDER_SCREENCHANGES_H

#include <QList>
#include <QtGlobal>

#include <functional>
#include <memory>

// Whether anything on the screens changed since the last look: what lets watch leave out the grab
// and the scan of a round over a still desktop. Every drawing on the screens counts, but that of the
// windows named the tool's own (setOwnWindows: the markers over the desktop, the tool's window).
//
// On X11 (where the xcb-damage headers are, see x11damage.h) the X server reports the changes to the
// root window and everything on it; everywhere else the answer is always "changed".
class ScreenChanges
{
public:
    virtual ~ScreenChanges() = default;

    // Whether the screens may have changed since the last call; the first call says true. A change
    // that the window system has drawn before the call is always counted by it or an earlier one.
    virtual bool changedSinceLast() = 0;

    // Calls the function (in the event loop of the thread that made this object) as soon as the
    // window system reports a change after the last look, once until the next look, so that a change
    // need not wait for the next look to be seen. Where the window system reports nothing (every
    // look sees a change) it is never called. An empty function stops the calls.
    virtual void notifyChanges(std::function<void()> changed) { Q_UNUSED(changed); }

    // The tool's own top-level windows (native ids), from the next look on: their drawing, and
    // their maps, moves and unmaps, are no change (a marker update then costs no second round). Where
    // the window system reports changes by window (X11), a change of the whole screen that comes
    // with one of theirs (the X server's drawing of the screen for them) counts as theirs, unless
    // another window changed too.
    virtual void setOwnWindows(const QList<quintptr> &windows) { Q_UNUSED(windows); }
};

// The way of the window system that the application runs on (needs a QGuiApplication).
std::unique_ptr<ScreenChanges> makeScreenChanges();

#endif
