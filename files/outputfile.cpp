#include "outputfile.h"

#include "translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// --- File names -----------------------------------------------------------------------------------

QString fileNameFromBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const uchar lead = data[i];
        if (lead < 0x80) {
            text += QChar(lead);
            ++i;
            continue;
        }
        const int length = lead >= 0xc2 && lead <= 0xdf ? 2
                : lead >= 0xe0 && lead <= 0xef           ? 3
                : lead >= 0xf0 && lead <= 0xf4           ? 4
                                                         : 0;
        char32_t codePoint = lead & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            const uchar next = data[i + k];
            valid = (next & 0xc0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        valid = valid && !(length == 3 && codePoint < 0x800)
                && !(length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff))
                && !(codePoint >= 0xd800 && codePoint <= 0xdfff);
        if (valid) {
            text += QString::fromUcs4(&codePoint, 1);
            i += length;
        } else {
            text += QChar(char16_t(0xdc00 + lead)); // a lone low surrogate: never valid UTF-8
            ++i;
        }
    }
    return text;
}

QByteArray fileNameBytes(const QString &fileName)
{
    QByteArray bytes;
    bytes.reserve(fileName.size());
    const qsizetype size = fileName.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = fileName.at(i).unicode();
        const bool escaped = unit >= 0xdc80 && unit <= 0xdcff
                && !(i > 0 && QChar::isHighSurrogate(fileName.at(i - 1).unicode()));
        if (escaped) {
            bytes += char(unit - 0xdc00);
            continue;
        }
        qsizetype end = i + 1;
        if (QChar::isHighSurrogate(unit) && end < size && QChar::isLowSurrogate(fileName.at(end).unicode()))
            ++end;
        bytes += QStringView(fileName).mid(i, end - i).toUtf8();
        i = end - 1;
    }
    return bytes;
}

fs::path filePath(const QString &fileName)
{
#ifdef Q_OS_WIN
    return fs::path(fileName.toStdWString());
#else
    return fs::path(fileNameBytes(fileName).toStdString());
#endif
}

QString systemErrorText(int errorNumber)
{
    return QString::fromStdString(std::generic_category().message(errorNumber));
}

