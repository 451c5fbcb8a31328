#ifndef VANDOFINDER_OUTPUTFILE_H
#define VANDOFINDER_OUTPUTFILE_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <filesystem>

// File names. The program holds them as QString; the file system gets exactly the bytes given (on
// Windows the wide characters). A name's bytes that are not UTF-8 (a Latin-1 "caf\xE9.dat", say)
// are held as the code points U+DC80 to U+DCFF, one per byte, and turned back into those bytes on
// the way to the file system, so that no name is changed on the way.
QString fileNameFromBytes(const QByteArray &bytes);
QByteArray fileNameBytes(const QString &fileName);
std::filesystem::path filePath(const QString &fileName);
// std::fopen of the name's exact bytes.
std::FILE *openFile(const QString &fileName, const char *mode);

// A file that is written whole or not at all.
//
// A regular file (or a new one) is written into a new file beside it, which then takes its place:
// the old one stays as it was until the new one is complete. The new file gets the old one's mode
// and, where the process may, its owner. Where the folder takes no new file but the old file may be
// written, the text goes to a spool file in the system's temporary folder first; only once it is
// whole, and there is room for it, is the old file overwritten (never truncated before). Should that
// still fail, the error says that the old file could not be kept.
//
// A temporary file is removed however the process ends while it is there, where that can be
// caught: exit() (as Qt's on a lost X server) and the signals that end a process (SIGTERM, SIGINT,
// SIGHUP and the like), which then end it as they would have.
//
// A symbolic link is written through (the file it leads to is replaced, the link stays) only when
// it leads to a file that exists, and each link on the way lies in a folder that is not both sticky
// and writable by everyone, or belongs to the user or to the folder's owner (the kernel's
// protected_symlinks rule); otherwise the output fails and says why.
//
// Standard output ("-"), another descriptor of this process (/dev/stdout, /dev/fd/N, or a link to
// one) and devices are written directly: replacing /dev/null with a regular file would break the
// machine, and a shell's ">> log" must append. A directory, a named pipe or a socket is refused
// when opened. Every step reports its failure, with the system's own reason, the final flush and
// close included.
class OutputFile
{
public:
    explicit OutputFile(const QString &fileName);
    ~OutputFile(); // an output that was not committed leaves nothing behind
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens for writing; on failure says why in *error.
    bool open(QString *error);
    // Writes all of the bytes; on failure says why in *error, and a later commit fails too.
    bool write(const char *data, qsizetype size, QString *error);
    bool write(const QByteArray &bytes, QString *error) { return write(bytes.constData(), bytes.size(), error); }
    // Flushes and closes, and puts a replacement in place; on failure says why in *error.
    bool commit(QString *error);

    static bool isStandardOutput(const QString &fileName) { return fileName == QLatin1String("-"); }

private:
    enum class Mode { Direct, Replace, InPlace };

    bool openDirect(int descriptor, QString *error);
    bool openReplacement(QString *error);
    bool openSpool(QString *error);
    bool commitInPlace(QString *error);
    void discard();

    QString fileName;
    std::filesystem::path target;      // the file that is replaced (links followed)
    std::filesystem::path temporary;   // the new file beside it, while it is written
    Mode mode = Mode::Replace;
    std::FILE *stream = nullptr;
    bool ownsStream = true;            // false for the process's own standard output and error
    qint64 written = 0;
    bool failed = false;
    int pendingSlot = -1;              // where the temporary's name waits for removal at a signal or exit
};

// What a path names now, symbolic links followed. Pictures are read from regular files only, and
// outputs are never pipes or sockets: opening one waits until someone is at the other end. Other
// means the system could not tell (no permission, a loop of links): *reason then says why.
enum class FileKind { Missing, Regular, Directory, Device, Pipe, Other };
FileKind fileKind(const QString &fileName, QString *reason = nullptr);

// Whether two names name one file: the same device and inode where both exist (hard links, links,
// other spellings), otherwise the same path once links are followed as far as they exist. Only
// regular files and names of files yet to be made can be one: devices (/dev/null), pipes and
// standard output ("-") may be named twice.
bool isSameFile(const QString &first, const QString &second);

// A file that a program reads or writes, by the option that names it ("-o", "the picture", ...).
struct RoleFile
{
    QString role;
    QString fileName;
};
// Why the outputs cannot be written: one of them is the same file as an input (writing it would
// replace what is read) or as another output (one would replace the other); empty when none is.
QString outputClash(const QList<RoleFile> &inputs, const QList<RoleFile> &outputs);

// The system's text for an error number (errno), as the tool's messages give it.
QString systemErrorText(int errorNumber);

// Writes the bytes to the file as a whole; on failure says why in *error.
bool writeWholeFile(const QString &fileName, const QByteArray &bytes, QString *error);

#endif
