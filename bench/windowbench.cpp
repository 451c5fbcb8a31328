// Benchmarks of the window: the whole "Find Objects" (fill, scan, results.dat, markers, the scaled
// label) on the game-like and photo-like pictures at 1920x1080 and 3840x2160, and "Take Screen" of
// a 1920x1080 offscreen screen.

#include "benchpictures.h"
#include "windowprobe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// The whole "Find Objects" of a window: fill, scan, results.dat, markers, the scaled label.
void findObjects(benchmark::State &state, bench::Kind kind, int width, int height)
{
    QTemporaryDir directory;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(directory.path());
    char program[] = "vandofinder";
    char *argv[] = {program, nullptr};
    VandoFinder window(1, argv);
    VandoFinderProbe probe(window);
    probe.setPicture(bench::picture(kind, width, height));
    for (auto _ : state)
        clickThrough(probe.ui().findButton);
    state.counters["hits"] = probe.found();
    QDir::setCurrent(previous);
}

// "Take Screen" of a window under the offscreen platform: grab, conversion, buffer, scaled label.
void takeScreen(benchmark::State &state)
{
    char program[] = "vandofinder";
    char *argv[] = {program, nullptr};
    VandoFinder window(1, argv);
    VandoFinderProbe probe(window);
    for (auto _ : state)
        clickThrough(probe.ui().takeButton);
    state.counters["width"] = probe.screenImage().width();
    state.counters["height"] = probe.screenImage().height();
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen, with one 1920x1080 screen for "Take Screen" to grab.
    QTemporaryDir configDirectory;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        QFile config(configDirectory.filePath(QStringLiteral("screens.json")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
        }
    }
    QApplication application(argc, argv);

    for (const auto &[width, height] : bench::sizes) {
        for (bench::Kind kind : {bench::Game, bench::Photo}) {
            benchmark::RegisterBenchmark(("FindObjects" + bench::suffix(kind, width, height)).c_str(), findObjects,
                                         kind, width, height)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("TakeScreen/offscreen", takeScreen)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
