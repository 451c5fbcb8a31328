/*
 * Brings pictures into the scan's form, sizes the channel buffer and runs the plain scan. That
 * scan first copies the whole picture into the buffer, then tests every signature at each position
 * inside the margin by reading only the buffer.
 */
#include "objectscan.h"

QImage toScanImage(const QImage &picture)
{
    QImage image = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                     : QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

bool fitChannelBuffer(ChannelBuffer &channels, int width, int height)
{
    // On an equal size the old values stay in place; a scan overwrites them all.
    if (channels.width() == width && channels.height() == height)
        return false;
    channels.allocate(width, height);
    return true;
}

namespace {

void fillChannelsPlain(const QImage &picture, ChannelBuffer &channels)
{
    for (int scanX = 0; scanX < picture.width(); ++scanX) {
        for (int scanY = 0; scanY < picture.height(); ++scanY) {
            const QRgb lastPixel = picture.pixel(scanX, scanY);
            ChannelBuffer::writeCell(channels[scanX][scanY], lastPixel);
        }
    }
}

bool signatureFound(const ObjectSignature &signature, const ChannelBuffer &channels, int scanX,
                    int scanY)
{
    int hits = 0;
    int vetoes = 0;
    for (int loopT = 0; loopT < signature.testCount; ++loopT) {
        // If 4 of 4 tests must pass and the first fails, 0 + 3 is below 4 and the loop ends.
        // Vetoes left uncounted by this don't matter, since too few hits already reject the
        // signature.
        if (hits + (signature.testCount - loopT) < signature.requiredHits)
            break; // the required hits can no longer be reached
        const PixelTest &test = signature.tests[loopT];
        // No bounds check here: the offsets must lie within the scan margin.
        const qint32 *c = channels[scanX + test.dx][scanY + test.dy];
        if (test.admits(c[0], c[1], c[2])) {
            if (test.exclude)
                ++vetoes;
            else
                ++hits;
        }
    }
    return hits >= signature.requiredHits && vetoes == 0;
}

} // namespace

HitList scanPicturePlain(const QImage &picture, ChannelBuffer &channels, const SignatureSet &set,
                         const std::atomic<bool> *stop)
{
    Q_ASSERT(channels.width() == picture.width() && channels.height() == picture.height());
    fillChannelsPlain(picture, channels);

    HitList hitList;
    const int margin = set.scanMargin;
    for (int scanX = margin; scanX < picture.width() - margin; ++scanX) {
        // Relaxed order is enough because the flag guards no other data.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        for (int scanY = margin; scanY < picture.height() - margin; ++scanY) {
            for (int loopK = 0; loopK < set.signatureCount; ++loopK) {
                // Signatures don't exclude each other, so one position can give several hits.
                if (signatureFound(set.signatures[loopK], channels, scanX, scanY))
                    hitList.push_back({scanX, scanY, loopK});
            }
        }
    }
    return hitList;
}
