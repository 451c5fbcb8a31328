#ifndef VANDOFINDER_WINDOWSETTLE_H
#define VANDOFINDER_WINDOWSETTLE_H

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWindow>

// Waits, in the event loop, until a window that was just resized has that size on the screen, so
// that a capture taken then shows what lay beneath the part it gave up. On X11 a window manager
// answers a resize later, when it has applied it: the window's size is asked of the X server (one
// round trip each time) until it is the one asked for, and then the event loop runs once more, so
// that the windows of this process beneath it repaint what they were told to (their expose events
// came before the server's answer). Elsewhere the toolkit's own geometry tells. It waits at most a
// limit; settled() says whether the size was reached in time.
class WindowSettle : public QObject
{
    Q_OBJECT

public:
    explicit WindowSettle(QObject *parent = nullptr);

    // Starts waiting for the window to have this size, in the toolkit's units (as QWidget::resize
    // takes it); an earlier wait is given up without a signal.
    void start(QWindow *window, QSize size, int limitMs = 1000);
    void cancel();
    bool isWaiting() const { return poll.isActive() || last.isActive(); }

signals:
    void settled(bool inTime);

private:
    bool reached() const;
    void look();

    QPointer<QWindow> window;
    QSize wanted;
    int limit = 0;
    QElapsedTimer elapsed;
    QTimer poll;
    QTimer last;
    bool inTime = false;
};

#endif
