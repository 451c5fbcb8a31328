#include "outputfile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// What a named output is now: something new or a regular file (replaced whole), a directory (an
// error), a device (written directly), or a pipe or socket (refused: opening one blocks until
// someone reads it, and a window must not hang on a file that anybody can put in its directory).
enum class Target { Replaced, Directory, Device, Pipe };

Target targetOf(const QString &name)
{
    std::error_code error;
    const std::filesystem::file_status status =
            std::filesystem::status(QFile::encodeName(name).toStdString(), error);
    switch (status.type()) {
    case std::filesystem::file_type::directory:
        return Target::Directory;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
        return Target::Device;
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket:
        return Target::Pipe;
    default:
        return Target::Replaced;
    }
}

QString tr(const char *text)
{
    return QCoreApplication::translate("VandoFinder", text);
}

} // namespace

OutputFile::OutputFile(const QString &name) : fileName(name), saveFile(name), directFile(name)
{
    direct = isStandardOutput(name) || targetOf(name) == Target::Device;
}

bool OutputFile::open(QString *error)
{
    if (isStandardOutput(fileName)) {
        if (directFile.open(stdout, QIODevice::WriteOnly))
            return true;
        *error = directFile.errorString();
        return false;
    }
    switch (targetOf(fileName)) {
    case Target::Directory:
        *error = tr("Is a directory");
        return false;
    case Target::Pipe:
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
