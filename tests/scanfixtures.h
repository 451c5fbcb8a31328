#ifndef VANDOFINDER_SCANFIXTURES_H
#define VANDOFINDER_SCANFIXTURES_H

#include "objectscan.h"

#include <QImage>
#include <QList>
#include <QTest>

// Shared by the scan suites: small pictures and one-test signature sets.
namespace ScanFixtures {

inline QImage filled(int width, int height, QRgb color = qRgb(0, 0, 0))
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    return picture;
}

inline QList<ScanHit> toList(const HitList &hitList)
{
    return QList<ScanHit>(hitList.begin(), hitList.end());
}

// Scans with a fresh buffer, by the tool's scan and by the plain one; a difference between the two
// fails the running test.
inline QList<ScanHit> scan(const QImage &picture, const SignatureSet &set = SignatureSet())
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    const HitList hitList = scanPicture(picture, channels, set);
    ChannelBuffer plainChannels;
    fitChannelBuffer(plainChannels, picture.width(), picture.height());
    const HitList plainList = scanPicturePlain(picture, plainChannels, set);
    QTest::qVerify(hitList == plainList, "scanPicture == scanPicturePlain", "", __FILE__, __LINE__);
    return toList(hitList);
}

// A signature of one test at the examined position, found where that test passes.
struct OneTestSet
{
    explicit OneTestSet(const PixelTest &original) : test(original)
    {
        test.dx = 0;
        test.dy = 0;
        test.exclude = false;
        signature.name = "one test";
        signature.testCount = 1;
        signature.requiredHits = 1;
        signature.tests = &test;
        set.signatures = &signature;
        set.signatureCount = 1;
    }

    // Whether a pixel of this colour passes the test, seen through the scan of a 7 x 7 picture.
    bool passes(QRgb color) const { return !scan(filled(7, 7, color), set).isEmpty(); }

    PixelTest test;
    ObjectSignature signature;
    SignatureSet set;
};

} // namespace ScanFixtures

inline char *toString(const ScanHit &hit)
{
    return QTest::toString(QStringLiteral("(%1, %2, #%3)").arg(hit.x).arg(hit.y).arg(hit.signature));
}

#endif
