#ifndef VANDOFINDER_X11DAMAGE_H
#define VANDOFINDER_X11DAMAGE_H

#include "screenchanges.h"

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;

// The changes on an X server through its Damage extension (built where the xcb-damage headers are):
// a connection of its own to the display that Qt uses, with one damage object on the root window
// (report level non-empty: one event each time the damage goes from nothing to something), and the
// root's children's moves, restacking, maps and unmaps, and one damage object on each of the root's
// children (their drawing, also where Composite redirects them off the screen; a window new on the
// screen counts at two looks, as its damage starts as its whole area). Each look
// repairs all damage, makes a round trip so that every event of a drawing done before it has come
// in, and reads the events.
class X11Damage : public ScreenChanges
{
public:
    // The damage of Qt's X display; null where the connection fails or the server has no Damage.
    static std::unique_ptr<X11Damage> open();
    ~X11Damage() override;
    X11Damage(const X11Damage &) = delete;
    X11Damage &operator=(const X11Damage &) = delete;

    bool changedSinceLast() override;
    void notifyChanges(std::function<void()> changed) override;
    void setOwnWindows(const QList<quintptr> &windows) override;

private:
    X11Damage(xcb_connection_t *connection, unsigned root, unsigned damage, unsigned char firstEvent);
    void watchWindow(unsigned window);
    void forgetWindow(unsigned window);
    // Reads the events that have come in; whether one may be a change (the root's damage may be the
    // own windows', which the look tells).
    bool readEvents();
    bool isOwn(unsigned window) const;
    void eventsArrived();

    // A top-level window's own damage: where the windows are redirected (Composite, as the grab
    // that leaves the tool's windows out has them), their drawing goes off the screen, past the
    // root's damage.
    struct WindowDamage
    {
        unsigned window;
        unsigned damage;
    };
    std::vector<WindowDamage> windowDamage;

    xcb_connection_t *connection;
    unsigned root;
    unsigned damage;
    unsigned char firstEvent; // the extension's first event code
    bool looked = false;
    bool reported = false; // a change came in since the last look (and was told, where asked)
    // Since the last look: another window changed; the root's damage; an own window's damage.
    bool otherChanged = false;
    bool rootDamaged = false;
    bool ownDamaged = false;
    std::vector<unsigned> own;
    std::function<void()> notify;
    std::unique_ptr<QSocketNotifier> notifier; // the connection's socket, while notify is set
};

#endif
