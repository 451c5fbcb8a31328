/*
 * Computes a 64-bit digest of a picture's size and pixel bytes. Rows are fed in order into four
 * running lanes, which the result then folds together with the size; it leaves the lanes
 * unchanged.
 */
#include "picturedigest.h"

#include <cstring>

namespace {

constexpr quint64 prime1 = 0x9E3779B185EBCA87ULL;
constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr quint64 prime3 = 0x165667B19E3779F9ULL;

// The bit count must be 1 to 63, as a shift by 64 is undefined.
inline quint64 rotl(quint64 value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

inline quint64 round(quint64 lane, quint64 word)
{
    return rotl(lane + word * prime2, 31) * prime1;
}

} // namespace

PictureDigest::PictureDigest() : lanes{prime1 + prime2, prime2, 0, 0 - prime1} {}

void PictureDigest::addRow(const uchar *row, size_t bytes)
{
    size_t offset = 0;
    // A row of 40 bytes takes one step of 32 and then 8 single bytes, all into the first lane.
    for (; offset + 32 <= bytes; offset += 32) {
        quint64 words[4];
        // Copying avoids any demand on the row's alignment.
        std::memcpy(words, row + offset, sizeof words);
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = round(lanes[lane], words[lane]);
    }
    for (; offset < bytes; ++offset)
        lanes[0] = round(lanes[0], row[offset]);
}

quint64 PictureDigest::result(QSize size) const
{
    quint64 digest = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    for (const quint64 lane : lanes)
        digest = (digest ^ round(0, lane)) * prime1 + prime3;
    // The size separates pictures with equal bytes but different shapes.
    digest ^= quint64(size.width()) << 32 | quint64(size.height());
    digest = (digest ^ (digest >> 33)) * prime2;
    digest = (digest ^ (digest >> 29)) * prime3;
    return digest ^ (digest >> 32);
}

quint64 pictureDigest(const QImage &picture)
{
    PictureDigest digest;
    // Leaves out the padding at the end of scan lines, which is not picture content.
    const size_t rowBytes = size_t(picture.width()) * size_t(picture.depth() / 8);
    for (int y = 0; y < picture.height(); ++y)
        digest.addRow(picture.constScanLine(y), rowBytes);
    return digest.result(picture.size());
}
