// Fuzz target: the picture that the input describes (see pictures::fuzzCase) must give the same hits
// and the same channel buffer with the fast scan as with the plain one, in each way the fast scan can
// go on this processor (with 512-bit vectors where it has them, and without).

#include "fastscan.h"
#include "objectscan.h"
#include "support/pictures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const pictures::FuzzCase input = pictures::fuzzCase(data, size);
    if (input.picture.isNull())
        return 0;
    static const pictures::CustomSet custom;
    const SignatureSet set = input.customSet ? custom.set() : SignatureSet();
    const QImage &picture = input.picture;

    const size_t values = size_t(picture.width()) * size_t(picture.height()) * 3;
    for (const bool wide : {true, false}) {
        if (wide && !WideScanner::available())
            continue;
        Scanner::wideVectors = wide;
        const pictures::BothScans scans(picture, set);
        if (!(scans.plain == scans.fast)
                || std::memcmp(scans.plainChannels.data(), scans.fastChannels.data(), values * sizeof(qint32)) != 0) {
            std::fprintf(stderr, "fast scan (%s 512-bit vectors) differs from the plain one on a %dx%d picture: "
                         "%zu hits against %zu\n", wide ? "with" : "without", picture.width(), picture.height(),
                         scans.fast.size(), scans.plain.size());
            std::abort();
        }
    }
    return 0;
}
