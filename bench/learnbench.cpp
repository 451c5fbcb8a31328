// Benchmarks of learning a signature: a 5 x 5 object of random colours planted three times on each
// of three 1920x1080 pictures (grass-like, game-like and photo-like), learned from one example with
// the other two pictures to avoid, and from one example on each picture; and the worst case, where
// no signature will do. CPU time on one core; the goal is a few seconds at most.
//
// Then real game art (gamescene, from wesnoth-1.16-data): before the timings, a table of how a
// signature learned on a training screen (one example, or three, and two screens to avoid) does on
// three new screens per zoom and object: the copies found and the false hits on each. The timings
// follow: learning on three 1920x1080 screens of that art, and the scan with a learned signature
// beside the built-in table's. `learnbench --scenes DIR [SPRITE ZOOM SEED]` writes a training
// screen and two screens to avoid as PNG and prints the scanner's --learn arguments (for
// peakmemory.sh); `learnbench --sweep [N]` prints copies found over many scenes per case (seeds 80
// to 93; only the cases of N examples where N is given) and ends; `learnbench --sweep-seeds FIRST
// COUNT` the same for the spearman at 0.5 from one example on seeds FIRST to FIRST + COUNT - 1, and
// `learnbench --sweep-object FILE` for any other sprite of the art.

#include "gamescene.h"
#include "objectscan.h"
#include "picturefile.h"
#include "samplepicture.h"
#include "signaturelearner.h"
#include "support/learnobjects.h"
#include "support/pictures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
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

// ---- real game art ----

gamescene::GameArt &readArt()
{
    static gamescene::GameArt read;
    return read;
}

const gamescene::GameArt &art()
{
    return readArt();
}

const double zooms[] = {1.0, 0.75, 0.6, 0.5};

// The screens of one object at one zoom: training (25 copies), two to avoid, three new ones.
struct ArtScreens
{
    gamescene::Scene training;
    std::vector<gamescene::Scene> avoid;
    std::vector<gamescene::Scene> fresh;
};

ArtScreens artScreens(const gamescene::Sprite &object, int zoomIndex)
{
    const double zoom = zooms[zoomIndex];
    const unsigned base = 1000u * unsigned(zoomIndex + 1) + (object.name.startsWith(QLatin1String("gold")) ? 0 : 500);
    ArtScreens screens;
    screens.training = gamescene::makeScene(art(), object, 25, zoom, base);
    for (unsigned k = 0; k < 2; ++k)
        screens.avoid.push_back(gamescene::makeScene(art(), object, 0, zoom, base + 10 + k));
    for (unsigned k = 0; k < 3; ++k)
        screens.fresh.push_back(gamescene::makeScene(art(), object, 25, zoom, base + 20 + k));
    return screens;
}

// The sweep's screens of one seed s (tst_learnart's way): training from s, the two to avoid from
// s + 1 and s + 2, the new one from s + 3.
ArtScreens sweepScreens(const gamescene::GameArt &from, const gamescene::Sprite &object, double zoom, unsigned seed)
{
    ArtScreens screens;
    screens.training = gamescene::makeScene(from, object, 25, zoom, seed);
    for (unsigned k = 1; k <= 2; ++k)
        screens.avoid.push_back(gamescene::makeScene(from, object, 0, zoom, seed + k));
    screens.fresh.push_back(gamescene::makeScene(from, object, 25, zoom, seed + 3));
    return screens;
}

LearnResult learnOn(const ArtScreens &screens, int exampleCount)
{
    std::vector<LearnPicture> pictures = {{screens.training.image, QStringLiteral("training"), false}};
    for (const gamescene::Scene &avoid : screens.avoid)
        pictures.push_back({avoid.image, QStringLiteral("avoid"), true});
    std::vector<LearnExample> examples;
    for (int e = 0; e < exampleCount; ++e)
        examples.push_back({0, screens.training.copies[size_t(e)].x(), screens.training.copies[size_t(e)].y()});
    return learnSignature("Object", pictures, examples, LearnSettings::forGameArt());
}

std::vector<QPoint> hitsOn(const QImage &image, const SignatureSet &set)
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, image.width(), image.height());
    std::vector<QPoint> points;
    for (const ScanHit &hit : scanPicture(image, channels, set))
        points.emplace_back(hit.x, hit.y);
    return points;
}

