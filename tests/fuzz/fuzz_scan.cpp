// Fuzz target: the picture that the input describes (see pictures::fuzzCase) must give the same hits
// and the same channel buffer with every scan engine that this build and processor can run as with
// the plain scan.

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
    const QString difference = pictures::differingEngine(picture, set);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "%s differs on a %dx%d picture\n", qPrintable(difference), picture.width(),
                     picture.height());
        std::abort();
    }
    return 0;
}
