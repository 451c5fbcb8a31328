// Watch on a real X server (make bench runs it under Xvfb at 1920x1080 and 3840x2160). The game is
// watchscene, a process of its own: a busy game-like picture over the whole screen, with hundreds of
// hits, that scrolls by repainting itself. The watch is the tool's own (ScanSession, ScanWatch and
// DesktopMarkers, with the markers' windows handed to the grab, as the window does).
//
//   WatchedRound     one round of the watch (grab, scan, objects, marker update over the desktop)
//                    after the game took one step, beside the grab and scan alone (a session of its
//                    own, on a quiet desktop: 100 ms after the round) for the ratio; the same grab
//                    and scan alone right after a step of the game (begun as soon as the X server
//                    reports its paint, as a round is, with the watch paused) for ratio_after_step,
//                    which leaves out what the X server's drawing of the step costs both; the round's
//                    own grab (right after the game's step, while the X server draws it); also the
//                    time from the round's start until the X server has its rings on the screen (a
//                    round trip after the round: the server draws them after the round has handed
//                    them over; a compositing manager's paint comes after that)
//   WatchCpu         the watch at 10 Hz for 10 s over the still game and over one that scrolls by 3
//                    pixels every 200 ms: the CPU time of this process (getrusage) per wall-clock
//                    time, in % of one core; over the scrolling one also the time from a step on
//                    the screen (its paint beginning) until its rings are on the screen (median,
//                    p99)
//
// Times are wall-clock; the X server and the game work in processes of their own, and their CPU is
// not in the share.

#include "desktopmarkers.h"
#include "scansession.h"
#include "scanwatch.h"
#include "screenchanges.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <functional>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 cpuNs()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
            + usage.ru_stime.tv_usec)
            * 1000;
}

// Waiting in an event loop, which hands the watch each event as it comes, as the tool's own does:
// QTest::qWait and qWaitFor sleep up to 10 ms between their passes, and a round's scan, done on its
// thread, would wait for them. waitFor looks at its condition every millisecond; wait only waits.
void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return done();
}

// The game: watchscene beside this program, and the times of its steps.
struct Game
{
    Game()
    {
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/watchscene"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line == "shown")
                    shown = true;
                else if (line.startsWith("step "))
                    steps.push_back(line.mid(5).toLongLong());
            }
        });
        process.start();
    }
    ~Game()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    void tell(const char *command) { process.write(command); }

    QProcess process;
    bool shown = false;
    std::vector<qint64> steps;
};

struct Bench
{
    Game game;
    DesktopMarkers markers;
    ScanSession session;
    ScanWatch watch{&session};
    // The rounds that updated the markers: when each began, when its rings were on the screen, and
    // how long the round took.
    struct Update
    {
        qint64 began;
        qint64 shown;
        qint64 roundNs;
        qint64 grabNs;
    };
    std::vector<Update> updates;
    qint64 roundBegan = -1;
    bool updated = false;

    Bench()
    {
        QObject::connect(&watch, &ScanWatch::roundStarted, [this] { roundBegan = monotonicNs(); });
        // As the window hands them over: the grab leaves the markers out.
        watch.setOwnWindows([this] {
            QList<quintptr> windows;
            for (const QWidget *marker : markers.windows())
                windows.append(quintptr(marker->winId()));
            return windows;
        });
        watch.setMarkerUpdate([this](const std::vector<FoundObject> &objects) {
            markers.update(objects, session.signatureSet().signatures());
            updated = true;
        });
        // After the round: the X server has drawn the new rings once it answers a round trip.
        QObject::connect(&watch, &ScanWatch::roundFinished, [this] {
            if (!updated)
                return;
            updated = false;
            QGuiApplication::sync();
            updates.push_back({roundBegan, monotonicNs(), watch.lastRoundNs(), watch.lastGrabNs()});
        });
    }
    bool ready() { return waitFor([this] { return game.shown; }, 30000); }
    bool waitRounds(qint64 count)
    {
        const qint64 until = watch.rounds() + count;
        return waitFor([&] { return watch.rounds() >= until; }, 60000);
    }
    void stopWatch()
    {
        watch.stop();
        waitFor([this] { return !session.isBusy(); });
    }
};

