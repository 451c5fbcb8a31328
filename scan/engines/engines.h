#ifndef VANDOFINDER_ENGINES_H
#define VANDOFINDER_ENGINES_H

#include "objectscan.h"
#include "scanplan.h"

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
    // The picture in scan form, the buffer of its size, a plan that it takes; only where it runs.
    HitList (*scan)(const QImage &picture, ChannelBuffer &channels, const ScanPlan &plan);
};

// Blocks of 16 columns, one pixel after another (plain C++: any processor, any compiler).
extern const ScanEngine portableEngine;
// The same with SSE2 vector stores and gate checks (x86).
extern const ScanEngine sse2Engine;
// The same with SSSE3 byte shuffles for the cells (x86 processors that have them).
extern const ScanEngine ssse3Engine;
// Bands of 16 rows, 64 pixels at a time (x86 processors with AVX-512 and its byte permutes, VBMI).
extern const ScanEngine avx512Engine;

#endif
