#ifndef VANDOFINDER_OBJECTSCAN_H
#define VANDOFINDER_OBJECTSCAN_H

#include "channelbuffer.h"
#include "objectsignature.h"

#include <QImage>

#include <atomic>
#include <vector>

// One hit: the examined position and the index of the signature found there.
struct ScanHit
{
    int x = 0;
    int y = 0;
    int signature = 0;

    friend bool operator==(const ScanHit &a, const ScanHit &b)
    {
        return a.x == b.x && a.y == b.y && a.signature == b.signature;
    }
};

using HitList = std::vector<ScanHit>;

// What the scan reads: the signatures in table order and the border that is left out.
struct SignatureSet
{
    const ObjectSignature *signatures = Signatures::table;
    int signatureCount = Signatures::signatureCount;
    int scanMargin = Signatures::scanMargin;
};

// A 32-bit 0xAARRGGBB copy of a picture (RGB32, or ARGB32 where it has alpha) with a device pixel
// ratio of 1, the form in which the scan reads pictures. The channel values are those that
// QImage::pixel gives for the original.
QImage toScanImage(const QImage &picture);

// Makes the buffer cover a picture of the given size: reallocated, every value 0, only when the
// width or height differ. Returns whether it was reallocated.
bool fitChannelBuffer(ChannelBuffer &channels, int width, int height);

// The plain reference: fills the buffer from the picture through QImage::pixel, then examines every
// position inside the margin against every signature, with the early skip. Hits come in scan
// order: x, then y, then table order. The buffer must have the picture's size. Where *stop (if
// given) becomes true, the scan ends after the column under way, with an incomplete list.
HitList scanPicturePlain(const QImage &picture, ChannelBuffer &channels,
                         const SignatureSet &set = SignatureSet(), const std::atomic<bool> *stop = nullptr);

// The scan that the tool uses: the process's engine (see scanengine.h). Its hits, and the values it
// leaves in the buffer, equal those of scanPicturePlain. Each call works out the engine's tables
// anew: whoever scans repeatedly keeps an ObjectScanner (scanengine.h) instead.
HitList scanPicture(const QImage &picture, ChannelBuffer &channels,
                    const SignatureSet &set = SignatureSet());

#endif
