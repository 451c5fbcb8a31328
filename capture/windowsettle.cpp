#include "windowsettle.h"

#ifdef VANDOFINDER_XCB
#include "x11/x11windowsize.h"
#endif

#include <QGuiApplication>

#include <cmath>

WindowSettle::WindowSettle(QObject *parent) : QObject(parent)
{
    poll.setInterval(2);
    connect(&poll, &QTimer::timeout, this, &WindowSettle::look);
    // One more turn of the event loop once the size is there: the repaints it caused come first.
    last.setSingleShot(true);
    last.setInterval(0);
    connect(&last, &QTimer::timeout, this, [this] {
        QGuiApplication::sync(); // what the server sent meanwhile is handled, the repaints gone out
        emit settled(inTime);
    });
}

void WindowSettle::start(QWindow *target, QSize size, int limitMs)
{
    cancel();
    window = target;
    wanted = size;
    limit = limitMs;
    elapsed.start();
    look();
    if (!last.isActive())
        poll.start();
}

void WindowSettle::cancel()
{
    poll.stop();
    last.stop();
}

bool WindowSettle::reached() const
{
    if (!window)
        return true; // nothing to wait for
#ifdef VANDOFINDER_XCB
    QSize device;
    if (x11WindowDeviceSize(window, &device)) {
        const qreal ratio = window->devicePixelRatio();
        return std::abs(device.width() - wanted.width() * ratio) < 1.0
                && std::abs(device.height() - wanted.height() * ratio) < 1.0;
    }
#endif
    return window->geometry().size() == wanted;
}

void WindowSettle::look()
{
    const bool there = reached();
    if (!there && elapsed.elapsed() < limit)
        return;
    poll.stop();
    inTime = there;
    last.start();
}
