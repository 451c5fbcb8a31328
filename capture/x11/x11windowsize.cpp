/*
 * Asks the X server for the window's geometry and blocks for the reply; the caller's size is
 * written only on success.
 */
#include "x11windowsize.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

bool x11WindowDeviceSize(QWindow *window, QSize *size)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // winId() would create a missing native window, so the handle is tested first.
    if (!connection || !window || !window->handle())
        return false;
    xcb_get_geometry_reply_t *reply =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_drawable_t(window->winId())), nullptr);
    if (!reply)
        return false;
    *size = QSize(reply->width, reply->height);
    std::free(reply);
    return true;
}
