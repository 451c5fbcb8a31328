#ifndef VANDOFINDER_WINDOWSHAPE_H
#define VANDOFINDER_WINDOWSHAPE_H

#include <QRect>
#include <QWindow>

#include <vector>

// Limits the visible part of a top-level window to the given rectangles, in the window's device
// pixels from its top-left corner, through the X11 shape extension: everything outside them is
// whatever lies beneath, untouched. The rectangles must not overlap. Unlike QWindow::setMask, whose
// region is in scaled units, this keeps every device pixel at a scale factor above 1. Creates the
// native window where it does not exist yet. Returns false where there is no such shape (not X11,
// no shape extension on the server, built without xcb-shape); then nothing is changed.
bool setWindowDeviceShape(QWindow *window, const std::vector<QRect> &rectangles);

#endif
