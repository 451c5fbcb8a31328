#include "outputfile.h"

#include <QFileInfo>

#include <cstdio>

OutputFile::OutputFile(const QString &name) : fileName(name), saveFile(name), directFile(name)
{
    // A directory where no new file can be made still lets an existing file be rewritten in place,
    // as opening it for writing would.
    saveFile.setDirectWriteFallback(true);
    const QFileInfo info(name);
    direct = isStandardOutput(name) || (info.exists() && !info.isDir() && !info.isFile());
}

bool OutputFile::open(QString *error)
{
    if (isStandardOutput(fileName)) {
        if (directFile.open(stdout, QIODevice::WriteOnly))
            return true;
        *error = directFile.errorString();
        return false;
    }
    if (QFileInfo(fileName).isDir()) {
        *error = QStringLiteral("Is a directory");
        return false;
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

bool OutputFile::commit(QString *error)
{
    if (!direct) {
        if (saveFile.commit())
            return true;
        *error = saveFile.errorString();
        return false;
    }
    const bool flushed = directFile.flush();
    const bool ok = flushed && directFile.error() == QFileDevice::NoError;
    if (!ok)
        *error = directFile.errorString();
    directFile.close();
    return ok;
}

bool writeWholeFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    OutputFile file(fileName);
    if (!file.open(error))
        return false;
    if (file.device()->write(bytes) != bytes.size()) {
        *error = file.device()->errorString();
        return false;
    }
    return file.commit(error);
}
