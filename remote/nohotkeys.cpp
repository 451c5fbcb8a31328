#include "globalhotkeys.h"

// Without the xcb headers there is no key grab: the desktop binds `vandofinder --scan`.
std::unique_ptr<GlobalHotkeys> GlobalHotkeys::create()
{
    return nullptr;
}
