#include "outputfile.h"

#include "translate.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

} // namespace

FileKind fileKind(const QString &fileName)
{
    std::error_code error;
    switch (std::filesystem::status(std::filesystem::u8path(fileName.toStdString()), error).type()) {
    case std::filesystem::file_type::not_found:
        return FileKind::Missing;
    case std::filesystem::file_type::regular:
        return FileKind::Regular;
    case std::filesystem::file_type::directory:
        return FileKind::Directory;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
        return FileKind::Device;
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket:
        return FileKind::Pipe;
    default:
        return FileKind::Other;
    }
}

OutputFile::OutputFile(const QString &name) : fileName(name), saveFile(name), directFile(name)
{
    // A directory where no new file can be made still lets an existing file be rewritten in place,
    // as opening it for writing would.
    saveFile.setDirectWriteFallback(true);
    direct = isStandardOutput(name) || fileKind(name) == FileKind::Device;
}

bool OutputFile::open(QString *error)
{
    if (isStandardOutput(fileName)) {
        if (directFile.open(stdout, QIODevice::WriteOnly))
            return true;
        *error = directFile.errorString();
        return false;
    }
    switch (fileKind(fileName)) {
    case FileKind::Directory:
        *error = tr("Is a directory");
        return false;
    case FileKind::Pipe:
        *error = tr("Is a pipe or socket, not a file");
        return false;
    default:
        break;
    }
    QFileDevice &file = direct ? static_cast<QFileDevice &>(directFile) : saveFile;
    if (file.open(QIODevice::WriteOnly))
        return true;
    *error = file.errorString();
    return false;
}

QIODevice *OutputFile::device()
{
    return direct ? static_cast<QIODevice *>(&directFile) : &saveFile;
}

bool OutputFile::write(const QByteArray &bytes, QString *error)
{
    // A write may take only part of the bytes without an error (the last blocks of a full disk);
    // the rest is written again, and that write reports the error.
    QIODevice *file = device();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 written = file->write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            *error = file->errorString();
            if (!direct)
                saveFile.cancelWriting(); // a later commit must not put a part in place
            return false;
        }
        done += qsizetype(written);
    }
    return true;
}

bool OutputFile::commit(QString *error)
{
    if (!direct) {
        if (saveFile.commit()) // flushes, syncs, closes and renames; false if any of them failed
            return true;
        *error = saveFile.errorString();
        return false;
    }
    // Writes may sit in Qt's buffer or, for standard output, in the C library's: both are flushed
    // here, and an error of either (a full disk, a closed pipe) is an error of the whole file.
    bool ok = directFile.flush() && directFile.error() == QFileDevice::NoError;
    if (!ok)
        *error = directFile.errorString();
    directFile.close();
    if (ok && directFile.error() != QFileDevice::NoError) {
        *error = directFile.errorString();
        ok = false;
    }
    return ok;
}

bool writeWholeFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    OutputFile file(fileName);
    return file.open(error) && file.write(bytes, error) && file.commit(error);
}
