#include "scanengine.h"

#include "engines.h"
#include "scanplan.h"
#include "translate.h"

#include <QDebug>

#include <vector>

namespace {

const char autoName[] = "auto";
const char plainName[] = "plain";

// The engines in the order of their names, and the order in which auto tries them.
const ScanEngine *const engineTable[] = {&portableEngine, &sse2Engine, &ssse3Engine, &avx512Engine};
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

// The plan of the set, made again only when the set differs from the last one of this thread.
const ScanPlan &planFor(const SignatureSet &set)
{
    thread_local ScanPlan plan;
    if (!plan.describes(set))
        plan = ScanPlan(set);
    return plan;
}

// The engine that scans, or null for the plain scan.
const ScanEngine *chosen(const Request &wanted, const QImage &picture, const SignatureSet &set,
                         const ScanPlan **plan)
{
    if (!inScanForm(picture) || (!wanted.automatic && !wanted.engine))
        return nullptr;
    *plan = &planFor(set);
    if (!(*plan)->fitsEngines())
        return nullptr;
    if (!wanted.automatic)
        return wanted.engine->takes(**plan) ? wanted.engine : nullptr;
    for (const ScanEngine *engine : runnable()) {
        if (engine->takes(**plan))
            return engine;
    }
    return nullptr;
}

HitList scanFor(const Request &wanted, const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    const ScanPlan *plan = nullptr;
    const ScanEngine *engine = chosen(wanted, picture, set, &plan);
    if (!engine)
        return scanPicturePlain(picture, channels, set);
    Q_ASSERT(channels.width() == picture.width() && channels.height() == picture.height());
    return engine->scan(picture, channels, *plan);
}

} // namespace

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
    Request wanted;
    if (!request(engine, &wanted)) {
        qWarning("ScanEngines::scanWith: %s is no engine available here", qPrintable(engine));
        return HitList();
    }
    return scanFor(wanted, picture, channels, set);
}

QString engineFor(const QString &engine, const QImage &picture, const SignatureSet &set)
{
    Request wanted;
    if (!request(engine, &wanted))
        return QString();
    const ScanPlan *plan = nullptr;
    const ScanEngine *chosenEngine = chosen(wanted, picture, set, &plan);
    return QString::fromLatin1(chosenEngine ? chosenEngine->name : plainName);
}

} // namespace ScanEngines

HitList scanPicture(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set)
{
    return scanFor(setting().request, picture, channels, set);
}
