#include "picturefile.h"

#include "jpegcheck.h"

#include <cstdlib>
#include "objectscan.h"
#include "outputfile.h"
#include "translate.h"

#include <QBuffer>
#include <QFile>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Only a regular file is read: a directory cannot be, and a named pipe or a device could make the
// read wait for ever or never end.
bool isReadableKind(const QString &fileName, QString *error)
{
    QString reason;
    switch (fileKind(fileName, &reason)) {
    case FileKind::Regular:
        return true;
    case FileKind::Missing:
        *error = systemErrorText(ENOENT);
        return false;
    case FileKind::Directory:
        *error = systemErrorText(EISDIR);
        return false;
    case FileKind::Other: // the system could not tell: no permission, a loop of links
        *error = reason;
        return false;
    default:
        *error = tr("Not a regular file");
        return false;
    }
}

quint32 littleEndian32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Reads up to size bytes from the file's current position.
QByteArray readSome(QIODevice &file, qint64 size)
{
    return file.read(size);
}

// Moves on by size bytes, if the file has them (a seek may go beyond its end).
bool skipBytes(QIODevice &file, qint64 size)
{
    return size >= 0 && file.pos() + size <= file.size() && file.seek(file.pos() + size);
}

// The GIF's blocks, from the header to the trailer: every sub-block must be there in full.
bool gifIsWhole(QIODevice &file)
{
    const QByteArray header = readSome(file, 13);
    if (header.size() < 13)
        return false;
    const auto skipTable = [&file](uchar flags) {
        if (!(flags & 0x80))
            return true;
        return skipBytes(file, 3 * (qint64(2) << (flags & 7)));
    };
    const auto skipSubBlocks = [&file]() {
        for (;;) {
            char length = 0;
            if (!file.getChar(&length))
                return false;
            if (length == 0)
                return true;
            if (!skipBytes(file, uchar(length)))
                return false;
        }
    };
    if (!skipTable(uchar(header.at(10))))
        return false;
    for (;;) {
        char introducer = 0;
        if (!file.getChar(&introducer))
            return false;
        if (introducer == 0x3b) // the trailer
            return true;
        if (introducer == 0x21) { // an extension: its label, then sub-blocks
            if (!skipBytes(file, 1) || !skipSubBlocks())
                return false;
        } else if (introducer == 0x2c) { // an image: descriptor, local table, code size, data
            const QByteArray descriptor = readSome(file, 9);
            if (descriptor.size() < 9 || !skipTable(uchar(descriptor.at(8))) || !skipBytes(file, 1)
                || !skipSubBlocks())
                return false;
        } else {
            return false;
        }
    }
}

// The PNG's chunks, each with its length and CRC, up to IEND.
bool pngIsWhole(QIODevice &file)
{
    if (!skipBytes(file, 8))
        return false;
    for (;;) {
        const QByteArray chunk = readSome(file, 8);
        if (chunk.size() < 8)
            return false;
        const qint64 length = qFromBigEndian<quint32>(chunk.constData());
        if (!skipBytes(file, length + 4))
            return false;
        if (chunk.mid(4, 4) == "IEND")
            return true;
    }
}

// Whether the file holds the whole picture its format declares, as far as the format tells: a
// decoder fills what is missing with black or grey, and says nothing.
bool pictureIsWhole(QIODevice &file, const QByteArray &format)
{
    if (!file.seek(0))
        return false;
    if (format == "png")
        return pngIsWhole(file);
    if (format == "gif")
        return gifIsWhole(file);
    const QByteArray header = file.peek(54);
    if (format == "bmp" || format == "dib") {
        if (header.size() < 34)
            return false;
        // Rows of the declared size and depth, uncompressed, or the declared size of the data.
        const qint64 offset = littleEndian32(header, 10);
        const qint64 width = qint32(littleEndian32(header, 18));
        const qint64 height = qAbs(qint64(qint32(littleEndian32(header, 22))));
        const int depth = qFromLittleEndian<quint16>(header.constData() + 28);
        const quint32 compression = littleEndian32(header, 30);
        const qint64 dataSize = compression == 0 || compression == 3
                ? (width * depth + 31) / 32 * 4 * height
                : qint64(littleEndian32(header, 34));
        return file.size() >= offset + dataSize;
    }
    if (format == "webp")
        return header.size() >= 12 && file.size() >= qint64(littleEndian32(header, 4)) + 8;
    return true; // the other formats' decoders fail on a short file themselves
}

// Empty where the file holds the whole picture, else what is wrong (a phrase that follows "The PNG
// file is truncated or damaged: "). A JPEG's compressed data is read through (see jpegcheck.h): its
// decoder goes on over damaged data as over missing data.
QString pictureDamage(QIODevice &file, const QByteArray &format)
{
    if (format == "jpeg" || format == "jpg") {
        if (!file.seek(0))
            return tr("it ends before the picture does");
        return jpegDamage(file.readAll());
    }
    return pictureIsWhole(file, format) ? QString() : tr("it ends before the picture does");
}

// Whether the memory of a picture of that size and of its scan form (4 bytes a pixel each) can be
// had now. Taken and given back at once: a limit on the address space (ulimit -v) refuses it here.
bool memoryForPicture(const QSize &size)
{
    const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
    void *picture = std::malloc(bytes);
    void *scanForm = picture ? std::malloc(bytes) : nullptr;
    std::free(scanForm);
    std::free(picture);
    return scanForm != nullptr;
}

} // namespace

QSize pictureHeaderSize(const QString &fileName)
{
    QString ignored;
    std::FILE *stream = isReadableKind(fileName, &ignored) ? openFile(fileName, "rb") : nullptr;
    QFile file;
    if (!stream || !file.open(stream, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (stream)
            std::fclose(stream);
        return QSize();
    }
    QImageReader reader(&file, QImageReader::imageFormat(&file));
    return reader.size();
}

bool loadPicture(const QString &fileName, QImage *picture, QString *error)
{
    if (!isReadableKind(fileName, error))
        return false;
    QFile file;
    std::FILE *stream = openFile(fileName, "rb");
    if (!stream) {
        *error = systemErrorText(errno);
        return false;
    }
    if (!file.open(stream, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fclose(stream);
        *error = file.errorString();
        return false;
    }
    QImageReader::setAllocationLimit(pictureAllocationLimitMB);
    const QByteArray format = QImageReader::imageFormat(&file); // from the content
    QImageReader reader(&file, format);
    const auto tooLarge = [error](const QSize &size) {
        if (qint64(size.width()) * size.height() <= pictureMaxPixels)
            return false;
        *error = tr("The picture is too large: %1 x %2 pixels, at most %3 are read")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(pictureMaxPixels);
        return true;
    };
    const QSize headerSize = reader.size();
    if (tooLarge(headerSize)) // from the header; an invalid size (unknown) passes
        return false;
    const QImage image = reader.read();
    if (image.isNull()) {
        // The decoders say "Unable to read image data" when their memory runs out too: where the
        // header tells the size, and the decoded picture and its scan form cannot both be had
        // now, it is said as what it is.
        const QSize size = headerSize;
        if (size.isValid() && !memoryForPicture(size)) {
            *error = tr("Not enough memory to read a picture of %1 x %2 pixels")
                             .arg(size.width())
                             .arg(size.height());
            return false;
        }
        *error = reader.errorString();
        return false;
    }
    if (tooLarge(image.size()))
        return false;
    const QString damage = pictureDamage(file, format);
    if (!damage.isEmpty()) {
        *error = tr("The %1 file is truncated or damaged: %2").arg(QString::fromLatin1(format.toUpper()), damage);
        return false;
    }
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
