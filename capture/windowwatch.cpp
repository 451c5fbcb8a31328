#include "windowwatch.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#ifdef VANDOFINDER_XCB
#include <xcb/xcb.h>
#endif

namespace {

#ifdef VANDOFINDER_XCB
// Qt asks for the structure notices of its top-level windows, so the X server tells it when one of
// them is destroyed. One that Qt destroys itself has lost its platform window by then; one that
// still has it was destroyed by someone else.
class DestroyedOutside : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (destroyed->window != destroyed->event)
            return false; // a child's notice
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!window->handle() || window->winId() != WId(destroyed->window))
                continue;
            // Closed once the event is handled: the window and the program take the way of a close.
            QPointer<QWindow> closing(window);
            QMetaObject::invokeMethod(window, [closing] {
                if (closing)
                    closing->close();
            }, Qt::QueuedConnection);
        }
        return false;
    }
};
#endif

} // namespace

std::unique_ptr<QAbstractNativeEventFilter> closeWindowsDestroyedOutside()
{
#ifdef VANDOFINDER_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto filter = std::make_unique<DestroyedOutside>();
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    return filter;
#else
    return nullptr;
#endif
}