namespace {

QString errorCodeText(const std::error_code &code)
{
    return QString::fromStdString(code.message());
}

std::FILE *openStream(const fs::path &path, const char *mode)
{
#ifdef Q_OS_WIN
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// The descriptor of this process that the path names (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or
// a link that leads to one of them), or -1. Opening such a name would truncate whatever the
// descriptor writes to, a shell's ">> log" included.
int ownDescriptor(const fs::path &path)
{
#ifdef Q_OS_UNIX
    const std::string own = "/proc/" + std::to_string(QCoreApplication::applicationPid()) + "/fd/";
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        const std::string name = fs::absolute(current).lexically_normal().string();
        if (name == "/dev/stdin")
            return 0;
        if (name == "/dev/stdout")
            return 1;
        if (name == "/dev/stderr")
            return 2;
        for (const std::string &prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0
                && name.find_first_not_of("0123456789", prefix.size()) == std::string::npos
                && name.size() - prefix.size() < 10)
                return std::stoi(name.substr(prefix.size()));
        }
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            return -1;
        const fs::path next = fs::read_symlink(current, error);
        if (error)
            return -1;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
#else
    Q_UNUSED(path);
#endif
    return -1;
}

// The new file takes the old one's owner (where the process may: root may give any, others only a
// group they belong to) and then its mode; a change of owner may clear set-id bits, so the mode
// comes last.
void keepOwnerAndMode(std::FILE *stream, const fs::path &from, const fs::path &to)
{
#ifdef Q_OS_UNIX
    struct stat old;
    if (::stat(from.c_str(), &old) == 0) {
        const int descriptor = fileno(stream);
        if (::fchown(descriptor, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(descriptor, uid_t(-1), old.st_gid);
    }
#else
    Q_UNUSED(stream);
#endif
    std::error_code error;
    const fs::perms mode = fs::status(from, error).permissions();
    if (!error)
        fs::permissions(to, mode, fs::perm_options::replace, error);
}

// Data on the disk before the new file takes the old one's name, so that a crash cannot leave an
// empty file under it.
bool syncToDisk(std::FILE *stream)
{
#ifdef Q_OS_UNIX
    return ::fsync(fileno(stream)) == 0 || errno == EINVAL; // EINVAL: a file that cannot be synced
#else
    Q_UNUSED(stream);
    return true;
#endif
}

// --- Temporary files that go with the process -------------------------------------------------------
//
// A replacement file stays beside the old file only while it is written. However the process ends
// while one is there (exit(), which Qt calls when the X server is lost, or a signal that ends it:
// SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ),
// it is removed first. The names are kept where a signal handler may read them: fixed slots, no
// allocation, and unlink(), which may be called there.
struct PendingFile
{
    std::atomic<int> state{0}; // 0 free, 1 being filled in or emptied, 2 holds a name
    char name[4096];
};
constexpr int pendingSlots = 64;
PendingFile pendingFiles[pendingSlots];
std::atomic<bool> processEnding{false};
// While an old file is overwritten in place, a signal that would end the process waits until the
// overwrite is over (the file is then whole), and ends the process then.
std::atomic<int> overwritesInPlace{0};
std::atomic<int> deferredSignal{0};

void removePendingFiles() noexcept
{
    processEnding = true;
#ifdef Q_OS_UNIX
    for (PendingFile &file : pendingFiles) {
        if (file.state.load() == 2)
            ::unlink(file.name);
    }
#endif
}

#ifdef Q_OS_UNIX
const int endingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT,
                             SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

extern "C" void removePendingFilesAndEnd(int signal)
{
    if (overwritesInPlace.load() > 0) {
        deferredSignal = signal;
        return;
    }
    removePendingFiles();
    // then the signal's own action, so that the process ends as it would have (killed by it)
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}
#endif

extern "C" void removePendingFilesAtExit()
{
    removePendingFiles();
}

// Once per process, at the first replacement: the handlers of the signals that would otherwise
// end the process where it stands. A signal that the program ignores or handles itself is left so.
void installCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(removePendingFilesAtExit);
#ifdef Q_OS_UNIX
        for (const int signal : endingSignals) {
            struct sigaction old = {};
            if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction action = {};
            action.sa_handler = removePendingFilesAndEnd;
            sigemptyset(&action.sa_mask);
            for (const int other : endingSignals)
                sigaddset(&action.sa_mask, other);
            ::sigaction(signal, &action, nullptr);
        }
#endif
    });
}

// A slot for the name, or -1 where the name is too long or every slot is taken (the file is then
// removed only by the usual ways).
int addPendingFile(const fs::path &path)
{
    installCleanup();
    const std::string name = path.string();
    if (name.size() >= sizeof PendingFile::name)
        return -1;
    for (int slot = 0; slot < pendingSlots; ++slot) {
        int expected = 0;
        if (!pendingFiles[slot].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(pendingFiles[slot].name, name.c_str(), name.size() + 1);
        pendingFiles[slot].state = 2;
        return slot;
    }
    return -1;
}

void dropPendingFile(int slot)
{
    if (slot >= 0)
        pendingFiles[slot].state = 0;
}

#ifdef Q_OS_UNIX
// Symbolic links on the way to an output, by one rule: an output is written through a link (the
// file it leads to is replaced, the link stays) only when the link leads to a file that exists, and
// each link on the way may be followed as the kernel's protected_symlinks allows: it lies in a
// folder that is not both sticky and writable by all (such as /tmp), or it belongs to the user who
// runs the program or to the folder's owner. Otherwise nothing is written, and the message says why.
QString linkProblem(const fs::path &start)
{
    fs::path current = start;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link;
        if (::lstat(current.c_str(), &link) != 0) {
            if (hop == 0)
                return QString();
            return tr("a symbolic link to %1, which does not exist; an output is written through a link "
                      "only to a file that exists")
                    .arg(fileNameFromBytes(QByteArray::fromStdString(current.string())));
        }
        if (!S_ISLNK(link.st_mode))
            return QString();
        fs::path folder = current.parent_path();
        if (folder.empty())
            folder = fs::path(".");
        struct stat directory;
        if (::stat(folder.c_str(), &directory) == 0 && (directory.st_mode & S_ISVTX)
            && (directory.st_mode & S_IWOTH) && link.st_uid != ::geteuid() && link.st_uid != directory.st_uid)
            return tr("a symbolic link of another user in a folder that everyone may write to (sticky); "
                      "it is not followed");
        std::error_code code;
        const fs::path next = fs::read_symlink(current, code);
        if (code)
            return errorCodeText(code);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return systemErrorText(ELOOP);
}
#endif

} // namespace

