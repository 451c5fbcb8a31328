// Benchmarks of the markers over the desktop ("onScreen"), on a real X server (make bench runs this
// under Xvfb with one 1920x1080 screen): the time from the click on "Find Objects" until the shaped
// marker windows are on the screen and painted, on a game-like picture and on a flood (an object
// that matches everywhere, a million hits); the click without "onScreen" for comparison; the parts
// of it (the layer of circles, its shape's rectangles); and the extra time "Take Screen" spends
// taking the markers off the screen before it grabs. Real (wall-clock) time, since the window system
// does part of the work.

#include "desktopmarkers.h"
#include "support/pictures.h"
#include "windowprobe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>

namespace {

// Rows in pairs, two of one colour and two of another: "Herb (hidden)" at every position of every
// other pair, 1,036,272 hits at 1920x1080.
QImage floodPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        std::fill(line, line + width, y % 4 < 2 ? qRgb(127, 132, 82) : qRgb(97, 45, 95));
    }
    return picture;
}

const QImage &picture(bool flood)
{
    static const QImage game = pictures::gamePicture(1920, 1080, 7);
    static const QImage floodImage = floodPicture(1920, 1080);
    return flood ? floodImage : game;
}

// Waits until every marker window is exposed and its first paint has gone to the server.
void waitShown(const MarkerView &markers)
{
    auto exposed = [&markers] {
        for (QWidget *window : markers.windows()) {
            if (!window->windowHandle() || !window->windowHandle()->isExposed())
                return false;
        }
        return true;
    };
    while (!exposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(); // the paint
    QGuiApplication::sync();
}

struct Window
{
    Window(bool flood, bool onScreen) : probe(window)
    {
        QDir::setCurrent(directory.path());
        probe.setPicture(picture(flood), true); // as after "Take Screen"
        probe.ui().onscreencheckbox->setChecked(onScreen);
    }

    QTemporaryDir directory;
    char program[12] = "vandofinder";
    char *argv[2] = {program, nullptr};
    VandoFinder window{1, argv};
    VandoFinderProbe probe;
};

// From the click on "Find Objects" until the markers are on the screen (or, without "onScreen",
// until the click's work is done).
void findWithMarkers(benchmark::State &state, bool flood, bool onScreen)
{
    Window window(flood, onScreen);
    for (auto _ : state) {
        clickThrough(window.probe.ui().findButton);
        if (onScreen)
            waitShown(window.probe.desktopMarkers());
    }
    state.counters["hits"] = window.probe.found();
    state.counters["windows"] = window.probe.desktopMarkers().windows().size();
}

void markerLayer(benchmark::State &state, bool flood)
{
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());
    ChannelBuffer channels;
    fitChannelBuffer(channels, 1920, 1080);
    const HitList hits = scanPicture(picture(flood), channels);
    for (auto _ : state)
        benchmark::DoNotOptimize(DesktopMarkers::markerLayer(QSize(1920, 1080), hits, Signatures::table));
    state.counters["hits"] = double(hits.size());
}

void shapeRectangles(benchmark::State &state, bool flood)
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, 1920, 1080);
    const HitList hits = scanPicture(picture(flood), channels);
    const QImage layer = DesktopMarkers::markerLayer(QSize(1920, 1080), hits, Signatures::table);
    size_t count = 0;
    for (auto _ : state)
        count = DesktopMarkers::opaqueRectangles(layer).size();
    state.counters["rectangles"] = double(count);
}

// "Take Screen" while the markers are shown: taking them off the screen, waiting until the screen
// shows the window collapsed and without them, the grab and the rest of the capture.
void hideForCapture(benchmark::State &state, bool flood)
{
    Window window(flood, true);
    for (auto _ : state) {
        state.PauseTiming();
        window.probe.setPicture(picture(flood), true);
        clickThrough(window.probe.ui().findButton);
        waitShown(window.probe.desktopMarkers());
        state.ResumeTiming();
        clickThrough(window.probe.ui().takeButton);
        if (window.probe.desktopMarkers().isShown())
            state.SkipWithError("the markers stayed on the screen");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "markerbench needs an X server (make bench starts one)\n");
        return 1;
    }
    for (bool flood : {false, true}) {
        const std::string suffix = flood ? "/flood/1920x1080" : "/game/1920x1080";
        benchmark::RegisterBenchmark(("FindObjectsOnScreen" + suffix).c_str(), findWithMarkers, flood, true)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("FindObjectsOffScreen" + suffix).c_str(), findWithMarkers, flood, false)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("MarkerLayer" + suffix).c_str(), markerLayer, flood)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MarkerShape" + suffix).c_str(), shapeRectangles, flood)
                ->Unit(benchmark::kMillisecond);
        auto *hide = benchmark::RegisterBenchmark(("TakeScreenHide" + suffix).c_str(), hideForCapture, flood)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (flood)
            hide->Iterations(5); // each needs a Find Objects of seconds first, not timed

    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
