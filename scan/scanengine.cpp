/*
 * Chooses which engine scans a picture, and runs it. A name, from the environment or from a
 * caller, becomes a Request; at each scan the scanner's State settles on an engine or the plain
 * scan by the picture's format and the set's plan. The plan has to be current before an engine's
 * scratch is prepared from it, and the scratch prepared before the engine scans. Plan and
 * scratches stay with the scanner, while the list of runnable engines and the environment setting
 * are shared by the whole process.
 */
#include "scanengine.h"

#include "engines.h"
#include "scanplan.h"
#include "translate.h"

#include <QDebug>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

const char autoName[] = "auto";
const char plainName[] = "plain";

// The engines in the order of their names, and the order in which auto tries them.
const ScanEngine *const engineTable[] = {&portableEngine, &sse2Engine, &ssse3Engine, &avx512Engine};
// The order is the preference: runnable() keeps it, and auto takes the first engine there that
// accepts the plan. An engine left out here could not be asked for by name either, as request()
// searches runnable().
const ScanEngine *const fastestFirst[] = {&avx512Engine, &ssse3Engine, &sse2Engine, &portableEngine};

// What to scan with: auto, one engine, or (neither) plain.
struct Request
{
    bool automatic = false;
    const ScanEngine *engine = nullptr;
};

// The engines that run here, fastest first: found out once.
const std::vector<const ScanEngine *> &runnable()
{
    static const std::vector<const ScanEngine *> engines = [] {
        std::vector<const ScanEngine *> found;
        for (const ScanEngine *engine : fastestFirst) {
            if (engine->runsHere())
                found.push_back(engine);
        }
        return found;
    }();
    return engines;
}

// Turns a name into a Request. An engine that does not run here is refused just as an unknown name
// is, and on false *result keeps its old value.
bool request(const QString &name, Request *result)
{
    if (name == QLatin1String(autoName)) {
        *result = Request{true, nullptr};
        return true;
    }
    if (name == QLatin1String(plainName)) {
        *result = Request{false, nullptr};
        return true;
    }
    for (const ScanEngine *engine : runnable()) {
        if (name == QLatin1String(engine->name)) {
            *result = Request{false, engine};
            return true;
        }
    }
    return false;
}

// VANDOFINDER_ENGINE, read once.
struct Setting
{
    Request request{true, nullptr};
    QString engine = QString::fromLatin1(autoName);
    QString error;
};

// The static is filled on the first call, so a later change of the variable has no effect. After
// an unusable value the defaults stand: the request and the name stay auto, and only error is set.
const Setting &setting()
{
    static const Setting read = [] {
        Setting result;
        const QString value = qEnvironmentVariable("VANDOFINDER_ENGINE");
        if (value.isEmpty() || request(value, &result.request)) {
            if (!value.isEmpty())
                result.engine = value;
            return result;
        }
        const QString available = ScanEngines::available().join(QStringLiteral(", "));
        // names() also lists engines that cannot run here, which tells a known but unusable engine
        // from a misspelt name.
        result.error = ScanEngines::names().contains(value)
                ? tr("VANDOFINDER_ENGINE=%1: this build or processor cannot run that engine; "
                     "the engines available here are %2").arg(value, available)
                : tr("VANDOFINDER_ENGINE=%1 names no scan engine; the engines available here are %2")
                          .arg(value, available);
        return result;
    }();
    return read;
}

bool inScanForm(const QImage &picture)
{
    return picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
}

} // namespace

// The plan of the last set, and a scratch for each engine that has scanned with it: the scratch of
// engine i (in engineTable's order) is prepared for the plan where prepared[i] is set.
struct ObjectScanner::State
{
    static constexpr int engineCount = int(std::size(engineTable));

    Request wanted;
    QString engine;
    ScanPlan plan;
    std::unique_ptr<EngineScratch> scratch[engineCount];
    bool prepared[engineCount] = {};
    // Borrowed, not owned: the flag has to outlive the scans that look at it.
    const std::atomic<bool> *stop = nullptr;

    // The plan of the set, made again only when the set differs from the last one; a new plan
    // leaves every scratch to be prepared again.
    const ScanPlan &planFor(const SignatureSet &set)
    {
        // Compared by value, so a set edited in place gets a new plan too, and an equal copy at
        // another address gets none.
        if (!plan.describes(set)) {
            plan = ScanPlan(set);
            std::fill(std::begin(prepared), std::end(prepared), false);
        }
        return plan;
    }