std::FILE *openFile(const QString &fileName, const char *mode)
{
    return openStream(filePath(fileName), mode);
}

FileKind fileKind(const QString &fileName, QString *reason)
{
    std::error_code error;
    const fs::file_status status = fs::status(filePath(fileName), error);
    switch (status.type()) {
    case fs::file_type::not_found:
        return FileKind::Missing;
    case fs::file_type::regular:
        return FileKind::Regular;
    case fs::file_type::directory:
        return FileKind::Directory;
    case fs::file_type::character:
    case fs::file_type::block:
        return FileKind::Device;
    case fs::file_type::fifo:
    case fs::file_type::socket:
        return FileKind::Pipe;
    default:
        if (reason)
            *reason = error ? errorCodeText(error) : tr("Not a regular file");
        return FileKind::Other;
    }
}

// --- OutputFile ----------------------------------------------------------------------------------

OutputFile::OutputFile(const QString &name) : fileName(name), target(filePath(name)) {}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    if (stream && ownsStream)
        std::fclose(stream);
    else if (stream)
        std::fflush(stream);
    stream = nullptr;
    if (!temporary.empty()) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        temporary.clear();
    }
    dropPendingFile(pendingSlot);
    pendingSlot = -1;
}

bool OutputFile::open(QString *error)
{
    written = 0;
    failed = false;
    ownsStream = true;
    if (isStandardOutput(fileName))
        return openDirect(1, error);
    if (fileName.isEmpty()) {
        *error = systemErrorText(ENOENT);
        return false;
    }
    const int own = ownDescriptor(target);
    if (own >= 0)
        return openDirect(own, error);
#ifdef Q_OS_UNIX
    if (const QString problem = linkProblem(target); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
#endif
    QString reason;
    switch (fileKind(fileName, &reason)) {
    case FileKind::Directory:
        *error = systemErrorText(EISDIR);
        return false;
    case FileKind::Pipe:
        *error = tr("Is a pipe or socket, not a file");
        return false;
    case FileKind::Device:
        mode = Mode::Direct;
        stream = openStream(target, "wb");
        if (stream)
            return true;
        *error = systemErrorText(errno);
        return false;
    default:
        return openReplacement(error);
    }
}

bool OutputFile::openDirect(int fd, QString *error)
{
    mode = Mode::Direct;
    ownsStream = fd > 2;
    if (fd == 1)
        stream = stdout;
    else if (fd == 2)
        stream = stderr;
    else {
        errno = EBADF;
#ifdef Q_OS_UNIX
        const int copy = ::dup(fd);
        stream = copy >= 0 ? ::fdopen(copy, "ab") : nullptr;
        if (!stream && copy >= 0)
            ::close(copy);
#endif
    }
    if (stream)
        return true;
    *error = systemErrorText(errno);
    return false;
}

bool OutputFile::openReplacement(QString *error)
{
    mode = Mode::Replace;
    std::error_code code;
    const bool exists = fs::exists(fs::symlink_status(target, code));
    if (exists && fs::is_symlink(fs::symlink_status(target, code))) {
        // A link is followed: the file it leads to is replaced, the link stays.
        const fs::path resolved = fs::weakly_canonical(target, code);
        if (!code)
            target = resolved;
    }
    const bool targetExists = fs::exists(fs::status(target, code));
    if (targetExists) {
        // The file must be one the process may write: a file that a plain write would refuse is
        // not replaced behind its owner's back. Appending nothing changes nothing.
        std::FILE *probe = openStream(target, "ab");
        if (!probe) {
            *error = systemErrorText(errno);
            return false;
        }
        std::fclose(probe);
    }

    // Beside the old file, under a short name: any name the file system takes leaves room for it.
    fs::path directory = target.parent_path();
    if (directory.empty())
        directory = fs::path(".");
    fs::path::string_type stem = target.filename().native();
    if (stem.size() > 200)
        stem.resize(200);
    int createError = 0;
    for (int attempt = 0; attempt < 100 && !stream; ++attempt) {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        fs::path::string_type name = stem;
        name += fs::path::value_type('.');
        for (int k = 0; k < 6; ++k)
            name += fs::path::value_type(letters[QRandomGenerator::global()->bounded(62)]);
        temporary = directory / name;
        // Named for removal before it is made, so that no moment leaves it behind; a name that is
        // taken (a file made by "x" is new or nothing) is dropped again at once.
        pendingSlot = processEnding ? -1 : addPendingFile(temporary);
        stream = processEnding ? nullptr : openStream(temporary, "wbx");
        createError = stream ? 0 : processEnding ? EINTR : errno;
        if (!stream) {
            dropPendingFile(pendingSlot);
            pendingSlot = -1;
        }
        if (!stream && createError != EEXIST)
            break;
    }
    if (stream) {
        if (targetExists)
            keepOwnerAndMode(stream, target, temporary);
        return true;
    }
    temporary.clear();
    dropPendingFile(pendingSlot);
    pendingSlot = -1;
    if (targetExists && (createError == EACCES || createError == EPERM || createError == EROFS))
        return openSpool(error); // the folder takes no new file, but the file may be written
    *error = systemErrorText(createError);
    return false;
}

bool OutputFile::openSpool(QString *error)
{
    mode = Mode::InPlace;
    const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("vandofinder-spool-%1")
                                                   .arg(QRandomGenerator::global()->generate64(), 0, 36));
    const fs::path spool = filePath(name);
    stream = openStream(spool, "w+bx");
    if (!stream) {
        *error = tr("%1 (the folder takes no new file, and no spool file could be made in %2)")
                         .arg(systemErrorText(errno), QDir::tempPath());
        return false;
    }
    std::error_code ignored;
    if (!fs::remove(spool, ignored)) // gone with the process, however it ends (where the system allows)
        temporary = spool;
    return true;
}

