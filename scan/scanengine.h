#ifndef VANDOFINDER_SCANENGINE_H
#define VANDOFINDER_SCANENGINE_H

#include "objectscan.h"

#include <QString>

#include <atomic>
#include <QStringList>

#include <memory>

// The scan engines behind scanPicture, each for one instruction set, all giving exactly the hits
// and the channel buffer of scanPicturePlain:
//
//   plain     scanPicturePlain itself, the reference
//   portable  blocks of 16 columns in plain C++, on any processor
//   sse2      the same with SSE2 vector stores (x86)
//   ssse3     the same with SSSE3 byte shuffles (x86 processors that have them)
//   avx512    bands of 16 rows, 64 pixels at a time (x86 with AVX-512 and VBMI)
//   auto      the best of them that this processor runs and that takes the set: avx512, ssse3, sse2,
//             portable in that order, else plain
//
// Pictures that are not in scan form (see toScanImage), and sets that an engine does not take (more
// than 64 tests, offsets beyond the margin or too far apart for its layout), are scanned plain.
//
// The process scans with auto, or with the engine that the environment variable VANDOFINDER_ENGINE
// names; it is read once, when first needed.

// Scans again and again with one engine, keeping what the engines work out between scans: the plan
// of the last signature set, and for each engine it has run that engine's tables (rebuilt only for
// another set) and working memory. Whoever scans repeatedly keeps one scanner, so that a scan of the
// same set allocates nothing but its hits. A scanner is used by one thread at a time; it may be
// moved to another thread between scans. Scanners share nothing: two of them with different sets
// never rebuild each other's tables. A scanner that has been moved from is not valid.
class ObjectScanner
{
public:
    // The process's engine (ScanEngines::processEngine, as scanPicture uses).
    ObjectScanner();
    // One of ScanEngines::available(); with any other name isValid() is false and scans find nothing.
    explicit ObjectScanner(const QString &engine);
    ~ObjectScanner();
    ObjectScanner(ObjectScanner &&other) noexcept;
    ObjectScanner &operator=(ObjectScanner &&other) noexcept;
    ObjectScanner(const ObjectScanner &) = delete;
    ObjectScanner &operator=(const ObjectScanner &) = delete;

    bool isValid() const;
    // The name asked for: auto, plain, avx512, ...
    QString engine() const;

    // As scanPicture, with this scanner's engine; no hits (and nothing written) where it is not valid.
    HitList scan(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set = SignatureSet());
    // The engine that scan runs for this picture and set: the engine itself, the one that auto picks,
    // or plain (as ScanEngines::engineFor); empty where the scanner is not valid.
    QString engineFor(const QImage &picture, const SignatureSet &set = SignatureSet());

    // Where given, every later scan looks at the flag between its blocks of the picture and ends
    // early once it is set, with an incomplete list of hits that the caller throws away.
    void setStopFlag(const std::atomic<bool> *stop);

private:
    struct State;
    std::unique_ptr<State> state;
};

namespace ScanEngines {

// Every name VANDOFINDER_ENGINE takes: auto, plain, portable, sse2, ssse3, avx512.
QStringList names();
// Those that this build and this processor can run, in the order above (auto and plain always).
QStringList available();
bool isAvailable(const QString &engine);

// The engine of this process: VANDOFINDER_ENGINE's, or auto where it is unset, empty or unusable.
QString processEngine();
// Empty, or why VANDOFINDER_ENGINE could not be followed (an unknown name, or an engine that this
// build or processor cannot run), naming the value and the engines available here.
QString settingError();

// Scans once with the given engine, one of available(); otherwise no scan is done and the result is
// empty. The picture and the buffer as for scanPicture. Each call makes the engine's tables anew: to
// scan repeatedly, keep an ObjectScanner.
HitList scanWith(const QString &engine, const QImage &picture, ChannelBuffer &channels,
                 const SignatureSet &set = SignatureSet());

// The engine that scanWith(engine, ...) runs for this picture and set: the engine itself, the one
// that auto picks, or plain.
QString engineFor(const QString &engine, const QImage &picture, const SignatureSet &set = SignatureSet());

} // namespace ScanEngines

#endif