    // The engine that scans, or null for the plain scan.
    const ScanEngine *chosen(const QImage &picture, const SignatureSet &set)
    {
        // Tested before planFor(), so a picture in another format or a request for plain builds no
        // plan.
        if (!inScanForm(picture) || (!wanted.automatic && !wanted.engine))
            return nullptr;
        const ScanPlan &current = planFor(set);
        if (!current.fitsEngines())
            return nullptr;
        // A named engine that refuses the plan gives way to the plain scan, not to another engine.
        if (!wanted.automatic)
            return wanted.engine->takes(current) ? wanted.engine : nullptr;
        for (const ScanEngine *engine : runnable()) {
            if (engine->takes(current))
                return engine;
        }
        return nullptr;
    }

    // The engine's scratch, made when it first runs and prepared for the plan.
    EngineScratch &scratchFor(const ScanEngine *engine)
    {
        // The engine comes from runnable(), whose engines are all in engineTable too, so the
        // search finds it. The index serves both scratch and prepared.
        const int index = int(std::find(std::begin(engineTable), std::end(engineTable), engine) - std::begin(engineTable));
        Q_ASSERT(index < engineCount);
        if (!scratch[index])
            scratch[index] = engine->makeScratch();
        // Kept apart from the scratch's existence: after a change of set the scratch is used again
        // and only prepared anew.
        if (!prepared[index]) {
            engine->prepare(*scratch[index], plan);
            prepared[index] = true;
        }
        return *scratch[index];
    }

    HitList scan(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
    {
        // Has to come first: chosen() brings the plan up to date, which scratchFor() and the
        // engine's scan then read.
        const ScanEngine *engine = chosen(picture, set);
        if (!engine)
            return scanPicturePlain(picture, channels, set, stop);
        Q_ASSERT(channels.width() == picture.width() && channels.height() == picture.height());
        EngineScratch &scratch = scratchFor(engine);
        // Handed over at every scan, because the flag may have been changed since and each engine
        // has its own scratch.
        scratch.stop = stop;
        return engine->scan(scratch, picture, channels, plan);
    }
};

ObjectScanner::ObjectScanner() : state(std::make_unique<State>())
{
    state->wanted = setting().request;
    state->engine = setting().engine;
}

// With a name that request() refuses, state stays null, which is what isValid() reports.
ObjectScanner::ObjectScanner(const QString &engine)
{
    Request wanted;
    if (!request(engine, &wanted))
        return;
    state = std::make_unique<State>();
    state->wanted = wanted;
    state->engine = engine;
}

ObjectScanner::~ObjectScanner() = default;
ObjectScanner::ObjectScanner(ObjectScanner &&other) noexcept = default;
ObjectScanner &ObjectScanner::operator=(ObjectScanner &&other) noexcept = default;

bool ObjectScanner::isValid() const
{
    return state != nullptr;
}

QString ObjectScanner::engine() const
{
    return state ? state->engine : QString();
}

HitList ObjectScanner::scan(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    return state ? state->scan(picture, channels, set) : HitList();
}

void ObjectScanner::setStopFlag(const std::atomic<bool> *stop)
{
    if (state)
        state->stop = stop;
}

// Not const, as chosen() may rebuild the plan; a scan of the same set afterwards finds it ready.
QString ObjectScanner::engineFor(const QImage &picture, const SignatureSet &set)
{
    if (!state)
        return QString();
    const ScanEngine *chosenEngine = state->chosen(picture, set);
    return QString::fromLatin1(chosenEngine ? chosenEngine->name : plainName);
}

namespace ScanEngines {

QStringList names()
{
    QStringList result{QString::fromLatin1(autoName), QString::fromLatin1(plainName)};
    for (const ScanEngine *engine : engineTable)
        result.append(QString::fromLatin1(engine->name));
    return result;
}

QStringList available()
{
    QStringList result{QString::fromLatin1(autoName), QString::fromLatin1(plainName)};
    for (const ScanEngine *engine : engineTable) {
        if (engine->runsHere())
            result.append(QString::fromLatin1(engine->name));
    }
    return result;
}

bool isAvailable(const QString &engine)
{
    Request unused;
    return request(engine, &unused);
}

QString processEngine()
{
    return setting().engine;
}

QString settingError()
{
    return setting().error;
}

HitList scanWith(const QString &engine, const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    ObjectScanner scanner(engine);
    if (!scanner.isValid()) {
        qWarning("ScanEngines::scanWith: %s is no engine available here", qPrintable(engine));
        return HitList();
    }
    return scanner.scan(picture, channels, set);
}

QString engineFor(const QString &engine, const QImage &picture, const SignatureSet &set)
{
    return ObjectScanner(engine).engineFor(picture, set);
}

} // namespace ScanEngines

HitList scanPicture(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    return ObjectScanner().scan(picture, channels, set);
}
