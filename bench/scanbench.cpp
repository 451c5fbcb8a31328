// Benchmarks of the scan: the fast scan (fill and evaluation; where the processor has 512-bit vectors
// also without them, FastScanSse), the plain reference and one memcpy of the picture as the floor, on
// game-like and photo-like pictures at 1920x1080 and 3840x2160; then "Find Objects" and "Take Screen"
// of a real window (offscreen). After the run a summary gives the
// ratios fast / plain and fast / memcpy of each picture.

#include "fastscan.h"
#include "objectscan.h"
#include "support/pictures.h"
#include "windowprobe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

enum Kind { Game, Photo };
const char *const kindNames[] = {"game", "photo"};

const QImage &picture(Kind kind, int width, int height)
{
    static std::map<std::tuple<int, int, int>, QImage> made;
    QImage &image = made[{kind, width, height}];
    if (image.isNull())
        image = kind == Game ? pictures::gamePicture(width, height, 7) : pictures::photoPicture(width, height, 7);
    return image;
}

void setPictureCounters(benchmark::State &state, const QImage &image, size_t hits)
{
    state.counters["hits"] = double(hits);
    state.SetBytesProcessed(int64_t(state.iterations()) * image.sizeInBytes());
}

// The fast scan as the tool runs it, or (wide false) without 512-bit vectors.
void fastScan(benchmark::State &state, Kind kind, int width, int height, bool wide)
{
    const QImage &image = picture(kind, width, height);
    ChannelBuffer channels;
    fitChannelBuffer(channels, width, height);
    Scanner scanner;
    const bool before = Scanner::wideVectors;
    Scanner::wideVectors = before && wide;
    size_t hits = 0;
    for (auto _ : state) {
        const HitList hitList = scanner.scan(image, channels);
        hits = hitList.size();
        benchmark::DoNotOptimize(channels.data());
    }
    Scanner::wideVectors = before;
    setPictureCounters(state, image, hits);
}

void plainScan(benchmark::State &state, Kind kind, int width, int height)
{
    const QImage &image = picture(kind, width, height);
    ChannelBuffer channels;
    fitChannelBuffer(channels, width, height);
    size_t hits = 0;
    for (auto _ : state) {
        const HitList hitList = scanPicturePlain(image, channels);
        hits = hitList.size();
        benchmark::DoNotOptimize(channels.data());
    }
    setPictureCounters(state, image, hits);
}

void pictureMemcpy(benchmark::State &state, Kind kind, int width, int height)
{
    const QImage &image = picture(kind, width, height);
    std::vector<uchar> copy(size_t(image.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(copy.data(), image.constBits(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    setPictureCounters(state, image, 0);
}

// Writing the channel buffer once, without reading anything: the floor of any fill of it.
void bufferWrite(benchmark::State &state, Kind kind, int width, int height)
{
    const QImage &image = picture(kind, width, height);
    ChannelBuffer channels;
    fitChannelBuffer(channels, width, height);
    const size_t bytes = size_t(width) * size_t(height) * ChannelBuffer::channelCount * sizeof(qint32);
    int value = 0;
    for (auto _ : state) {
        std::memset(channels.column(0), ++value & 0xff, bytes);
        benchmark::DoNotOptimize(channels.data());
        benchmark::ClobberMemory();
    }
    setPictureCounters(state, image, 0);
}

// The whole "Find Objects" of a window: fill, scan, results.dat, markers, the scaled label.
void findObjects(benchmark::State &state, Kind kind, int width, int height)
{
    QTemporaryDir directory;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(directory.path());
    char program[] = "vandofinder";
    char *argv[] = {program, nullptr};
    VandoFinder window(1, argv);
    VandoFinderProbe probe(window);
    probe.screenImage() = picture(kind, width, height);
    probe.screenPixmap() = QPixmap::fromImage(probe.screenImage());
    for (auto _ : state)
        probe.ui().findButton->click();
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
        probe.ui().takeButton->click();
    state.counters["width"] = probe.screenImage().width();
    state.counters["height"] = probe.screenImage().height();
}

// The console output, then a summary of the ratios per picture.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime(); // ms, as registered
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nCPU time per scan (ms) and ratios (buffer: writing the channel buffer alone):\n"
                    "%-18s %10s %10s %10s %10s %11s %11s %12s %14s\n", "picture", "fast", "plain", "memcpy", "buffer",
                    "fast/plain", "plain/fast", "fast/memcpy", "buffer/memcpy");
        for (const char *size : {"1920x1080", "3840x2160"}) {
            for (const char *kind : kindNames) {
                const std::string suffix = std::string("/") + kind + "/" + size;
                const auto fast = times.find("FastScan" + suffix);
                const auto plain = times.find("PlainScan" + suffix);
                const auto copy = times.find("Memcpy" + suffix);
                const auto buffer = times.find("BufferWrite" + suffix);
                if (fast == times.end() || plain == times.end() || copy == times.end() || buffer == times.end())
                    continue;
                std::printf("%-18s %10.3f %10.3f %10.3f %10.3f %11.4f %10.1fx %11.1fx %13.1fx\n",
                            (std::string(kind) + " " + size).c_str(), fast->second, plain->second, copy->second,
                            buffer->second, fast->second / plain->second, plain->second / fast->second,
                            fast->second / copy->second, buffer->second / copy->second);
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> times;
};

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

    const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};
    for (const auto &[width, height] : sizes) {
        for (Kind kind : {Game, Photo}) {
            const std::string suffix = std::string("/") + kindNames[kind] + "/" + std::to_string(width) + "x"
                    + std::to_string(height);
            benchmark::RegisterBenchmark(("FastScan" + suffix).c_str(), fastScan, kind, width, height, true)
                    ->Unit(benchmark::kMillisecond);
            if (WideScanner::available()) {
                benchmark::RegisterBenchmark(("FastScanSse" + suffix).c_str(), fastScan, kind, width, height, false)
                        ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(("PlainScan" + suffix).c_str(), plainScan, kind, width, height)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Memcpy" + suffix).c_str(), pictureMemcpy, kind, width, height)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BufferWrite" + suffix).c_str(), bufferWrite, kind, width, height)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("FindObjects" + suffix).c_str(), findObjects, kind, width, height)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("TakeScreen/offscreen", takeScreen)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