bool OutputFile::write(const char *data, qsizetype size, QString *error)
{
    if (failed || !stream) {
        *error = systemErrorText(EBADF);
        return false;
    }
    // fwrite takes all of the bytes or reports why not (the last blocks of a full disk included).
    if (size > 0 && std::fwrite(data, 1, size_t(size), stream) != size_t(size)) {
        *error = systemErrorText(errno ? errno : EIO);
        failed = true;
        return false;
    }
    written += size;
    return true;
}

bool OutputFile::commit(QString *error)
{
    if (failed || !stream) {
        *error = systemErrorText(EBADF);
        discard();
        return false;
    }
    if (mode == Mode::InPlace)
        return commitInPlace(error);
    // Writes may sit in the C library's buffer: flushed here, and an error of the flush (a full
    // disk, a closed pipe) is an error of the whole file.
    errno = 0;
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    if (ok && mode == Mode::Replace)
        ok = syncToDisk(stream);
    int failure = errno;
    if (ownsStream && std::fclose(stream) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    stream = nullptr;
    if (!ok) {
        *error = systemErrorText(failure ? failure : EIO);
        discard();
        return false;
    }
    if (!temporary.empty()) {
        std::error_code code;
        fs::rename(temporary, target, code);
        if (code) {
            *error = errorCodeText(code);
            discard();
            return false;
        }
        temporary.clear();
        dropPendingFile(pendingSlot);
        pendingSlot = -1;
    }
    return true;
}

bool OutputFile::commitInPlace(QString *error)
{
    std::FILE *spool = stream;
    stream = nullptr;
    const auto fail = [&](const QString &reason) {
        *error = reason;
        discard();
        return false;
    };
    if (std::fflush(spool) != 0 || std::ferror(spool) || std::fseek(spool, 0, SEEK_SET) != 0) {
        std::fclose(spool);
        return fail(systemErrorText(errno ? errno : EIO));
    }

    // Only with room for all of it is the old file touched: then it is overwritten and cut to the
    // new length, never emptied first.
    std::error_code code;
    const auto oldSize = fs::file_size(target, code);
    const fs::space_info space = fs::space(target, code);
    if (!code && qint64(space.available) < written - qint64(oldSize)) {
        std::fclose(spool);
        return fail(systemErrorText(ENOSPC));
    }
    std::FILE *file = openStream(target, "r+b");
    if (!file) {
        const int reason = errno;
        std::fclose(spool);
        return fail(systemErrorText(reason));
    }

    const QString lost = tr("%1; the old file could not be kept");
    // From here until the new length is set the old file is neither old nor whole: a signal that
    // would end the process waits for it.
    ++overwritesInPlace;
    struct EndOfOverwrite
    {
        ~EndOfOverwrite()
        {
            if (--overwritesInPlace == 0) {
#ifdef Q_OS_UNIX
                if (const int signal = deferredSignal.exchange(0))
                    removePendingFilesAndEnd(signal);
#endif
            }
        }
    } endOfOverwrite;
    std::vector<char> piece(1 << 20);
    qint64 copied = 0;
    int failure = 0;
    while (!failure && copied < written) {
        const size_t want = size_t(std::min<qint64>(qint64(piece.size()), written - copied));
        const size_t got = std::fread(piece.data(), 1, want, spool);
        if (got != want || std::fwrite(piece.data(), 1, got, file) != got)
            failure = errno ? errno : EIO;
        copied += qint64(got);
    }
    if (!failure && (std::fflush(file) != 0 || std::ferror(file) || !syncToDisk(file)))
        failure = errno ? errno : EIO;
    if (std::fclose(file) != 0 && !failure)
        failure = errno ? errno : EIO;
    if (failure) {
        std::fclose(spool);
        return fail(lost.arg(systemErrorText(failure)));
    }
    fs::resize_file(target, std::uintmax_t(written), code);
    if (code) {
        std::fclose(spool);
        return fail(lost.arg(errorCodeText(code)));
    }
    std::fclose(spool);
    discard();
    return true;
}

bool isSameFile(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty() || OutputFile::isStandardOutput(first)
        || OutputFile::isStandardOutput(second))
        return false;
    for (const QString &name : {first, second}) {
        const FileKind kind = fileKind(name);
        if (kind != FileKind::Regular && kind != FileKind::Missing)
            return false;
    }
    const fs::path a = filePath(first);
    const fs::path b = filePath(second);
    std::error_code code;
    if (fs::exists(a, code) && fs::exists(b, code))
        return fs::equivalent(a, b, code) && !code;
    const fs::path wholeA = fs::weakly_canonical(fs::absolute(a, code), code);
    const fs::path wholeB = fs::weakly_canonical(fs::absolute(b, code), code);
    return !code && wholeA == wholeB;
}

QString outputClash(const QList<RoleFile> &inputs, const QList<RoleFile> &outputs)
{
    for (qsizetype k = 0; k < outputs.size(); ++k) {
        const RoleFile &output = outputs[k];
        for (const RoleFile &input : inputs) {
            if (isSameFile(output.fileName, input.fileName))
                return tr("%1 %2 is the same file as %3 %4: an output may not replace what is read")
                        .arg(output.role, output.fileName, input.role, input.fileName);
        }
        for (qsizetype other = 0; other < k; ++other) {
            if (isSameFile(output.fileName, outputs[other].fileName))
                return tr("%1 %2 is the same file as %3 %4: each output needs a file of its own")
                        .arg(output.role, output.fileName, outputs[other].role, outputs[other].fileName);
        }
    }
    return QString();
}

bool writeWholeFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    OutputFile file(fileName);
    return file.open(error) && file.write(bytes, error) && file.commit(error);
}
