// Benchmarks of the markers over the desktop ("onScreen"), on a real X server (make bench runs this
// under Xvfb with one screen of each of DESKTOP_BENCH_SIZES; the pictures have the screen's size):
// the time from the click on "Find Objects" until the shaped marker windows are on the screen and
// painted, on a game-like and a photo-like picture and on a flood (an object that matches
// everywhere, a million hits at 1920x1080); the click without "onScreen" for comparison; the parts
// of it (the layer of circles, its shape's rectangles, the X server taking the shape as rectangles
// or as a bitmap); and the extra time "Take Screen" spends taking the markers off the screen before
// it grabs; and the watch mode's capture while the markers are shown over a scene window: a plain
// grab (which shows the rings) against the grab that leaves them out (DesktopGrabber::grabBeneath),
// alone and with the scan of the picture. Real (wall-clock) time, since the window system does part
// of the work.

#include "benchpictures.h"
#include "capturetesting.h"
#include "desktopcapture.h"
#include "desktopmarkers.h"
#include "scanengine.h"
#include "support/pictures.h"
#include "windowprobe.h"
#ifdef VANDOFINDER_XCB_SHAPE
#include "windowshape.h"
#endif

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>

namespace {


enum Kind { Game, Photo, Flood };
const char *const kindNames[] = {"game", "photo", "flood"};

// The screen's size in device pixels, which the pictures have.
QSize screenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen->geometry().size() * screen->devicePixelRatio();
}

const QImage &picture(Kind kind)
{
    const QSize size = screenSize();
    if (kind != Flood)
        return bench::picture(kind == Game ? bench::Game : bench::Photo, size.width(), size.height());
    static const QImage flood = pictures::floodPicture(size.width(), size.height());
    return flood;
}

QImage layerOf(Kind kind)
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture(kind).width(), picture(kind).height());
    const HitList hits = scanPicture(picture(kind), channels);
    return DesktopMarkers::markerLayer(picture(kind).size(), hits, Signatures::table);
}

