/*
 * Asks the X server, over the connection that Qt already holds, whether anyone owns the
 * compositing manager's selection. running() fetches the connection anew on each call but keeps
 * the selection's atom in the object, so a kept X11Compositor saves a round trip that the free
 * function, with its temporary object, pays each time.
 */
#include "x11translucent.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

bool X11Compositor::running()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    if (atom == XCB_ATOM_NONE) {
        // The screen that DISPLAY names (":0.1" is screen 1), whose manager's selection counts.
        int screen = 0;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
            screen = 0;
        // xcb_parse_display allocates the host name and leaves it to the caller to free.
        std::free(host);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        // The 0 has the server create the atom if nobody has used the name yet, so it can be kept
        // even when no manager has run so far.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
                xcb_intern_atom_reply(connection,
                                      xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr),
                &std::free);
        if (!reply)
            return false;
        atom = reply->atom;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr),
            &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool x11CompositorRunning()
{
    return X11Compositor().running();
}