// The table: per object, zoom and number of examples, copies found and false hits on each new screen.
void printArtTable()
{
    if (!art().isAvailable()) {
        std::printf("real-art table skipped: %s\n", qPrintable(art().problem()));
        return;
    }
    std::printf("real game art: learned on a training screen with two screens to avoid, scanned on three new "
                "1920x1080 screens of 25 copies each (copies found / false hits per screen)\n");
    std::printf("%-20s %5s %8s  %-34s %s\n", "object", "zoom", "examples", "new screens: found/25, false",
                "learned");
    for (const gamescene::Sprite *object : {&art().resource(), &art().unitWithFlag()}) {
        for (int z = 0; z < int(std::size(zooms)); ++z) {
            const ArtScreens screens = artScreens(*object, z);
            for (int examples : {1, 3}) {
                const LearnResult result = learnOn(screens, examples);
                QString cells;
                int found = 0;
                int copies = 0;
                if (result.outcome == LearnResult::Learned) {
                    const SignatureSet set = result.store.set();
                    for (const gamescene::Scene &fresh : screens.fresh) {
                        const gamescene::Tally counted = gamescene::tally(fresh, hitsOn(fresh.image, set));
                        cells += QStringLiteral("%1/%2 %3  ").arg(counted.found).arg(counted.copies).arg(counted.falseHits);
                        found += counted.found;
                        copies += counted.copies;
                    }
                } else {
                    cells = QStringLiteral("not learned: ") + result.message;
                }
                std::printf("%-20s %5.2f %8d  %-34s %s\n", qPrintable(object->name), zooms[z], examples,
                            qPrintable(cells),
                            result.outcome == LearnResult::Learned
                                    ? qPrintable(QStringLiteral("%1 %, %2 tests, %3 required")
                                                         .arg(copies ? 100.0 * found / copies : 0.0, 0, 'f', 1)
                                                         .arg(result.tests.size())
                                                         .arg(result.store.entries().front().requiredHits))
                                    : "");
                std::fflush(stdout);
            }
        }
    }
}

// The sweep over other scenes: tst_learnart's way (a training screen of 25 copies from seed s, the
// screens to avoid from s + 1 and s + 2, the new screen from s + 3), for many seeds per case, as the
// spread between scenes is wider than that between the three new screens above. `learnbench
// --sweep` prints it and ends.
struct SweepCase
{
    bool unit;
    double zoom;
    int examples;
    unsigned first;
    unsigned seeds;
};

// The sweep's cases (only those of N examples where N > 0).
std::vector<SweepCase> sweepCases(int onlyExamples)
{
    const SweepCase all[] = {{false, 0.5, 1, 80, 8}, {true, 0.5, 1, 80, 6}, {true, 0.6, 1, 80, 6},
                             {true, 0.5, 3, 90, 4},  {true, 0.6, 3, 90, 4}, {false, 0.5, 3, 90, 3},
                             {false, 0.6, 1, 80, 4}, {false, 0.75, 1, 80, 3}, {true, 0.75, 1, 80, 3},
                             {false, 0.6, 3, 90, 2}, {true, 0.75, 3, 90, 2}, {false, 1.0, 1, 80, 2},
                             {true, 1.0, 1, 80, 2}};
    std::vector<SweepCase> cases;
    for (const SweepCase &one : all) {
        if (onlyExamples <= 0 || one.examples == onlyExamples)
            cases.push_back(one);
    }
    return cases;
}

