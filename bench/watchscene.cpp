// watchscene: the game of watchbench, in a process of its own as a game is, so that its drawing
// counts neither in the watch's CPU time nor waits for the watch's thread. A window over the whole
// screen shows a busy game-like picture (hundreds of hits) larger than the screen; on "scroll" (a
// line on standard input) it starts to scroll the picture by 3 x 2 pixels every 200 ms, bouncing
// inside it, repainting the whole window each step as a game does, on "still" it stops, and on
// "step" it takes one step at once.
//
// Standard output: "shown" once the window is on the screen, then "step NS" for each step, NS the
// CLOCK_MONOTONIC time in nanoseconds when the step began (its paint comes right after).

#include "support/pictures.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class Scene : public QWidget
{
public:
    explicit Scene(QSize screen) : picture(pictures::gamePicture(screen.width() + 64, screen.height() + 64, 7))
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QRect(QPoint(0, 0), screen));
        step.setInterval(200);
        step.setTimerType(Qt::PreciseTimer);
        connect(&step, &QTimer::timeout, this, &Scene::takeStep);
    }
    void scroll(bool on) { on ? step.start() : step.stop(); }

    void takeStep()
    {
        const qint64 began = monotonicNs();
        offset += direction;
        if (offset.x() <= 0 || offset.x() + 3 > 60)
            direction.setX(-direction.x());
        if (offset.y() <= 0 || offset.y() + 2 > 40)
            direction.setY(-direction.y());
        repaint();
        QGuiApplication::sync();
        std::printf("step %lld\n", began);
        std::fflush(stdout);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(-offset, picture);
    }

private:
    QImage picture;
    QTimer step;
    QPoint offset;
    QPoint direction{3, 2};
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QScreen *screen = QGuiApplication::primaryScreen();
    Scene scene(screen->geometry().size());
    scene.show();
    QTimer::singleShot(300, [] {
        QGuiApplication::sync();
        std::printf("shown\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&scene, &input] {
        char line[64] = {};
        const ssize_t length = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (length <= 0) {
            input.setEnabled(false);
            QGuiApplication::quit(); // the benchmark has gone
            return;
        }
        if (std::strncmp(line, "scroll", 6) == 0)
            scene.scroll(true);
        else if (std::strncmp(line, "still", 5) == 0)
            scene.scroll(false);
        else if (std::strncmp(line, "step", 4) == 0)
            scene.takeStep();
    });
    return application.exec();
}
