// Fuzz target: the picture that the input describes (see pictures::fuzzCase) must give the same hits
// and the same channel buffer with every scan engine that this build and processor can run as with
// the plain scan, each engine scanning with one scanner from input to input.

#include "support/pictures.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const pictures::FuzzCase input = pictures::fuzzCase(data, size);
    if (input.picture.isNull())
        return 0;
    static const pictures::CustomSet custom;
    const SignatureSet set = input.customSet ? custom.set() : SignatureSet();
    const QImage &picture = input.picture;
    // One scanner per engine for the whole run (libFuzzer gives its inputs no other owner): each input
    // is scanned with the tables and memory that the one before left, of another set or size.
    static std::map<QString, ObjectScanner> scanners;
    const QString difference = pictures::differingEngine(picture, set, &scanners);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "%s differs on a %dx%d picture\n", qPrintable(difference), picture.width(),
                     picture.height());
        std::abort();
    }
    return 0;
}
