#ifndef VANDOFINDER_WINDOWWATCH_H
#define VANDOFINDER_WINDOWWATCH_H

#include <QAbstractNativeEventFilter>

#include <memory>

// A top-level window whose native window is destroyed from outside the program (on X11, by another
// client: "xdotool windowclose", a window manager's kill) is closed as if the user had closed it,
// so that a program whose last window is gone ends as after a close, instead of running on with no
// window. Needs a QGuiApplication; the watch lasts as long as the object returned. Elsewhere than on
// X11 it does nothing (and returns nothing).
std::unique_ptr<QAbstractNativeEventFilter> closeWindowsDestroyedOutside();

#endif
