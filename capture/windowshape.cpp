/*
 * Sends the rectangles to the X server as the window's bounding shape, over Qt's own connection,
 * in chunks: the first request replaces the old shape and later ones add to it.
 */
#include "windowshape.h"

#include <QGuiApplication>

#ifdef VANDOFINDER_XCB_SHAPE
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <limits>
#endif

bool setWindowDeviceShape(QWindow *window, const std::vector<QRect> &rectangles)
{
#ifdef VANDOFINDER_XCB_SHAPE
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window)
        return false;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present)
        return false;
    const auto id = xcb_window_t(window->winId());

    // X rectangles have 16-bit fields; a screen never comes near them. A long list goes in several
    // requests (set, then union), each well within the server's request size.
    constexpr size_t perRequest = 32768;
    std::vector<xcb_rectangle_t> chunk;
    chunk.reserve(std::min(rectangles.size(), perRequest));
    size_t sent = 0;
    // The body runs at least once, so an empty list still sends a set request, which leaves
    // nothing of the window visible. 40000 rectangles go as 32768 and then 7232.
    do {
        chunk.clear();
        const size_t end = std::min(rectangles.size(), sent + perRequest);
        for (size_t index = sent; index < end; ++index) {
            const QRect &r = rectangles[index];
            chunk.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        }
        // The list must come sorted by top, then left, in bands of equal top and height: the
        // server may refuse another order.
        xcb_shape_rectangles(connection, sent == 0 ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION,
                             XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                             uint32_t(chunk.size()), chunk.data());
        sent = end;
    } while (sent < rectangles.size());
    xcb_flush(connection);
    return true;
#else
    Q_UNUSED(window);
    Q_UNUSED(rectangles);
    return false;
#endif
}
