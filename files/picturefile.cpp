#include "picturefile.h"

#include "objectscan.h"
#include "outputfile.h"
#include "translate.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>

namespace {

// Only a regular file is read: a directory cannot be, and a named pipe or a device could make the
// read wait for ever or never end.
bool isReadableKind(const QString &fileName, QString *error)
{
    switch (fileKind(fileName)) {
    case FileKind::Regular:
    case FileKind::Other: // it could not be told (no permission, say): the reader will say why
        return true;
    case FileKind::Missing:
        *error = tr("No such file");
        return false;
    case FileKind::Directory:
        *error = tr("Is a directory");
        return false;
    default:
        *error = tr("Not a regular file");
        return false;
    }
}

} // namespace

bool loadPicture(const QString &fileName, QImage *picture, QString *error)
{
    if (!isReadableKind(fileName, error))
        return false;
    QImageReader::setAllocationLimit(pictureAllocationLimitMB);
    QImageReader reader(fileName);
    const auto tooLarge = [error](const QSize &size) {
        if (qint64(size.width()) * size.height() <= pictureMaxPixels)
            return false;
        *error = tr("The picture is too large: %1 x %2 pixels, at most %3 are read")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(pictureMaxPixels);
        return true;
    };
    if (tooLarge(reader.size())) // from the header; an invalid size (unknown) passes
        return false;
    const QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return false;
    }
    if (tooLarge(image.size()))
        return false;
    const QImage scanImage = toScanImage(image);
    if (scanImage.isNull()) {
        *error = tr("Not enough memory for a picture of %1 x %2 pixels")
                         .arg(image.width())
                         .arg(image.height());
        return false;
    }
    *picture = scanImage;
    return true;
}

bool savePicture(const QImage &picture, const QString &fileName, QString *error)
{
    if (picture.isNull()) {
        *error = tr("There is no picture yet");
        return false;
    }
    // Encoded in memory first, so that the file takes the one checked way of every output.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100); // stored without compression: large, quick to write
    if (!writer.write(picture)) {
        *error = writer.errorString();
        return false;
    }
    return writeWholeFile(fileName, png, error);
}
