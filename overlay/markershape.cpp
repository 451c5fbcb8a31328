#include "markershape.h"

#include "translucentshape.h"

#ifdef VANDOFINDER_XCB_SHAPE
#include "windowshape.h"
#include "x11translucent.h"

#include <QGuiApplication>
#endif

std::unique_ptr<MarkerShape> makeMarkerShape()
{
#ifdef VANDOFINDER_XCB_SHAPE
    // Where a compositing manager runs, it blends translucent windows: the markers need no shape,
    // whose every change costs the X server time for each of its rectangles.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && x11CompositorRunning())
        return std::make_unique<X11Translucent>();
    // Without the shape extension on the server, a translucent window, which needs a compositor.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && shapeRectanglesPerRequest() > 0)
        return std::make_unique<X11Shape>();
#endif
    return std::make_unique<TranslucentShape>();
}
