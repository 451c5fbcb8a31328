#ifndef VANDOFINDER_X11WINDOWSIZE_H
#define VANDOFINDER_X11WINDOWSIZE_H

#include <QSize>
#include <QWindow>

// The size of the window's X11 window as the X server has it now, in device pixels (one round trip
// to the server). False where there is none: not on Qt's xcb platform, no native window yet, or a
// build without xcb.
bool x11WindowDeviceSize(QWindow *window, QSize *size);

#endif
