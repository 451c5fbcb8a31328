#include "markershape.h"

#include "translucentshape.h"

#ifdef VANDOFINDER_XCB_SHAPE
#include "windowshape.h"

#include <QGuiApplication>
#endif

std::unique_ptr<MarkerShape> makeMarkerShape()
{
#ifdef VANDOFINDER_XCB_SHAPE
    // Without the shape extension on the server, a translucent window, which needs a compositor.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && shapeRectanglesPerRequest() > 0)
        return std::make_unique<X11Shape>();
#endif
    return std::make_unique<TranslucentShape>();
}