// Where `other` is given, every case learns that object instead of the coins or the unit.
void printSeedSweep(const std::vector<SweepCase> &cases, const gamescene::Sprite *other = nullptr)
{
    if (!art().isAvailable()) {
        std::printf("seed sweep skipped: %s\n", qPrintable(art().problem()));
        return;
    }
    std::printf("seed sweep: copies found of 25 / false hits on one new screen per seed (learning's CPU time)\n");
    for (const SweepCase &one : cases) {
        const gamescene::Sprite &object = other ? *other : one.unit ? art().unitWithFlag() : art().resource();
        QString cells;
        for (unsigned seed = one.first; seed < one.first + one.seeds; ++seed) {
            const ArtScreens screens = sweepScreens(art(), object, one.zoom, seed);
            const gamescene::Scene &fresh = screens.fresh.front();
            const std::clock_t started = std::clock();
            const LearnResult result = learnOn(screens, one.examples);
            const double seconds = double(std::clock() - started) / CLOCKS_PER_SEC;
            if (result.outcome != LearnResult::Learned) {
                cells += QStringLiteral("%1: not learned (%2 s)  ").arg(seed).arg(seconds, 0, 'f', 1);
                continue;
            }
            const gamescene::Tally counted = gamescene::tally(fresh, hitsOn(fresh.image, result.store.set()));
            cells += QStringLiteral("%1: %2/%3 (%4 s)  ").arg(seed).arg(counted.found).arg(counted.falseHits)
                             .arg(seconds, 0, 'f', 1);
            if (qEnvironmentVariableIsSet("LEARNBENCH_REPORT")) {
                // what was learned, what each test sees at the first copies of the new screen and at
                // the example, and how it does on the training screen itself
                const gamescene::Tally trained = gamescene::tally(screens.training,
                                                                  hitsOn(screens.training.image, result.store.set()));
                for (size_t c = 0; c < 3 && c < fresh.copies.size(); ++c) {
                    const QPoint at = fresh.copies[c];
                    std::printf("  copy at %d,%d:", at.x(), at.y());
                    for (const LearnedTest &t : result.tests) {
                        const QRgb v = fresh.image.pixel(at.x() + t.test.dx, at.y() + t.test.dy);
                        std::printf(" %s(%d,%d,%d)", t.test.admits(qRed(v), qGreen(v), qBlue(v)) ? "ok" : "NO",
                                    qRed(v), qGreen(v), qBlue(v));
                    }
                    std::printf("\n");
                }
                const QPoint ex = screens.training.copies[0];
                std::printf("  example at %d,%d:", ex.x(), ex.y());
                for (const LearnedTest &t : result.tests) {
                    const QRgb v = screens.training.image.pixel(ex.x() + t.test.dx, ex.y() + t.test.dy);
                    std::printf(" (%d,%d,%d)", qRed(v), qGreen(v), qBlue(v));
                }
                std::printf("\n");
                std::printf("  seed %u: training screen %d/%d, %lld other places\n    %s\n", seed, trained.found,
                            trained.falseHits, qlonglong(result.otherPlaces),
                            qPrintable(learnReport(result).join(QStringLiteral("\n    "))));
            }
        }
        std::printf("%-20s %5.2f %d example(s)  %s\n", qPrintable(object.name), one.zoom, one.examples,
                    qPrintable(cells));
        std::fflush(stdout);
    }
}

void learnArt(benchmark::State &state, int zoomIndex, bool unit)
{
    if (!art().isAvailable()) {
        state.SkipWithError(qPrintable(art().problem()));
        return;
    }
    const ArtScreens screens = artScreens(unit ? art().unitWithFlag() : art().resource(), zoomIndex);
    for (auto _ : state) {
        const LearnResult result = learnOn(screens, 1);
        if (result.outcome != LearnResult::Learned) {
            state.SkipWithError(qPrintable(result.message));
            break;
        }
    }
}

// Learning another sprite of the art from one example or three, on the sweep's screens of one seed:
// a flower (thin, the ground between its leaves), at 0.6 on seed 81 the most places like a copy near
// the example of the object sweeps (590,000); the grunt, whose cover of the tests goes through the
// most positions to reject (up to 2.7 million distinct), unscaled on seed 82 and from three examples
// at 0.5 on seed 81, the slowest of the sweeps.
void learnOther(benchmark::State &state, const char *file, double zoom, unsigned seed, int examples)
{
    if (!art().isAvailable()) {
        state.SkipWithError(qPrintable(art().problem()));
        return;
    }
    static gamescene::GameArt own;
    const gamescene::Sprite object = own.objectFrom(QString::fromLatin1(file));
    if (object.image.isNull()) {
        state.SkipWithError("the sprite is not in the art");
        return;
    }
    const ArtScreens screens = sweepScreens(own, object, zoom, seed);
    for (auto _ : state)
        benchmark::DoNotOptimize(learnOn(screens, examples).outcome);
}

// The scan of a new screen with the learned signature, and with the built-in table.
void scanArt(benchmark::State &state, bool learned)
{
    if (!art().isAvailable()) {
        state.SkipWithError(qPrintable(art().problem()));
        return;
    }
    const ArtScreens screens = artScreens(art().unitWithFlag(), 3);
    SignatureStore store = SignatureStore::builtIn();
    if (learned) {
        const LearnResult result = learnOn(screens, 1);
        if (result.outcome != LearnResult::Learned) {
            state.SkipWithError(qPrintable(result.message));
            return;
        }
        store = result.store;
    }
    const SignatureSet set = store.set();
    const QImage &image = screens.fresh.front().image;
    ChannelBuffer channels;
    fitChannelBuffer(channels, image.width(), image.height());
    size_t hits = 0;
    for (auto _ : state)
        hits = scanPicture(image, channels, set).size();
    state.counters["hits"] = double(hits);
}

