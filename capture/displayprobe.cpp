/*
 * Finds out whether a display answers by really connecting to it, with plain system and xcb calls
 * that need no toolkit application. The constructor walks the candidate platforms in order and
 * stops at the first that answers; an X connection is then kept open in x11, while a Wayland one
 * is closed at once. release() gives the kept connection up, and the destructor calls it too.
 */
#include "displayprobe.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

#ifdef VANDOFINDER_XCB
#include <xcb/xcb.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>

namespace {

#ifdef VANDOFINDER_XCB
// An open connection to the X display, or null.
xcb_connection_t *x11Connection()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    // xcb_connect hands back an object even when it fails, so the error state decides, and a
    // failed connection still has to go through xcb_disconnect to be freed.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0)
        return connection;
    xcb_disconnect(connection);
    return nullptr;
}
#endif

bool waylandAnswers()
{
#ifdef Q_OS_UNIX
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        name = runtime + '/' + name;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A name that would fill the whole array is refused, so a zero byte of the cleared address
    // always ends the copied path.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool answers = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return answers;
#else
    return true;
#endif
}

// The platforms the toolkit would try, in order.
QByteArrayList platformsTried(int argc, char **argv)
{
    QByteArray asked;
    // The last pair wins, and a "-platform" with no value after it is ignored.
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "-platform") == 0 || std::strcmp(argv[index], "--platform") == 0)
            asked = argv[index + 1];
    }
    if (asked.isEmpty())
        asked = qgetenv("QT_QPA_PLATFORM");
    if (!asked.isEmpty())
        return asked.split(';');
    // The toolkit's own choice: X11, but Wayland in a Wayland session (not GNOME's, where it keeps X11).
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP").toLower() + qgetenv("XDG_SESSION_DESKTOP").toLower();
    if (session == "wayland" && !desktops.contains("gnome"))
        return {"wayland"};
    return {"xcb"};
}

} // namespace

DisplayProbe::DisplayProbe(int argc, char **argv)
{
    // With "wayland;xcb", a Wayland socket that refuses leads on to X11; when no entry answers,
    // answered stays false.
    for (const QByteArray &entry : platformsTried(argc, argv)) {
        const QByteArray platform = entry.split(':').first().trimmed().toLower(); // "xcb:option=..."
        if (platform.startsWith("xcb")) {
#ifdef VANDOFINDER_XCB
            x11 = x11Connection();
            answered = x11 != nullptr;
#else
            answered = true; // the toolkit's to find out
#endif
        } else {
            answered = platform.startsWith("wayland") ? waylandAnswers() : true;
        }
        if (answered)
            return;
    }
}

DisplayProbe::~DisplayProbe()
{
    release();
}

void DisplayProbe::release()
{
#ifdef VANDOFINDER_XCB
    if (x11)
        xcb_disconnect(x11);
#endif
    // Cleared so that the destructor does not disconnect again after an explicit release().
    x11 = nullptr;
}
