// Watch on a real X server (make bench runs it under Xvfb at 1920x1080 and 3840x2160): a window of
// the benchmark's own shows a busy game-like picture over the whole screen, with hundreds of hits.
//
//   WatchedRound     one round of the watch (grab, scan, objects, marker update over the desktop)
//                    on a desktop that changes before every round (the window moves by a pixel),
//                    beside the grab and scan alone (a session of its own) for the ratio
//   WatchCpu         the watch at 10 Hz for 10 s over the still desktop and over one that scrolls
//                    by 3 pixels every 200 ms: the CPU time of this process (getrusage) per
//                    wall-clock time, in % of one core; over the scrolling one also the time from a
//                    change on the screen until its markers are over the desktop (median, p99)
//
// Times are wall-clock; the X server works in its own process, and its CPU is not in the share.

#include "capturetesting.h"
#include "desktopmarkers.h"
#include "scansession.h"
#include "scanwatch.h"
#include "support/pictures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The scene: a busy picture larger than the screen, shown by a window that the benchmark moves.
struct Scene
{
    explicit Scene(QSize screen)
        : window(pictures::gamePicture(screen.width() + 64, screen.height() + 64, 7),
                 QRect(0, 0, screen.width() + 64, screen.height() + 64))
    {
    }
    void moveTo(QPoint offset)
    {
        window.setPosition(-offset);
        QGuiApplication::sync();
    }
    PictureWindow window;
};

qint64 cpuNs()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
            + usage.ru_stime.tv_usec)
            * 1000;
}

QSize screenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen->geometry().size() * screen->devicePixelRatio();
}

struct Bench
{
    Scene scene{screenSize()};
    DesktopMarkers markers;
    ScanSession session;
    ScanWatch watch{&session};
    qint64 markersAt = -1;   // when the last marker update was on the screen (clock's ns)
    qint64 markersFrom = -1; // when the round that made it began
    qint64 roundBegan = -1;
    QElapsedTimer clock;

    Bench()
    {
        clock.start();
        scene.window.show();
        QTest::qWaitForWindowExposed(&scene.window);
        QTest::qWait(200);
        QObject::connect(&watch, &ScanWatch::roundStarted, [this] { roundBegan = clock.nsecsElapsed(); });
        watch.setMarkerUpdate([this](const QImage &layer) {
            if (layer.isNull())
                markers.hide();
            else
                markers.update(layer);
            QGuiApplication::sync();
            markersAt = clock.nsecsElapsed();
            markersFrom = roundBegan;
        });
    }
    bool waitRounds(qint64 count)
    {
        const qint64 until = watch.rounds() + count;
        return QTest::qWaitFor([&] { return watch.rounds() >= until; }, 60000);
    }
};

void watchedRound(benchmark::State &state, Bench *scene)
{
    Bench &b = *scene;
    ScanSession alone;
    FindRequest plain;
    plain.resultsFile.clear();
    plain.circles = false;
    plain.thumbnailFit = QSize();
    b.watch.setRate(ScanWatch::maxRate);
    b.watch.start();
    b.waitRounds(2);
    qint64 roundSum = 0;
    qint64 aloneSum = 0;
    qint64 hits = 0;
    int offset = 0;
    for (auto _ : state) {
        offset = 1 - offset; // every round sees a changed desktop: new objects, new markers
        b.scene.moveTo(QPoint(offset, 0));
        b.waitRounds(1); // the round that may have begun before the move
        b.waitRounds(1);
        state.SetIterationTime(double(b.watch.lastRoundNs()) / 1e9);
        roundSum += b.watch.lastRoundNs();
        hits = b.watch.hitCount();
        QElapsedTimer timer;
        timer.start();
        QString error;
        alone.capture(&error);
        alone.find(plain);
        aloneSum += timer.nsecsElapsed();
    }
    b.watch.stop();
    b.waitRounds(0);
    QTest::qWaitFor([&b] { return !b.session.isBusy(); });
    const double n = double(state.iterations());
    state.counters["hits"] = double(hits);
    state.counters["grab_scan_ms"] = double(aloneSum) / n / 1e6;
    state.counters["round_ms"] = double(roundSum) / n / 1e6;
    state.counters["ratio"] = double(roundSum) / double(std::max<qint64>(aloneSum, 1));
}

void watchCpu(benchmark::State &state, Bench *scene, bool scrolling)
{
    Bench &b = *scene;
    for (auto _ : state) {
        b.scene.moveTo(QPoint(0, 0));
        b.watch.setRate(10);
        b.watch.start();
        b.waitRounds(3); // the first rounds make the buffers and the markers' windows
        std::vector<double> latencies;
        QPoint offset(0, 0);
        QPoint direction(3, 2);
        qint64 changedAt = -1;
        QTimer scroll;
        QObject::connect(&scroll, &QTimer::timeout, [&] {
            // the markers of a round that began after the change
            if (changedAt >= 0 && b.markersFrom > changedAt)
                latencies.push_back(double(b.markersAt - changedAt) / 1e6);
            offset += direction;
            if (offset.x() <= 0 || offset.x() + 3 > 60)
                direction.setX(-direction.x());
            if (offset.y() <= 0 || offset.y() + 2 > 40)
                direction.setY(-direction.y());
            b.scene.moveTo(offset);
            changedAt = b.clock.nsecsElapsed();
        });
        const qint64 rounds = b.watch.rounds();
        const qint64 cpu = cpuNs();
        QElapsedTimer wall;
        wall.start();
        if (scrolling)
            scroll.start(200);
        QTest::qWait(10000);
        scroll.stop();
        const double share = double(cpuNs() - cpu) / double(wall.nsecsElapsed()) * 100;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        b.watch.stop();
        QTest::qWaitFor([&b] { return !b.session.isBusy(); });
        state.counters["cpu_percent"] = share;
        state.counters["rounds"] = double(b.watch.rounds() - rounds);
        if (!latencies.empty()) {
            std::sort(latencies.begin(), latencies.end());
            state.counters["latency_median_ms"] = latencies[latencies.size() / 2];
            state.counters["latency_p99_ms"] =
                    latencies[std::min(latencies.size() - 1, size_t(0.99 * double(latencies.size())))];
            state.counters["changes"] = double(latencies.size());
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "watchbench needs an X server (make bench starts one)\n");
        return 1;
    }
    const QSize size = screenSize();
    const std::string screen = "/" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    Bench scene;
    benchmark::RegisterBenchmark(("WatchedRound" + screen).c_str(), watchedRound, &scene)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
    benchmark::RegisterBenchmark(("WatchCpu/still" + screen).c_str(), watchCpu, &scene, false)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark(("WatchCpu/scrolling" + screen).c_str(), watchCpu, &scene, true)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