// Writes a training screen and two screens to avoid (the unit at zoom 0.5) and prints the arguments
// of vandofinder-scan --learn for them; with a sprite, a zoom and a seed, those of the object sweep
// for it (the screens of that seed, and the new screen as new.png).
int writeScenes(const QString &folder, const char *sprite = nullptr, double zoom = 0, unsigned seed = 0)
{
    if (!art().isAvailable()) {
        std::fprintf(stderr, "learnbench: %s\n", qPrintable(art().problem()));
        return 77;
    }
    ArtScreens screens;
    if (sprite) {
        const gamescene::Sprite object = readArt().objectFrom(QString::fromLocal8Bit(sprite));
        if (object.image.isNull()) {
            std::fprintf(stderr, "learnbench: cannot read %s\n", sprite);
            return 1;
        }
        screens = sweepScreens(art(), object, zoom, seed);
        QString error;
        if (!savePicture(screens.fresh.front().image, folder + QStringLiteral("/new.png"), &error)) {
            std::fprintf(stderr, "learnbench: %s\n", qPrintable(error));
            return 1;
        }
    } else {
        screens = artScreens(art().unitWithFlag(), 3);
    }
    QString error;
    const QString training = folder + QStringLiteral("/training.png");
    QStringList arguments = {QStringLiteral("--example"),
                             QStringLiteral("%1:%2,%3").arg(training).arg(screens.training.copies[0].x())
                                     .arg(screens.training.copies[0].y())};
    bool written = savePicture(screens.training.image, training, &error);
    for (size_t k = 0; k < screens.avoid.size() && written; ++k) {
        const QString file = folder + QStringLiteral("/avoid%1.png").arg(k + 1);
        written = savePicture(screens.avoid[k].image, file, &error);
        arguments << QStringLiteral("--avoid") << file;
    }
    if (!written) {
        std::fprintf(stderr, "learnbench: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(arguments.join(QLatin1Char(' '))));
    return 0;
}

} // namespace

BENCHMARK_CAPTURE(learnArt, ResourceZoom050, 3, false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learnArt, UnitZoom050, 3, true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learnArt, UnitZoom100, 0, true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learnOther, FlowerZoom060, "items/flower1.png", 0.6, 81, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learnOther, GruntZoom100, "units/orcs/grunt.png", 1.0, 82, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learnOther, GruntThreeExamplesZoom050, "units/orcs/grunt.png", 0.5, 81, 3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(scanArt, BuiltInTable, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanArt, LearnedUnit, true)->Unit(benchmark::kMillisecond);

BENCHMARK(learnCommon)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learn, OneExampleTwoAvoid1920x1080, false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(learn, ThreeExamples1920x1080, true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scenes") == 0)
        return writeScenes(QString::fromLocal8Bit(argv[2]));
    if (argc == 6 && std::strcmp(argv[1], "--scenes") == 0)
        return writeScenes(QString::fromLocal8Bit(argv[2]), argv[3], std::atof(argv[4]), unsigned(std::atoi(argv[5])));
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--sweep") == 0) {
        printSeedSweep(sweepCases(argc == 3 ? std::atoi(argv[2]) : 0));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--sweep-seeds") == 0) {
        printSeedSweep({{true, 0.5, 1, unsigned(std::atoi(argv[2])), unsigned(std::atoi(argv[3]))}});
        return 0;
    }
    if ((argc == 3 || argc == 5 || argc == 7) && std::strcmp(argv[1], "--sweep-object") == 0) {
        // Any sprite of the art (a file in its folder, such as units/elves-wood/archer.png) at every
        // zoom, from one example and from three, on seeds FIRST to FIRST + COUNT - 1 (80 to 82); or
        // at one ZOOM from EXAMPLES examples.
        if (!art().isAvailable()) {
            std::printf("object sweep skipped: %s\n", qPrintable(art().problem()));
            return 0;
        }
        const gamescene::Sprite object = readArt().objectFrom(QString::fromLocal8Bit(argv[2]));
        if (object.image.isNull()) {
            std::fprintf(stderr, "learnbench: cannot read %s\n", argv[2]);
            return 1;
        }
        const unsigned first = argc >= 5 ? unsigned(std::atoi(argv[3])) : 80;
        const unsigned count = argc >= 5 ? unsigned(std::atoi(argv[4])) : 3;
        std::vector<SweepCase> cases;
        for (const int examples : {1, 3}) {
            for (const double zoom : zooms) {
                if (argc < 7 || (zoom == std::atof(argv[5]) && examples == std::atoi(argv[6])))
                    cases.push_back({false, zoom, examples, first, count});
            }
        }
        printSeedSweep(cases, &object);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    printArtTable();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
