#ifndef VANDOFINDER_ENGINES_H
#define VANDOFINDER_ENGINES_H

#include "objectscan.h"
#include "scanplan.h"

#include <atomic>
#include <memory>

// What one engine keeps from scan to scan: its tables, made from a plan, and its working memory.
// Each ObjectScanner (scanengine.h) owns one per engine that it has run, and prepares it for every
// plan that it has not yet scanned with.
//
// A scan looks at `stop` (where the scanner was given one) between its blocks or bands of the
// picture, and ends early once it is set: what it returns then is incomplete, for the caller to throw
// away.
class EngineScratch
{
public:
    virtual ~EngineScratch() = default;

    const std::atomic<bool> *stop = nullptr;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

// One scan engine as the dispatch (scanengine.h) sees it. Every engine gives exactly the hits of
// scanPicturePlain, in the same order, and leaves exactly the same values in the channel buffer.
struct ScanEngine
{
    const char *name;
    // Whether this build and this processor can run it.
    bool (*runsHere)();
    // Whether it takes the plan's set (beyond ScanPlan::fitsEngines, which the dispatch checks, and
    // the picture in scan form, Format_RGB32 or Format_ARGB32).
    bool (*takes)(const ScanPlan &plan);
    // A scratch of its own, not yet prepared; only where it runs.
    std::unique_ptr<EngineScratch> (*makeScratch)();
    // Makes the scratch's tables those of a plan that it takes.
    void (*prepare)(EngineScratch &scratch, const ScanPlan &plan);
    // The picture in scan form, the buffer of its size, and the plan that the scratch was last
    // prepared for.
    HitList (*scan)(EngineScratch &scratch, const QImage &picture, ChannelBuffer &channels, const ScanPlan &plan);
};

// The entries of an engine whose scratch is a Scratch (an EngineScratch with prepare(plan) and
// scan(picture, channels, plan)).
template<typename Scratch>
constexpr ScanEngine engineWith(const char *name, bool (*runsHere)(), bool (*takes)(const ScanPlan &))
{
    return ScanEngine{
            name, runsHere, takes,
            []() -> std::unique_ptr<EngineScratch> { return std::make_unique<Scratch>(); },
            [](EngineScratch &scratch, const ScanPlan &plan) { static_cast<Scratch &>(scratch).prepare(plan); },
            [](EngineScratch &scratch, const QImage &picture, ChannelBuffer &channels, const ScanPlan &plan) {
                return static_cast<Scratch &>(scratch).scan(picture, channels, plan);
            }};
}

// The entries of an engine that this build leaves out: it runs nowhere.
constexpr ScanEngine absentEngine(const char *name)
{
    return ScanEngine{name, [] { return false; }, [](const ScanPlan &) { return false; }, nullptr, nullptr, nullptr};
}

// Blocks of 16 columns, one pixel after another (plain C++: any processor, any compiler).
extern const ScanEngine portableEngine;
// The same with SSE2 vector stores and gate checks (x86).
extern const ScanEngine sse2Engine;
// The same with SSSE3 byte shuffles for the cells (x86 processors that have them).
extern const ScanEngine ssse3Engine;
// Bands of 16 rows, 64 pixels at a time (x86 processors with AVX-512 and its byte permutes, VBMI).
extern const ScanEngine avx512Engine;

#endif
