// Benchmarks of the scan: every engine that this build and processor can run (auto, the one that
// the tool uses by default, first), the plain reference, one memcpy of the picture as the floor and
// one write of the channel buffer, on game-like and photo-like pictures at 1920x1080 and 3840x2160.
// After the run a summary gives, per picture and engine, the ratios plain / engine and
// engine / memcpy. The window's own benchmarks are in windowbench.

#include "benchpictures.h"
#include "objectscan.h"
#include "scanengine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

void setPictureCounters(benchmark::State &state, const QImage &image, size_t hits)
{
    state.counters["hits"] = double(hits);
    state.SetBytesProcessed(int64_t(state.iterations()) * image.sizeInBytes());
}

// One engine as a scanner that scans again and again runs it (plain: the reference itself).
void engineScan(benchmark::State &state, QString engine, bench::Kind kind, int width, int height)
{
    const QImage &image = bench::picture(kind, width, height);
    ChannelBuffer channels;
    fitChannelBuffer(channels, width, height);
    ObjectScanner scanner(engine);
    if (scanner.engineFor(image) != engine && engine != QLatin1String("auto")) {
        state.SkipWithError("the engine does not take this picture");
        return;
    }
    size_t hits = 0;
    for (auto _ : state) {
        const HitList hitList = scanner.scan(image, channels);
        hits = hitList.size();
        benchmark::DoNotOptimize(channels.data());
    }
    setPictureCounters(state, image, hits);
}

void pictureMemcpy(benchmark::State &state, bench::Kind kind, int width, int height)
{
    const QImage &image = bench::picture(kind, width, height);
    std::vector<uchar> copy(size_t(image.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(copy.data(), image.constBits(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    setPictureCounters(state, image, 0);
}

// Writing the channel buffer once, without reading anything: the floor of any fill of it.
void bufferWrite(benchmark::State &state, bench::Kind kind, int width, int height)
{
    const QImage &image = bench::picture(kind, width, height);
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

// The console output, then a summary of the ratios per picture and engine.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    explicit SummaryReporter(const QStringList &engines) : engines(engines) {}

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
        std::printf("\nCPU time per scan (ms) and ratios (auto: the engine the tool uses by default, here %s; "
                    "buffer: writing the channel buffer alone):\n"
                    "%-18s %-9s %10s %13s %14s %10s %10s %14s\n",
                    qPrintable(ScanEngines::engineFor(QStringLiteral("auto"), bench::picture(bench::Game, 1920, 1080))),
                    "picture", "engine", "ms", "plain/engine", "engine/memcpy", "memcpy", "buffer", "buffer/memcpy");
        for (const auto &[width, height] : bench::sizes) {
            for (bench::Kind kind : {bench::Game, bench::Photo}) {
                const std::string suffix = bench::suffix(kind, width, height);
                const auto plain = times.find("Scan/plain" + suffix);
                const auto copy = times.find("Memcpy" + suffix);
                const auto buffer = times.find("BufferWrite" + suffix);
                if (plain == times.end() || copy == times.end() || buffer == times.end())
                    continue;
                const std::string picture = std::string(bench::kindNames[kind]) + " " + std::to_string(width) + "x"
                        + std::to_string(height);
                for (const QString &engine : engines) {
                    const auto scan = times.find("Scan/" + engine.toStdString() + suffix);
                    if (scan == times.end())
                        continue;
                    std::printf("%-18s %-9s %10.3f %12.1fx %13.1fx %10.3f %10.3f %13.1fx\n", picture.c_str(),
                                qPrintable(engine), scan->second, plain->second / scan->second,
                                scan->second / copy->second, copy->second, buffer->second,
                                buffer->second / copy->second);
                }
            }
        }
        std::fflush(stdout);
    }

private:
    QStringList engines;
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char *argv[])
{
    const QStringList engines = ScanEngines::available(); // auto, plain, then the others
    for (const auto &[width, height] : bench::sizes) {
        for (bench::Kind kind : {bench::Game, bench::Photo}) {
            const std::string suffix = bench::suffix(kind, width, height);
            for (const QString &engine : engines) {
                benchmark::RegisterBenchmark(("Scan/" + engine.toStdString() + suffix).c_str(), engineScan, engine,
                                             kind, width, height)
                        ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(("Memcpy" + suffix).c_str(), pictureMemcpy, kind, width, height)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BufferWrite" + suffix).c_str(), bufferWrite, kind, width, height)
                    ->Unit(benchmark::kMillisecond);
        }
    }

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter(engines);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
