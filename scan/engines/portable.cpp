// The portable engine: the block scan in plain C++, for any processor and compiler. It is built and
// tested everywhere, x86 included, where the vector engines are preferred.

#include "blockscan.h"

namespace {

struct PortableKernels
{
    static constexpr bool tiles = false; // every cell is written with its mask

    static void storeTiles(const uchar *, qsizetype, qint32 *const[], int, int) {}
    static void prefetch(const void *) {}

    static bool anyGate(const quint64 *const sources[], const quint64 bits[], int gateCount, int y)
    {
        quint64 any = 0;
        for (int g = 0; g < gateCount; ++g) {
            for (int j = 0; j < 8; ++j)
                any |= sources[g][y + j] & bits[g];
        }
        return any != 0;
    }

    static void finish() {}
};

bool runsEverywhere()
{
    return true;
}

} // namespace

const ScanEngine portableEngine =
        engineWith<BlockScan<PortableKernels>>("portable", runsEverywhere, BlockScan<PortableKernels>::takes);
