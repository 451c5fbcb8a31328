// "Take Screen" and "Find Objects" on a real X server, where the user waits: run under Xvfb (make bench
// runs it at 1920x1080 and at 3840x2160). The game-like and the photo-like picture are shown in turn
// as the desktop's background (with ImageMagick's display); a window in debug mode is driven by its buttons. Each click is also measured
// in its steps (grab, conversion, buffer, scan, circles, thumbnail), beside the floor of any MIT-SHM
// grab (one xcb_shm_get_image of the root window plus one copy of it) and Qt's own grab. Times are
// wall-clock: the X server does part of the work in its own process.

#include "desktopcapture.h"
#include "hitmarker.h"
#include "objectscan.h"
#include "scansession.h"
#include "support/pictures.h"
#include "thumbnail.h"
#include "windowprobe.h"
#include "x11shmcapture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

enum Kind { Game, Photo };
const char *const kindNames[] = {"game", "photo"};

bool pictureShown = false;
Kind shownKind = Game;
QSize screenSize;

// Shows the picture of that kind as the desktop's background (the root window's, which the X server
// paints itself, as a desktop's wallpaper), once the benchmarks of the other are done.
void show(Kind kind)
{
    if (pictureShown && shownKind == kind)
        return;
    const QImage picture = kind == Game ? pictures::gamePicture(screenSize.width(), screenSize.height(), 7)
                                        : pictures::photoPicture(screenSize.width(), screenSize.height(), 7);
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("desktop.png"));
    picture.save(file);
    QProcess::execute(QStringLiteral("display"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    DesktopGrabber grabber;
    QImage grabbed;
    for (int attempt = 0; attempt < 100 && grabbed != picture; ++attempt) {
        QTest::qWait(20);
        grabbed = QImage();
        grabbed = toScanImage(grabber.grab().toImage());
    }
    if (grabbed != picture)
        std::fprintf(stderr, "the desktop does not show the picture\n");
    pictureShown = true;
    shownKind = kind;
}

// One capture of the shown picture as Take Screen leaves it, in a session of its own.
struct Capture
{
    ScanSession session;
    HitList hits;

    void take()
    {
        QString error;
        if (!session.capture(&error))
            std::fprintf(stderr, "the capture failed: %s\n", qPrintable(error));
    }
    // The scan alone: no results file, no circles.
    void scan()
    {
        FindRequest request;
        request.resultsFile.clear();
        request.circles = false;
        request.keepHits = true;
        hits = session.find(request).hits;
    }
    const QImage &image() const { return session.screenImage(); }
};

void setCounters(benchmark::State &state, const QImage &picture, size_t hits)
{
    state.counters["hits"] = double(hits);
    state.counters["width"] = picture.width();
}

// The floor: the X server's copy into shared memory and one copy out of it.
void floorGrab(benchmark::State &state, Kind kind)
{
    show(kind);
    QImage copy;
    QString error;
    X11ShmGrabber grabber;
    grabber.grabFloor(&copy, &error); // the segment is made once
    for (auto _ : state) {
        if (!grabber.grabFloor(&copy, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        benchmark::DoNotOptimize(copy.constBits());
    }
    setCounters(state, copy, 0);
}

// A grabber's grab as the tool chooses (auto: the shared memory here), or Qt's grab.
void grab(benchmark::State &state, Kind kind, const char *way)
{
    show(kind);
    qputenv("VANDOFINDER_CAPTURE", way);
    DesktopGrabber grabber;
    QPixmap picture = grabber.grab();
    for (auto _ : state) {
        picture = QPixmap();
        picture = grabber.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    qunsetenv("VANDOFINDER_CAPTURE");
    setCounters(state, picture.toImage(), 0);
}

void conversion(benchmark::State &state, Kind kind)
{
    show(kind);
    const QPixmap grabbed = grabDesktop();
    QImage image;
    for (auto _ : state) {
        image = QImage();
        image = toScanImage(grabbed.toImage());
        benchmark::DoNotOptimize(image.constBits());
    }
    setCounters(state, image, 0);
}

// The buffer of a first capture, or of one after the screen's size changed (a capture of an unchanged
// screen keeps it and costs nothing here).
void newBuffer(benchmark::State &state, Kind kind)
{
    show(kind);
    for (auto _ : state) {
        ChannelBuffer channels;
        fitChannelBuffer(channels, screenSize.width(), screenSize.height());
        benchmark::DoNotOptimize(channels.data());
    }
}

void scan(benchmark::State &state, Kind kind)
{
    show(kind);
    Capture capture;
    capture.take();
    for (auto _ : state)
        capture.scan();
    setCounters(state, capture.image(), capture.hits.size());
}

// The circles of a scan on the capture's pixmap, as Find Objects paints them. The first scan of a
// capture also copies the pixmap off the unmarked picture that it shares (first); later scans paint
// over their circles (again).
void circles(benchmark::State &state, Kind kind, bool first)
{
    show(kind);
    Capture capture;
    capture.take();
    capture.scan();
    QImage marked = capture.image();
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            marked = QImage();
            marked = capture.image();
            state.ResumeTiming();
        }
        QPainter painter(&marked);
        drawHitMarkers(painter, capture.hits, Signatures::table);
    }
    setCounters(state, capture.image(), capture.hits.size());
}

// The label's thumbnail: made whole for a new capture, or scaled again where a scan's circles are.
void thumbnail(benchmark::State &state, Kind kind, bool whole)
{
    show(kind);
    Capture capture;
    capture.take();
    capture.scan();
    QImage marked = capture.image().copy();
    QPainter painter(&marked);
    drawHitMarkers(painter, capture.hits, Signatures::table);
    painter.end();
    Thumbnail shown;
    shown.make(marked, QSize(640, 480), 1);
    for (auto _ : state) {
        if (whole) {
            shown.make(capture.image(), QSize(640, 480), 1);
        } else {
            for (const ScanHit &hit : capture.hits)
                shown.touch(hitMarkerBounds(hit.x, hit.y));
            shown.update(marked);
        }
        benchmark::DoNotOptimize(shown.image().constBits());
    }
    setCounters(state, capture.image(), capture.hits.size());
}

// The window's own Qt's smooth scale of the whole picture, what every scan used to do.
void wholeScale(benchmark::State &state, Kind kind)
{
    show(kind);
    Capture capture;
    capture.take();
    for (auto _ : state) {
        const QImage scaled = capture.image().scaled(QSize(640, 480), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}

// A click on the button until the window has shown what it did, up to the X server's drawing of it.
void click(QPushButton *button)
{
    clickThrough(button);
    QCoreApplication::processEvents(); // the repaint
    QGuiApplication::sync();
}

struct Window
{
    QTemporaryDir directory;
    QString previous = QDir::currentPath();
    std::unique_ptr<VandoFinder> window;

    // Shown over the picture, as the user sees it; its own small window is part of each capture.
    Window()
    {
        QDir::setCurrent(directory.path());
        window = std::make_unique<VandoFinder>(2, debugArgs);
        window->move(0, 0);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::fprintf(stderr, "the window was not exposed\n");
    }
    ~Window() { QDir::setCurrent(previous); }
    VandoFinderProbe probe() const { return VandoFinderProbe(*window); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
};

// What a capture of the shown picture must find: its hits, but where the collapsed window (100 x 50,
// no frame on a bare X server) covers it, and within the scan's reach of it. A Take Screen that grabbed before the window
// had collapsed misses the hits under its expanded size.
bool sameHitsAsShown(benchmark::State &state, Kind kind, VandoFinderProbe probe)
{
    FindRequest scanOnly;
    scanOnly.resultsFile.clear();
    scanOnly.circles = false;
    scanOnly.keepHits = true;
    const HitList captured = probe.session().find(scanOnly).hits;
    const QImage shown = kind == Game ? pictures::gamePicture(screenSize.width(), screenSize.height(), 7)
                                      : pictures::photoPicture(screenSize.width(), screenSize.height(), 7);
    ChannelBuffer channels;
    fitChannelBuffer(channels, shown.width(), shown.height());
    const HitList expected = scanPicture(shown, channels);
    const qreal ratio = probe.window.devicePixelRatio();
    const QRect covered = QRect(probe.window.frameGeometry().topLeft() * ratio, QSize(100, 50) * ratio)
                                  .adjusted(-Signatures::scanMargin, -Signatures::scanMargin, Signatures::scanMargin,
                                            Signatures::scanMargin);
    const auto outside = [&covered](const HitList &hits) {
        HitList kept;
        std::copy_if(hits.begin(), hits.end(), std::back_inserter(kept),
                     [&covered](const ScanHit &hit) { return !covered.contains(hit.x, hit.y); });
        return kept;
    };
    if (outside(captured) == outside(expected))
        return true;
    if (qEnvironmentVariableIsSet("DESKTOPBENCH_KEEP"))
        probe.screenImage().save(qEnvironmentVariable("DESKTOPBENCH_KEEP"));
    const std::string message = "the capture finds " + std::to_string(outside(captured).size())
            + " hits outside the collapsed window, the shown picture " + std::to_string(outside(expected).size());
    state.SkipWithError(message.c_str());
    return false;
}

void takeScreen(benchmark::State &state, Kind kind)
{
    show(kind);
    Window window;
    click(window.button("takeButton")); // the first capture makes the buffer (see Buffer)
    for (auto _ : state)
        click(window.button("takeButton"));
    sameHitsAsShown(state, kind, window.probe());
    setCounters(state, window.probe().screenImage(), 0);
}

// Find Objects: first after a fresh Take Screen (the user's way), or again on the same capture.
void findObjects(benchmark::State &state, Kind kind, bool first)
{
    show(kind);
    Window window;
    click(window.button("takeButton"));
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            click(window.button("takeButton"));
            state.ResumeTiming();
        }
        click(window.button("findButton"));
    }
    const VandoFinderProbe probe = window.probe();
    setCounters(state, probe.screenImage(), size_t(probe.found()));
    sameHitsAsShown(state, kind, probe);
}

// The console output, then the steps and the ratios per picture.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                std::string name = run.benchmark_name();
                const std::string suffix = "/real_time";
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    name.resize(name.size() - suffix.size());
                times[name] = run.GetAdjustedRealTime(); // ms, as registered
                cpuTimes[name] = run.GetAdjustedCPUTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::string size = std::to_string(screenSize.width()) + "x" + std::to_string(screenSize.height());
        std::printf("\nWall-clock ms on Xvfb %s. floor: MIT-SHM grab plus one copy; take: Take Screen; "
                    "find: Find Objects after Take Screen (again: on the same capture); cpu: the benchmark "
                    "thread's CPU time, without the X server, the disk or Qt's worker threads\n"
                    "%-6s %7s %7s %8s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %9s %10s %10s %10s\n",
                    size.c_str(), "picture", "floor", "grab", "qtgrab", "convert", "buffer", "scan", "circles",
                    "thumb", "redo", "take", "find", "again", "grab/fl", "take/(fl+s)", "find/scan", "again/scan",
                    "cpu:again/scan");
        for (const char *kind : kindNames) {
            const auto get = [&](const char *name) {
                const auto found = times.find(std::string(name) + "/" + kind);
                return found == times.end() ? -1.0 : found->second;
            };
            const double floor = get("Floor"), grab = get("Grab"), scan = get("Scan"), take = get("TakeScreen"),
                         find = get("FindObjects/first"), again = get("FindObjects/again");
            if (floor < 0 || grab < 0 || scan < 0)
                continue;
            std::printf("%-6s %7s %7.2f %7.2f %8.1f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2fx "
                        "%10.2fx %9.2fx %9.2fx %9.2fx\n",
                        "", kind, floor, grab, get("QtGrab"), get("Conversion"), get("Buffer"), scan,
                        get("Circles/first"), get("Thumbnail/whole"), get("Thumbnail/circles"), take, find, again,
                        grab / floor, take / (floor + scan), find / scan, again / scan,
                        cpuTimes["FindObjects/again/" + std::string(kind)] / cpuTimes["Scan/" + std::string(kind)]);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes; // of this process's benchmark thread
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    screenSize = QGuiApplication::primaryScreen()->geometry().size()
            * QGuiApplication::primaryScreen()->devicePixelRatio();

    for (Kind kind : {Game, Photo}) {
        const std::string suffix = std::string("/") + kindNames[kind];
        const auto add = [&](const std::string &name, auto &&function, auto... arguments) {
            benchmark::RegisterBenchmark((name + suffix).c_str(), function, kind, arguments...)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        };
        add("Floor", floorGrab);
        add("Grab", grab, "auto");
        add("QtGrab", grab, "toolkit");
        add("Conversion", conversion);
        add("Buffer", newBuffer);
        add("Scan", scan);
        add("Circles/first", circles, true);
        add("Circles/again", circles, false);
        add("Thumbnail/whole", thumbnail, true);
        add("Thumbnail/circles", thumbnail, false);
        add("WholeScale", wholeScale);
        add("TakeScreen", takeScreen);
        add("FindObjects/first", findObjects, true);
        add("FindObjects/again", findObjects, false);
    }

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
