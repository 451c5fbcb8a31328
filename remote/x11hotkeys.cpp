/*
 * Grabs keys on the whole X desktop and turns their presses into pressed(id). grab() translates a
 * Qt key to a keysym, then to a keycode of this keyboard, and asks the server for it on each root
 * window; what succeeds is kept in grabs. readEvents() runs when the socket notifier sees data and
 * matches each press against that list. Both sides rely on lockMask, which the constructor works
 * out once: grab() adds its bits in every combination, readEvents() strips them again.
 */
#include "x11hotkeys.h"

#include "translate.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

constexpr uint32_t keysymNumLock = 0xff7f;
constexpr uint32_t keysymScrollLock = 0xff14;

// The X keysym of a Qt key, for the keys a hot key is made of; 0 for one that has none here.
uint32_t keysymOf(int key)
{
    // Letters must be tested before the printable range below, which contains them too: Qt::Key_C
    // is 0x43, but the key's unshifted keysym is 'c', 0x63.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return uint32_t(key); // Latin-1 keys have their character as keysym
    // The function keys are consecutive in both numberings: F3 gives 0xffbe + 2 = 0xffc0.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return uint32_t(0xffbe + key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Tab: return 0xff09;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Return: return 0xff0d;
    case Qt::Key_Enter: return 0xff8d;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Pause: return 0xff13;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    case Qt::Key_Menu: return 0xff67;
    default: return 0;
    }
}

// Alt is taken as Mod1 and Meta as Mod4, without asking the keyboard's modifier map; other Qt
// modifiers add no bit.
uint16_t modifiersOf(Qt::KeyboardModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

X11Hotkeys::X11Hotkeys()
{
    connection = xcb_connect(nullptr, nullptr);
    // symbols stays null on this path, which makes grab() refuse with an error. The connection
    // object still exists and is released by the destructor.
    if (xcb_connection_has_error(connection))
        return;
    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem;
         xcb_screen_next(&screen))
        roots.push_back(screen.data->root);
    symbols = xcb_key_symbols_alloc(connection);
    // modifierOf() needs both the connection and symbols, so this comes after them. A lock key
    // that the keyboard lacks adds no bit.
    lockMask = XCB_MOD_MASK_LOCK | modifierOf(keysymNumLock) | modifierOf(keysymScrollLock);
    notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &X11Hotkeys::readEvents);
}

X11Hotkeys::~X11Hotkeys()
{
    // The notifier watches the connection's descriptor, so it goes before xcb_disconnect closes
    // that.
    notifier.reset();
    if (symbols)
        xcb_key_symbols_free(symbols);
    xcb_disconnect(connection); // lets go of every grab
}

// The modifier bit that a key (NumLock, ScrollLock) sets on this keyboard; 0 where none.
uint16_t X11Hotkeys::modifierOf(uint32_t keysym) const
{
    uint16_t mask = 0;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes)
        return 0;
    xcb_get_modifier_mapping_reply_t *mapping =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (mapping) {
        // The reply is a table of 8 rows, one for each modifier bit, with perModifier keycodes in
        // a row. With 4 in a row, a match at index 17 lies in row 4 and sets 1 << 4 = 0x10.
        const xcb_keycode_t *keys = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                for (const xcb_keycode_t *code = codes; *code != XCB_NO_SYMBOL; ++code)
                    if (keys[modifier * perModifier + i] == *code)
                        mask |= uint16_t(1 << modifier);
        std::free(mapping);
    }
    std::free(codes);
    return mask;
}

bool X11Hotkeys::grab(int id, const QKeySequence &keys, QString *error)
{
    const QString text = keys.toString();
    if (!symbols || xcb_connection_has_error(connection)) {
        *error = ::tr("%1: no connection to the X server").arg(text);
        return false;
    }
    if (keys.count() != 1) {
        *error = ::tr("\"%1\" is not one key with its modifiers").arg(text);
        return false;
    }
    const QKeyCombination combination = keys[0];
    const uint32_t keysym = keysymOf(combination.key());
    xcb_keycode_t *codes = keysym ? xcb_key_symbols_get_keycode(symbols, keysym) : nullptr;
    // The keycode list ends with XCB_NO_SYMBOL, so a list that starts with it is empty.
    if (!codes || *codes == XCB_NO_SYMBOL) {
        std::free(codes);
        *error = ::tr("%1: there is no such key on this keyboard").arg(text);
        return false;
    }
    // Where several keys carry the keysym, the first one is grabbed.
    const uint8_t keycode = codes[0];
    std::free(codes);
    const uint16_t modifiers = modifiersOf(combination.keyboardModifiers());

    // Every combination of the lock modifiers: each subset of lockMask's bits.
    std::vector<xcb_void_cookie_t> cookies;
    // Subtracting 1 and masking steps down through the subsets: a lockMask of 0x12 gives 0x12,
    // 0x10, 0x02, 0. The loop has to stop after 0, since the next step would wrap round to
    // lockMask.
    for (uint16_t locks = lockMask;; locks = uint16_t((locks - 1) & lockMask)) {
        for (uint32_t root : roots)
            cookies.push_back(xcb_grab_key_checked(connection, 1, root, uint16_t(modifiers | locks), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (locks == 0)
            break;
    }
    bool taken = false;
    // All requests are sent before the first check, so the waiting is shared. The loop goes on
    // after a failure because each cookie may hold an error of its own to free.
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *failure = xcb_request_check(connection, cookie)) {
            taken = true;
            std::free(failure);
        }
    }
    if (taken) {
        // Some combinations or screens may have been granted before another was refused; the whole
        // set is given back, so a key is held completely or not at all.
        ungrab(keycode, modifiers);
        *error = ::tr("%1 is held by another program").arg(text);
        return false;
    }
    grabs.push_back({id, keycode, modifiers});
    return true;
}

void X11Hotkeys::ungrab(uint8_t keycode, uint16_t modifiers)
{
    for (uint16_t locks = lockMask;; locks = uint16_t((locks - 1) & lockMask)) {
        for (uint32_t root : roots)
            xcb_ungrab_key(connection, keycode, root, uint16_t(modifiers | locks));
        if (locks == 0)
            break;
    }
    // Nothing here waits for a reply, so the requests would otherwise stay in the output buffer.
    xcb_flush(connection);
}

void X11Hotkeys::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        // The top bit only marks events sent by another client; the rest is the type.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
            // Drops the lock bits and, above the low 8 bits, the mouse buttons. With lockMask
            // 0x12, Ctrl with NumLock and the first button held, 0x114, becomes 0x04, the value
            // that grab() stored.
            const uint16_t modifiers = press->state & uint16_t(~lockMask) & 0xff;
            for (const Grab &grab : grabs)
                if (grab.keycode == press->detail && grab.modifiers == modifiers)
                    emit pressed(grab.id);
        }
        std::free(event);
    }
}

std::unique_ptr<GlobalHotkeys> GlobalHotkeys::create()
{
    // Under another platform plugin, such as Wayland's, an X server might still be reachable, but
    // its grabs would not cover every program.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return std::make_unique<X11Hotkeys>();
}