void watchedRound(benchmark::State &state, Bench *bench)
{
    Bench &b = *bench;
    ScanSession alone;
    FindRequest plain;
    plain.resultsFile.clear();
    plain.circles = false;
    plain.thumbnailFit = QSize();
    b.watch.setRate(ScanWatch::maxRate);
    b.watch.start();
    b.waitRounds(2);
    qint64 roundSum = 0;
    qint64 shownSum = 0;
    qint64 aloneSum = 0;
    qint64 afterStepSum = 0;
    qint64 grabSum = 0;
    const std::unique_ptr<ScreenChanges> changes = makeScreenChanges();
    qint64 hits = 0;
    for (auto _ : state) {
        const size_t steps = b.game.steps.size();
        const size_t updates = b.updates.size();
        b.game.tell("step\n");
        waitFor([&] { return b.game.steps.size() > steps; }, 10000);
        // the round that updates the markers for the step (nothing else changes the objects)
        waitFor([&] { return b.updates.size() > updates; }, 60000);
        const Bench::Update &update = b.updates[updates];
        state.SetIterationTime(double(update.roundNs) / 1e9);
        roundSum += update.roundNs;
        shownSum += update.shown - update.began;
        grabSum += update.grabNs;
        hits = b.watch.hitCount();
        // The grab and scan alone on a quiet desktop: results.dat, written beside the rounds, is
        // done, and the X server (and a compositing manager) has drawn the new rings.
        waitFor([&] { return !b.watch.isWritingResults(); }, 10000);
        wait(100);
        QElapsedTimer timer;
        timer.start();
        QString error;
        alone.capture(&error);
        alone.find(plain);
        aloneSum += timer.nsecsElapsed();
        // And right after a step, as the round has them: begun as soon as the X server reports the
        // game's paint (with the watch paused: this step is the alone one's), while the server draws
        // it (and a compositing manager the screen).
        b.watch.stop();
        changes->changedSinceLast();
        bool changed = false;
        changes->notifyChanges([&changed] { changed = true; });
        b.game.tell("step\n");
        waitFor([&] { return changed; }, 10000);
        timer.start();
        alone.capture(&error);
        alone.find(plain);
        afterStepSum += timer.nsecsElapsed();
        changes->notifyChanges({});
        // the watch's first round after it is on again: the whole desktop scanned, the markers drawn
        const size_t before = b.updates.size();
        b.watch.start();
        waitFor([&] { return b.updates.size() > before; }, 60000);
        waitFor([&] { return !b.watch.isWritingResults(); }, 10000);
        wait(100);
    }
    b.stopWatch();
    const double n = double(state.iterations());
    state.counters["hits"] = double(hits);
    state.counters["grab_scan_ms"] = double(aloneSum) / n / 1e6;
    state.counters["round_ms"] = double(roundSum) / n / 1e6;
    state.counters["round_grab_ms"] = double(grabSum) / n / 1e6;
    state.counters["ratio"] = double(roundSum) / double(std::max<qint64>(aloneSum, 1));
    state.counters["grab_scan_after_step_ms"] = double(afterStepSum) / n / 1e6;
    state.counters["ratio_after_step"] = double(roundSum) / double(std::max<qint64>(afterStepSum, 1));
    state.counters["on_screen_ms"] = double(shownSum) / n / 1e6;
}

void watchCpu(benchmark::State &state, Bench *bench, bool scrolling)
{
    Bench &b = *bench;
    for (auto _ : state) {
        b.watch.setRate(10);
        b.watch.start();
        b.waitRounds(3); // the first rounds make the buffers and the markers' windows
        const size_t firstStep = b.game.steps.size();
        const size_t firstUpdate = b.updates.size();
        const qint64 rounds = b.watch.rounds();
        const qint64 skipped = b.watch.skippedRounds();
        const qint64 cpu = cpuNs();
        QElapsedTimer wall;
        wall.start();
        if (scrolling)
            b.game.tell("scroll\n");
        wait(10000);
        if (scrolling)
            b.game.tell("still\n");
        const double share = double(cpuNs() - cpu) / double(wall.nsecsElapsed()) * 100;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        wait(500); // the last step's rings
        b.stopWatch();
        state.counters["cpu_percent"] = share;
        state.counters["rounds"] = double(b.watch.rounds() - rounds);
        state.counters["scanned"] = double(b.watch.rounds() - rounds - (b.watch.skippedRounds() - skipped));
        // Each step's latency: until the rings of the first round that began after it were shown.
        std::vector<double> latencies;
        for (size_t step = firstStep; step < b.game.steps.size(); ++step) {
            const qint64 at = b.game.steps[step];
            const auto shown = std::find_if(b.updates.begin() + std::ptrdiff_t(firstUpdate), b.updates.end(),
                                            [at](const Bench::Update &update) { return update.began > at; });
            if (shown != b.updates.end())
                latencies.push_back(double(shown->shown - at) / 1e6);
        }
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
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    const std::string suffix = "/" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    Bench bench;
    if (!bench.ready()) {
        std::fprintf(stderr, "watchbench: the game (watchscene) did not show\n");
        return 1;
    }
    benchmark::RegisterBenchmark(("WatchedRound" + suffix).c_str(), watchedRound, &bench)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
    benchmark::RegisterBenchmark(("WatchCpu/still" + suffix).c_str(), watchCpu, &bench, false)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark(("WatchCpu/scrolling" + suffix).c_str(), watchCpu, &bench, true)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
