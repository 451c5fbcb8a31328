#ifndef VANDOFINDER_XCBSUPPORT_H
#define VANDOFINDER_XCBSUPPORT_H

// What the capture's X11 back ends share: an xcb reply freed when it goes out of scope, and Qt's own
// connection to the X server.

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace xcbsupport {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Qt's own connection to the X server, where the application runs on the xcb platform.
inline xcb_connection_t *qtConnection()
{
#if QT_CONFIG(xcb)
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return nullptr;
    auto *x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
#else
    return nullptr;
#endif
}

} // namespace xcbsupport

#endif