struct Window
{
    Window(Kind kind, bool onScreen) : probe(window)
    {
        QDir::setCurrent(directory.path());
        probe.setPicture(picture(kind), true); // as after "Take Screen"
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
void findWithMarkers(benchmark::State &state, Kind kind, bool onScreen)
{
    Window window(kind, onScreen);
    for (auto _ : state) {
        clickThrough(window.probe.ui().findButton);
        if (onScreen)
            waitShown(window.probe.desktopMarkers());
    }
    if (onScreen && !window.probe.desktopMarkers().isShown())
        state.SkipWithError(qPrintable(window.window.statusBar()->currentMessage()));
    state.counters["hits"] = window.probe.found();
    state.counters["windows"] = window.probe.desktopMarkers().windows().size();
}

void markerLayer(benchmark::State &state, Kind kind)
{
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture(kind).width(), picture(kind).height());
    const HitList hits = scanPicture(picture(kind), channels);
    for (auto _ : state)
        benchmark::DoNotOptimize(DesktopMarkers::markerLayer(picture(kind).size(), hits, Signatures::table));
    state.counters["hits"] = double(hits.size());
}

void shapeRectangles(benchmark::State &state, Kind kind)
{
    const QImage layer = layerOf(kind);
    size_t count = 0;
    for (auto _ : state)
        count = DesktopMarkers::opaqueRectangles(layer).size();
    state.counters["rectangles"] = double(count);
}

#ifdef VANDOFINDER_XCB_SHAPE
// The X server taking a window's shape, until its answer is back (the shape set and checked): as the
// layer's rectangles (which the markers use) or as a bitmap of the window's size (their fallback).
void serverShape(benchmark::State &state, Kind kind, bool bitmap)
{
    const QImage layer = layerOf(kind);
    const std::vector<QRect> rings = DesktopMarkers::opaqueRectangles(layer);
    QWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.resize(layer.size() / window.devicePixelRatio());
    window.winId();
    for (auto _ : state) {
        const ShapeResult result = bitmap ? setWindowDeviceMask(&window, layer)
                                          : setWindowDeviceShape(&window, rings);
        if (!result)
            state.SkipWithError(qPrintable(result.reason));
    }
    state.counters["rectangles"] = double(rings.size());
}
#endif

// "Take Screen" while the markers are shown: taking them off the screen, waiting until the screen
// shows the window collapsed and without them, the grab and the rest of the capture.
void hideForCapture(benchmark::State &state, Kind kind)
{
    Window window(kind, true);
    for (auto _ : state) {
        state.PauseTiming();
        window.probe.setPicture(picture(kind), true);
        clickThrough(window.probe.ui().findButton);
        waitShown(window.probe.desktopMarkers());
        state.ResumeTiming();
        clickThrough(window.probe.ui().takeButton);
        if (window.probe.desktopMarkers().isShown())
            state.SkipWithError("the markers stayed on the screen");
    }
}

// The watch mode's capture while the markers of the picture's hits are shown over a window that shows
// the picture: grab() or grabBeneath(the markers' windows), alone or followed by the scan.
void watchedCapture(benchmark::State &state, Kind kind, bool beneath, bool withScan)
{
    DesktopGrabber grabber;
    QString reason;
    if (beneath && !grabber.canLeaveOut(&reason)) { // set up before the markers are shown
        state.SkipWithError(qPrintable(reason));
        return;
    }
    PictureWindow scene(picture(kind), QRect(QPoint(0, 0), screenSize() / QGuiApplication::primaryScreen()->devicePixelRatio()));
    scene.setFlags(scene.flags() | Qt::X11BypassWindowManagerHint);
    scene.show();
    if (!QTest::qWaitForWindowExposed(&scene)) {
        state.SkipWithError("the scene was not shown");
        return;
    }
    DesktopMarkers markers;
    const QImage layer = layerOf(kind);
    markers.show(layer);
    QList<WId> windows;
    for (QWidget *window : markers.windows()) {
        if (!QTest::qWaitForWindowExposed(window)) {
            state.SkipWithError("the markers were not shown");
            return;
        }
        windows.append(window->winId());
    }
    QCoreApplication::processEvents();
    QGuiApplication::sync();
    ObjectScanner scanner;
    ChannelBuffer channels;
    fitChannelBuffer(channels, layer.width(), layer.height());
    QPixmap grabbed;
    QImage image;
    size_t hits = 0;
    QString shortfall;
    for (auto _ : state) {
        image = QImage(); // the last picture let go of, so that the grab reuses its segment
        grabbed = QPixmap();
        grabbed = beneath ? grabber.grabBeneath(windows, &reason, &shortfall) : grabber.grab(&reason);
        if (withScan) {
            image = toScanImage(grabbed.toImage());
            hits = scanner.scan(image, channels).size();
        }
        benchmark::DoNotOptimize(grabbed.cacheKey());
    }
    if (grabbed.isNull() || !shortfall.isEmpty())
        state.SkipWithError(qPrintable(grabbed.isNull() ? reason : shortfall));
    state.counters["hits"] = double(hits);
    state.counters["rings"] = double(DesktopMarkers::opaqueRectangles(layer).size());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "markerbench needs an X server (make bench starts one)\n");
        return 1;
    }
    const QSize size = screenSize();
    const std::string screen = "/" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    for (Kind kind : {Game, Photo, Flood}) {
        const std::string suffix = "/" + std::string(kindNames[kind]) + screen;
        benchmark::RegisterBenchmark(("FindObjectsOnScreen" + suffix).c_str(), findWithMarkers, kind, true)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("FindObjectsOffScreen" + suffix).c_str(), findWithMarkers, kind, false)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("MarkerLayer" + suffix).c_str(), markerLayer, kind)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MarkerShape" + suffix).c_str(), shapeRectangles, kind)
                ->Unit(benchmark::kMillisecond);
#ifdef VANDOFINDER_XCB_SHAPE
        benchmark::RegisterBenchmark(("ServerShapeRectangles" + suffix).c_str(), serverShape, kind, false)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("ServerShapeBitmap" + suffix).c_str(), serverShape, kind, true)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
        auto *hide = benchmark::RegisterBenchmark(("TakeScreenHide" + suffix).c_str(), hideForCapture, kind)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (kind == Flood)
            hide->Iterations(5); // each needs a Find Objects of seconds first, not timed
        if (kind == Flood)
            continue; // a million rings: no watch mode would show them
        for (const bool withScan : {false, true}) {
            const std::string step = withScan ? "AndScan" : "";
            benchmark::RegisterBenchmark(("WatchGrab" + step + suffix).c_str(), watchedCapture, kind, false, withScan)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("WatchGrabBeneath" + step + suffix).c_str(), watchedCapture, kind, true,
                                         withScan)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
