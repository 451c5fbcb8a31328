#include "screenchanges.h"

#ifdef VANDOFINDER_X11DAMAGE
#include "x11damage.h"
#endif

#include <QGuiApplication>

namespace {

// Where the window system cannot say: every look sees a change.
class AlwaysChanged : public ScreenChanges
{
public:
    bool changedSinceLast() override { return true; }
};

} // namespace

std::unique_ptr<ScreenChanges> makeScreenChanges()
{
#ifdef VANDOFINDER_X11DAMAGE
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto damage = X11Damage::open())
            return damage;
    }
#endif
    return std::make_unique<AlwaysChanged>();
}
