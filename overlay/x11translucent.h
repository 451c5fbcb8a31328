#ifndef VANDOFINDER_X11TRANSLUCENT_H
#define VANDOFINDER_X11TRANSLUCENT_H

// Translucent marker windows on an X11 desktop that a compositing manager draws (built where the
// xcb headers are). The compositing manager blends each window of 32 bits a pixel by its alpha, so
// the pixels between the rings show the desktop without a shape; without one the server shows
// those pixels black, so the way holds only while the manager runs.

#include "translucentshape.h"

#include <QtGlobal>

// Whether a compositing manager holds the selection _NET_WM_CM_Sn of the X screen that DISPLAY
// names: a round trip to the server (two the first time, for the selection's name); false where the
// platform is not xcb.
class X11Compositor
{
public:
    bool running();

private:
    quint32 atom = 0; // the selection's, once known
};

// The same, once.
bool x11CompositorRunning();

class X11Translucent : public TranslucentShape
{
public:
    bool stillSuits() const override { return compositor.running(); }

private:
    mutable X11Compositor compositor;
};

#endif
