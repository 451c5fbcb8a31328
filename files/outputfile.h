#ifndef VANDOFINDER_OUTPUTFILE_H
#define VANDOFINDER_OUTPUTFILE_H

#include <QFile>
#include <QSaveFile>
#include <QString>

// A file that is written whole or not at all. A regular file (or a new one) is written through
// QSaveFile, so a failed write leaves an existing file as it was. Standard output ("-") and devices
// are written directly: replacing /dev/null with a regular file would break the machine. A
// directory, a named pipe or a socket is refused when opened. Every step reports its failure, the
// final flush and close included.
class OutputFile
{
public:
    explicit OutputFile(const QString &fileName);

    // Opens for writing; on failure says why in *error.
    bool open(QString *error);
    QIODevice *device();
    // Writes all of the bytes; on failure says why in *error, and a later commit fails too.
    bool write(const QByteArray &bytes, QString *error);
    // Flushes and closes (commits a regular file); on failure says why in *error.
    bool commit(QString *error);

    static bool isStandardOutput(const QString &fileName) { return fileName == QLatin1String("-"); }

private:
    QString fileName;
    bool direct = false;
    QSaveFile saveFile;
    QFile directFile;
};

// What a path names now, symbolic links followed. Pictures are read from regular files only, and
// outputs are never pipes or sockets: opening one waits until someone is at the other end.
enum class FileKind { Missing, Regular, Directory, Device, Pipe, Other };
FileKind fileKind(const QString &fileName);

// Writes the bytes to the file as a whole; on failure says why in *error.
bool writeWholeFile(const QString &fileName, const QByteArray &bytes, QString *error);

#endif
