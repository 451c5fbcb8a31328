#ifndef VANDOFINDER_PICTUREFILE_H
#define VANDOFINDER_PICTUREFILE_H

#include <QImage>
#include <QString>

// The largest picture read: at most 67,108,864 pixels (8192 x 8192, 256 MB in scan form), and at
// most 256 MB once decoded by Qt (its allocation limit: width x height x bytes per pixel of the
// decoded format), which halves the pixels for 16-bit pictures (8192 x 4096). A larger picture is
// refused from its header, before anything is allocated, whatever the header claims.
constexpr qint64 pictureMaxPixels = qint64(8192) * 8192;
constexpr int pictureAllocationLimitMB = 256;

// Reads a picture in any format Qt reads, once, from a regular file only. Only on success is
// *picture replaced, by the picture in scan form (see toScanImage); on failure *picture is left as
// it was and *error says why.
bool loadPicture(const QString &fileName, QImage *picture, QString *error);

// The size that a picture file's header gives, without reading the picture; invalid where it
// cannot be told (not a picture, a format without sizes in its header, a file that cannot be read).
QSize pictureHeaderSize(const QString &fileName);

// Writes the picture as PNG with quality 100, as a whole file (see OutputFile). An empty picture
// writes nothing and creates no file.
bool savePicture(const QImage &picture, const QString &fileName, QString *error);

#endif
