#ifndef VANDOFINDER_PICTUREDIGEST_H
#define VANDOFINDER_PICTUREDIGEST_H

#include <QImage>
#include <QtGlobal>

#include <cstddef>

// A digest of a picture's pixels, to tell a grab that shows what an earlier one showed: four lanes of
// 64-bit multiply-rotate rounds over the words of each row (the rounds of the well-known xxHash64),
// a row's rest folded into the first lane, all merged with the size. Row by row, so that a pass over
// the picture that has each row at hand (the grab's own) takes it on the way, while the row is in
// the processor's cache: the digest reads 8 MB a full HD picture, at about the speed of the
// memory. A picture of a part of a larger one (the monitors' box of the root window) has lines
// longer than its pixels: only a row's pixels count.
class PictureDigest
{
public:
    PictureDigest();
    void addRow(const uchar *row, size_t bytes);
    quint64 result(QSize size) const;

private:
    quint64 lanes[4];
};

// The digest of the picture's rows, one after the other.
quint64 pictureDigest(const QImage &picture);

#endif
