#ifndef VANDOFINDER_SCREENCHANGES_H
#define VANDOFINDER_SCREENCHANGES_H

#include <memory>

// Whether anything on the screens changed since the last look: what lets watch leave out the grab
// and the scan of a round over a still desktop. Every drawing on the screens counts, the tool's own
// windows' (the markers over the desktop) too, so that a marker update costs one more round.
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
};

// The way of the window system that the application runs on (needs a QGuiApplication).
std::unique_ptr<ScreenChanges> makeScreenChanges();

#endif
