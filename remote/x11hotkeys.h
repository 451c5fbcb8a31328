#ifndef VANDOFINDER_X11HOTKEYS_H
#define VANDOFINDER_X11HOTKEYS_H

#include "globalhotkeys.h"

#include <QSocketNotifier>

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

// The X11 key grab: a connection of its own to the X server, whose key presses a socket notifier
// reads in the event loop. Each key is grabbed on every screen's root window with every
// combination of the lock modifiers, so that it works with NumLock, CapsLock or ScrollLock on.
class X11Hotkeys : public GlobalHotkeys
{
    Q_OBJECT

public:
    X11Hotkeys();
    ~X11Hotkeys() override;
    bool grab(int id, const QKeySequence &keys, QString *error) override;

private:
    struct Grab
    {
        int id;
        uint8_t keycode;
        uint16_t modifiers;
    };

    void readEvents();
    uint16_t modifierOf(uint32_t keysym) const;
    void ungrab(uint8_t keycode, uint16_t modifiers);

    xcb_connection_t *connection = nullptr;
    _XCBKeySymbols *symbols = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<uint32_t> roots;
    uint16_t lockMask = 0; // CapsLock, NumLock and ScrollLock as this keyboard maps them
    std::vector<Grab> grabs;
};

#endif
