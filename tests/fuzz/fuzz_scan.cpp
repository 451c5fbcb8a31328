// Fuzz target: the picture that the input describes (see pictures::fuzzCase) must give the same hits
// and the same channel buffer with every scan engine that this build and processor can run as with
// the plain scan.

#include "objectscan.h"
#include "scanengine.h"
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
    static const QStringList engines = ScanEngines::available();
    const SignatureSet set = input.customSet ? custom.set() : SignatureSet();
    const QImage &picture = input.picture;

    const size_t values = size_t(picture.width()) * size_t(picture.height()) * 3;
    for (const QString &engine : engines) {
        if (engine == QLatin1String("plain"))
            continue;
        const pictures::BothScans scans(picture, set, engine);
        if (!(scans.plain == scans.engineHits)
                || std::memcmp(scans.plainChannels.data(), scans.engineChannels.data(), values * sizeof(qint32)) != 0) {
            std::fprintf(stderr, "the %s engine differs from the plain scan on a %dx%d picture: %zu hits against %zu\n",
                         qPrintable(engine), picture.width(), picture.height(), scans.engineHits.size(),
                         scans.plain.size());
            std::abort();
        }
    }
    return 0;
}
