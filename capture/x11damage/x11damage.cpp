#include "x11damage.h"

#include <QGuiApplication>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

std::unique_ptr<X11Damage> X11Damage::open()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11)
        return nullptr;
    // The display Qt is on, by name; the screen Qt's connection was opened with.
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(qgetenv("DISPLAY").constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_damage_id);
    Reply<xcb_damage_query_version_reply_t> version(
            extension && extension->present
                    ? xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr)
                    : nullptr,
            &std::free);
    if (!version) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber && screens.rem; ++index)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_window_t root = screens.data->root;
    const xcb_damage_damage_t damage = xcb_generate_id(connection);
    Reply<xcb_generic_error_t> error(
            xcb_request_check(connection, xcb_damage_create_checked(connection, damage, root,
                                                                    XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)),
            &std::free);
    // A window moved on the screen is copied, not drawn: the server's damage leaves out what a
    // window covering the whole screen shows moved. The root's children's moves, stacking, maps and
    // unmaps come as events of their own.
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    Reply<xcb_generic_error_t> selectError(
            error ? nullptr
                  : xcb_request_check(connection, xcb_change_window_attributes_checked(
                                                          connection, root, XCB_CW_EVENT_MASK, mask)),
            &std::free);
    if (error || selectError) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<X11Damage> changes(new X11Damage(connection, root, damage, extension->first_event));
    // The top-level windows there are now; those made later are added as they come.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr),
                                       &std::free);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index)
            changes->watchWindow(children[index]);
    }
    return changes;
}

void X11Damage::watchWindow(unsigned window)
{
    // A window gone meanwhile makes an error event, which the next look skips; its damage object
    // goes with the window.
    const xcb_damage_damage_t id = xcb_generate_id(connection);
    xcb_damage_create(connection, id, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    windowDamage.push_back({window, id});
}

void X11Damage::forgetWindow(unsigned window)
{
    windowDamage.erase(std::remove_if(windowDamage.begin(), windowDamage.end(),
                                      [window](const WindowDamage &each) { return each.window == window; }),
                       windowDamage.end());
}

X11Damage::X11Damage(xcb_connection_t *connection, unsigned root, unsigned damage, unsigned char firstEvent)
    : connection(connection), root(root), damage(damage), firstEvent(firstEvent)
{
}

X11Damage::~X11Damage()
{
    notifier.reset();
    for (const WindowDamage &each : windowDamage)
        xcb_damage_destroy(connection, each.damage);
    xcb_damage_destroy(connection, damage);
    xcb_flush(connection);
    xcb_disconnect(connection);
}

bool X11Damage::changedSinceLast()
{
    if (xcb_connection_has_error(connection))
        return true;
    // The repair first: a drawing after it raises a new event, read now or at the next look.
    xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
    for (const WindowDamage &each : windowDamage)
        xcb_damage_subtract(connection, each.damage, XCB_NONE, XCB_NONE);
    // The round trip: the events of every drawing that the server did before come before its reply.
    Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    readEvents();
    // The root's damage alone is a change; with an own window's, the server drew the screen for it.
    const bool changed = !looked || !focus || otherChanged || (rootDamaged && !ownDamaged);
    looked = true;
    reported = false;
    otherChanged = rootDamaged = ownDamaged = false;
    return changed;
}

bool X11Damage::isOwn(unsigned window) const
{
    return std::find(own.begin(), own.end(), window) != own.end();
}

void X11Damage::setOwnWindows(const QList<quintptr> &windows)
{
    own.assign(windows.begin(), windows.end());
}

bool X11Damage::readEvents()
{
    bool change = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == firstEvent + XCB_DAMAGE_NOTIFY) {
            const auto *damaged = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            if (damaged->drawable == root)
                rootDamaged = change = true;
            else if (isOwn(damaged->drawable))
                ownDamaged = true;
            else
                otherChanged = change = true;
        } else if (type != 0) {
            // The root's children's moves, maps, unmaps, restacking, ...: all of them start with the
            // event window (the root) and the window concerned.
            const auto *structure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
            if (!isOwn(structure->window))
                otherChanged = change = true;
            if (type == XCB_CREATE_NOTIFY)
                watchWindow(reinterpret_cast<xcb_create_notify_event_t *>(event)->window);
            else if (type == XCB_DESTROY_NOTIFY)
                forgetWindow(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
        }
        std::free(event);
    }
    return change;
}

void X11Damage::eventsArrived()
{
    if (readEvents() && !reported) {
        reported = true;
        if (notify)
            notify();
    }
    if (xcb_connection_has_error(connection))
        notifier.reset(); // a broken connection stays readable; the next look says "changed"
}

void X11Damage::notifyChanges(std::function<void()> changed)
{
    notify = std::move(changed);
    if (!notify) {
        notifier.reset();
        return;
    }
    if (!notifier && !xcb_connection_has_error(connection)) {
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { eventsArrived(); });
    }
    xcb_flush(connection);
}
