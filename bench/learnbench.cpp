// Benchmarks of learning a signature: a 5 x 5 object of random colours planted three times on each
// of three 1920x1080 pictures (grass-like, game-like and photo-like), learned from one example with
// the other two pictures to avoid, and from one example on each picture; and the worst case, where
// no signature will do. CPU time on one core; the goal is a few seconds at most.

#include "samplepicture.h"
#include "signaturelearner.h"
#include "support/learnobjects.h"
#include "support/pictures.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
const QPoint places[] = {{400, 300}, {1500, 800}, {960, 540}};

struct Scene
{
    std::vector<QImage> images;
    learnobjects::Object object;
};

const Scene &scene()
{
    static const Scene made = [] {
        Scene scene;
        pictures::Random random(31);
        scene.object = learnobjects::randomObject(5, random);
        scene.images = {Sample::drawBackground(width, height), pictures::gamePicture(width, height, 7),
                        pictures::photoPicture(width, height, 7)};
        for (QImage &image : scene.images) {
            for (const QPoint &place : places)
                learnobjects::plant(image, scene.object, place.x(), place.y(), random, 8);
        }
        return scene;
    }();
    return made;
}

void learn(benchmark::State &state, bool examplesOnAll)
{
    const Scene &made = scene();
    std::vector<LearnPicture> pictures;
    std::vector<LearnExample> examples;
    for (size_t k = 0; k < made.images.size(); ++k) {
        const bool example = k == 0 || examplesOnAll;
        pictures.push_back({made.images[k], QStringLiteral("picture %1").arg(k + 1), !example});
        if (example)
            examples.push_back({int(k), places[0].x(), places[0].y()});
    }
    size_t tests = 0;
    for (auto _ : state) {
        const LearnResult result = learnSignature("Bench", pictures, examples);
        if (result.outcome != LearnResult::Learned) {
            state.SkipWithError(qPrintable(result.message));
            break;
        }
        tests = result.tests.size();
    }
    state.counters["tests"] = double(tests);
}

// The worst case: an object of two colours on three pictures of the same two colours everywhere,
// where every test admits half of all positions and no 8 tests will do.
void learnCommon(benchmark::State &state)
{
    pictures::Random random(37);
    const QRgb one = qRgb(30, 120, 40);
    const QRgb other = qRgb(60, 150, 50);
    std::vector<LearnPicture> pictures;
    for (int k = 0; k < 3; ++k)
        pictures.push_back({learnobjects::twoColourPicture(width, height, one, other, random), QString(), k > 0});
    learnobjects::plant(pictures[0].image, learnobjects::twoColourObject(5, one, other, random), 960, 540, random);
    qint64 falseHits = 0;
    for (auto _ : state) {
        const LearnResult result = learnSignature("Common", pictures, {{0, 960, 540}});
        falseHits = result.falseHits;
    }
    state.counters["falseHits"] = double(falseHits);
}

} // namespace

BENCHMARK(learnCommon)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learn, OneExampleTwoAvoid1920x1080, false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learn, ThreeExamples1920x1080, true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
