// The headless scanner vandofinder-scan, run as a program: its output files, standard output and
// error, and its exit codes.

#include "hitmarker.h"
#include "objectscan.h"
#include "resultsfile.h"
#include "samplepicture.h"
#include "scanengine.h"
#include "support/files.h"
#include "support/scanner.h"
#include "support/xserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

bool writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class ScanToolTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resultsEqualTheLibrary();
    void standardOutput();
    void ownDescriptorsWrittenDirectly_data();
    void ownDescriptorsWrittenDirectly();
    void namesPassedExactly_data();
    void namesPassedExactly();
    void replacementKeepsModeAndOwner();
    void optionsAsQtToolsTakeThem_data();
    void optionsAsQtToolsTakeThem();
    void repeatKeepsMemoryBounded();
    void markedAndSavedPictures();
    void repeatWritesOnce();
    void usageErrors_data();
    void usageErrors();
    void engines_data();
    void engines();
    void unusableEngine_data();
    void unusableEngine();
    void unreadablePicture_data();
    void unreadablePicture();
    void unwritableResults();
    void readOnlyDirectory();
    void deviceStaysADevice();
    void captureWithoutADisplay_data();
    void captureWithoutADisplay();
    void outputsAreNotInputs_data();
    void outputsAreNotInputs();
    void captureWithoutScreens_data();
    void captureWithoutScreens();
    void captureOfAnEightBitDisplay();
    void captureOfALostDisplay();

private:
    // The scanner in this test's own directory.
    ScannerRun run(const QStringList &arguments, const QStringList &environment = {})
    {
        return runScanner(arguments, environment, workDir->path());
    }
    QString path(const QString &name) const { return workDir->filePath(name); }

    Sample::SamplePicture sample;
    QByteArray expectedText;
    std::unique_ptr<QTemporaryDir> workDir;
};

void ScanToolTest::initTestCase()
{
    QVERIFY2(QFileInfo(scannerProgram()).isExecutable(), "VANDOFINDER_SCAN names no program");
    sample = Sample::makeSamplePicture();
    // What the library finds in the picture, which is what the window writes for it.
    ChannelBuffer channels;
    fitChannelBuffer(channels, sample.picture.width(), sample.picture.height());
    const HitList hitList = scanPicture(sample.picture, channels);
    QVERIFY(hitList == sample.planted);
    expectedText = resultsText(hitList, Signatures::table);
}

void ScanToolTest::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    QVERIFY(sample.picture.save(path("sample.png")));
}

void ScanToolTest::cleanup()
{
    workDir.reset();
}

// By default results.dat in the working directory, with the library's lines; standard error has
// one line with the hits and the milliseconds.
void ScanToolTest::resultsEqualTheLibrary()
{
    const ScannerRun result = run({"sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(readFile(path("results.dat")), expectedText);
    QVERIFY(result.output.isEmpty());
    const QRegularExpression line("^(\\d+) hits in \\d+\\.\\d+ ms\\n$");
    const QRegularExpressionMatch match = line.match(result.errors);
    QVERIFY2(match.hasMatch(), qPrintable(result.errors));
    QCOMPARE(match.captured(1).toInt(), int(sample.planted.size()));

    QCOMPARE(run({"-o", "other.dat", "sample.png"}).exitCode, 0);
    QCOMPARE(readFile(path("other.dat")), expectedText);
}

void ScanToolTest::standardOutput()
{
    const ScannerRun result = run({"-o", "-", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, expectedText);
    QVERIFY(!QFile::exists(path("results.dat")));
}

// An output that is a descriptor of the scanner itself, or a link to one, is written to, not
// replaced: a shell's ">> log" gets the lines after what it held.
void ScanToolTest::ownDescriptorsWrittenDirectly_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("-") << "-";
    QTest::newRow("/dev/stdout") << "/dev/stdout";
    QTest::newRow("/dev/fd/1") << "/dev/fd/1";
    QTest::newRow("/proc/self/fd/1") << "/proc/self/fd/1";
    QTest::newRow("a link to /dev/stdout") << "out.link";
}

void ScanToolTest::ownDescriptorsWrittenDirectly()
{
    QFETCH(QString, output);
    if (!QFileInfo::exists("/dev/stdout") || !QFileInfo::exists("/proc/self/fd/1"))
        QSKIP("no /dev/stdout or /proc here");
    QVERIFY(QFile::link("/dev/stdout", path("out.link")));
    QVERIFY(writeFile(path("log"), "earlier lines\n"));
    QProcess process;
    process.setWorkingDirectory(workDir->path());
    process.setStandardOutputFile(path("log"), QIODevice::Append);
    process.start(scannerProgram(), {"-o", output, "sample.png"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(readFile(path("log")), "earlier lines\n" + expectedText);
    QVERIFY(QFileInfo(path("out.link")).isSymLink());
}

// Names reach the file system exactly as given, bytes that are not UTF-8 included, for the
// picture and for a new and a replaced output; names of up to 255 bytes can be replaced.
void ScanToolTest::namesPassedExactly_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9");
    QTest::newRow("invalid UTF-8 sequence") << QByteArray("\xc3(\xff\xfe");
    QTest::newRow("249 bytes") << QByteArray(245, 'a');
    QTest::newRow("255 bytes") << QByteArray(251, 'b');
}

void ScanToolTest::namesPassedExactly()
{
    QFETCH(QByteArray, name);
    const std::filesystem::path directory(QFile::encodeName(workDir->path()).toStdString());
    const std::string picture = name.toStdString() + ".png";
    const std::string output = name.toStdString() + ".dat";
    std::filesystem::copy_file(directory / "sample.png", directory / picture);
    // The names as bytes, through the shell's printf: QProcess would pass them as UTF-8.
    const auto octal = [](const QByteArray &bytes) {
        QString escaped;
        for (const char byte : bytes)
            escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        return escaped;
    };
    const QString script = QStringLiteral("exec \"$0\" -o \"$(printf \"$1\")\" \"$(printf \"$2\")\"");
    for (int round = 0; round < 2; ++round) { // a new file, then its replacement
        QProcess process;
        process.setWorkingDirectory(workDir->path());
        process.start("sh", {"-c", script, scannerProgram(), octal(QByteArray(output.c_str())),
                             octal(QByteArray(picture.c_str()))});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        std::ifstream written(directory / output, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        QCOMPARE(QByteArray::fromStdString(text), expectedText);
    }
    // Nothing else: no file under another name, no temporary file left.
    QStringList names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.append(QString::fromLatin1(QByteArray::fromStdString(entry.path().filename().string()).toHex()));
    names.sort();
    QStringList expected{QString::fromLatin1(QByteArray(output.c_str()).toHex()),
                         QString::fromLatin1(QByteArray(picture.c_str()).toHex()),
                         QString::fromLatin1(QByteArray("sample.png").toHex())};
    expected.sort();
    QCOMPARE(names, expected);

    // A name's bytes also come back in the message that names it.
    QProcess missing;
    missing.setWorkingDirectory(workDir->path());
    const QByteArray gone = name.left(240) + ".gone";
    missing.start("sh", {"-c", "exec \"$0\" \"$(printf \"$1\")\"", scannerProgram(), octal(gone)});
    QVERIFY(missing.waitForFinished(60000));
    QCOMPARE(missing.exitCode(), 1);
    QCOMPARE(missing.readAllStandardError(), "vandofinder-scan: " + gone + ": No such file or directory\n");
}

// A replaced results file keeps its mode and, as root, its owner.
void ScanToolTest::replacementKeepsModeAndOwner()
{
    const QString results = path("results.dat");
    QVERIFY(writeFile(results, "earlier results\n"));
    const std::filesystem::path file(QFile::encodeName(results).toStdString());
    const bool root = QFileInfo(workDir->path()).ownerId() == 0 && QFileInfo("/").ownerId() == 0
            && std::filesystem::status("/").permissions() != std::filesystem::perms::none
            && qEnvironmentVariable("USER", "root") == "root";
    using std::filesystem::perms;
    const perms mode = root ? perms::owner_read | perms::group_read | perms::others_read // 444
                            : perms::owner_read | perms::owner_write | perms::others_read; // 604
    if (root)
        QCOMPARE(QProcess::execute("chown", {"65534:65534", results}), 0);
    std::filesystem::permissions(file, mode);

    const ScannerRun result = run({"sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(readFile(results), expectedText);
    QCOMPARE(int(std::filesystem::status(file).permissions()), int(mode));
    if (root) {
        QCOMPARE(QFileInfo(results).ownerId(), uint(65534));
        QCOMPARE(QFileInfo(results).groupId(), uint(65534));
    }
}

// Options as users of Qt's tools expect them: what an option takes as its value is its value, the
// help the tool lists is there, and every kind of mistake in the arguments exits 2.
void ScanToolTest::optionsAsQtToolsTakeThem_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("written"); // the file that the run writes, or standard output's text
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--help-all";
    QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << "--qmljsdebugger";
    QTest::newRow("-o --capture") << QStringList{"-o", "--capture", "sample.png"} << 0 << "--capture";
    QTest::newRow("--output=--capture") << QStringList{"--output=--capture", "sample.png"} << 0 << "--capture";
    QTest::newRow("-m --capture") << QStringList{"-m", "--capture", "sample.png"} << 0 << "--capture";
    QTest::newRow("-- --capture") << QStringList{"-o", "-", "--", "sample.png"} << 0 << "";
}

void ScanToolTest::optionsAsQtToolsTakeThem()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, written);
    // A capture would fail: none may start.
    const ScannerRun result = run(arguments, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    QCOMPARE(result.exitCode, exitCode);
    if (arguments.first().startsWith("--help"))
        QVERIFY2(result.output.contains(written.toUtf8()), result.output.constData());
    else if (written.isEmpty())
        QCOMPARE(result.output, expectedText);
    else
        QVERIFY(QFileInfo(path(written)).isFile());
}

// --repeat keeps a summary of bounded size, however many scans it makes: the scanner's memory
// stays the same while it scans a small picture again and again.
void ScanToolTest::repeatKeepsMemoryBounded()
{
    if (!QFileInfo::exists("/proc/self/status"))
        QSKIP("no /proc here");
    QImage tiny(16, 16, QImage::Format_RGB32);
    tiny.fill(Qt::darkGreen);
    QVERIFY(tiny.save(path("tiny.png")));
    QProcess process;
    process.setWorkingDirectory(workDir->path());
    // Under AddressSanitizer freed memory waits in a quarantine of 256 MB before it is used again,
    // which would look like growth here: the child gets none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    process.setProcessEnvironment(environment);
    process.start(scannerProgram(), {"--repeat", "2000000000", "-o", "-", "tiny.png"});
    QVERIFY(process.waitForStarted());
    const auto residentKB = [&process]() {
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(process.processId()));
        const qsizetype at = status.indexOf("VmRSS:");
        return at < 0 ? -1 : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong();
    };
    QTest::qWait(1000);
    const qint64 early = residentKB();
    QTest::qWait(3000);
    const qint64 late = residentKB();
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished();
    QVERIFY2(running, "the scanner ended before it was measured");
    QVERIFY(early > 0);
    qInfo("resident: %lld KB after 1 s, %lld KB after 4 s", early, late);
    QVERIFY2(late - early < 2048, qPrintable(QString("grew by %1 KB").arg(late - early)));
}

// -s writes the scanned picture as it is, -m with the circles the window would draw on it.
void ScanToolTest::markedAndSavedPictures()
{
    const ScannerRun result = run({"-m", "marked.png", "-s", "saved.png", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    const QImage saved(path("saved.png"));
    QCOMPARE(toScanImage(saved), sample.picture);

    QImage expected = sample.picture;
    QPainter painter(&expected);
    drawHitMarkers(painter, sample.planted, Signatures::table);
    painter.end();
    const QImage marked = toScanImage(QImage(path("marked.png")));
    QVERIFY(marked != sample.picture);
    QCOMPARE(marked, expected);
    const ScanHit &hit = sample.planted.front();
    QCOMPARE(QColor(marked.pixel(hit.x, hit.y - markerDiameter / 2)),
             Signatures::table[hit.signature].markColor);
}

void ScanToolTest::repeatWritesOnce()
{
    const ScannerRun result = run({"--repeat", "3", "-o", "-", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, expectedText);
    QCOMPARE(result.errors.count('\n'), 1);
    QVERIFY2(result.errors.startsWith(QString::number(sample.planted.size()) + " hits in "),
             qPrintable(result.errors));
}

void ScanToolTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "sample.png"};
    QTest::newRow("no picture") << QStringList{};
    QTest::newRow("two pictures") << QStringList{"sample.png", "sample.png"};
    QTest::newRow("picture and --capture") << QStringList{"--capture", "sample.png"};
    QTest::newRow("--repeat 0") << QStringList{"--repeat", "0", "sample.png"};
    QTest::newRow("--repeat abc") << QStringList{"--repeat", "abc", "sample.png"};
    QTest::newRow("--repeat without a value") << QStringList{"sample.png", "--repeat"};
    QTest::newRow("empty output name") << QStringList{"-o", "", "sample.png"};
    QTest::newRow("empty marked name") << QStringList{"-m", "", "sample.png"};
    QTest::newRow("empty saved name") << QStringList{"-s", "", "sample.png"};
    QTest::newRow("empty picture name") << QStringList{""};
    QTest::newRow("-o without a value") << QStringList{"sample.png", "-o"};
}

void ScanToolTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    const ScannerRun result = run(arguments);
    QCOMPARE(result.exitCode, 2);
    // (Qt may put a warning of its own in front: --capture starts a GUI application.)
    QVERIFY2(result.errors.contains("vandofinder-scan: ") && result.errors.contains("--help"),
             qPrintable(result.errors));
    QVERIFY(result.output.isEmpty());
    QVERIFY(!QFile::exists(path("results.dat")));
}

// VANDOFINDER_ENGINE picks the engine; every one gives the same results.dat, byte for byte.
void ScanToolTest::engines_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString &engine : ScanEngines::names())
        QTest::newRow(qPrintable(engine)) << engine;
    QTest::newRow("empty: auto") << QString();
}

void ScanToolTest::engines()
{
    QFETCH(QString, engine);
    if (!ScanEngines::isAvailable(engine) && !engine.isEmpty())
        QSKIP("this build or processor cannot run that engine");
    const ScannerRun result = run({"-m", "marked.png", "sample.png"}, {"VANDOFINDER_ENGINE=" + engine});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(readFile(path("results.dat")), expectedText);
    QVERIFY2(result.errors.startsWith(QString::number(sample.planted.size()) + " hits in "), qPrintable(result.errors));
}

// An unknown engine, or one that cannot run here: exit 2, a message that names the value and the
// engines available, and nothing written.
void ScanToolTest::unusableEngine_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("unknown") << "avx521";
    QTest::newRow("another case") << "SSE2";
    QTest::newRow("spaces") << " auto";
    for (const QString &engine : ScanEngines::names()) {
        if (!ScanEngines::isAvailable(engine))
            QTest::newRow(qPrintable(engine + " (not here)")) << engine;
    }
}

void ScanToolTest::unusableEngine()
{
    QFETCH(QString, engine);
    const ScannerRun result = run({"-m", "marked.png", "sample.png"}, {"VANDOFINDER_ENGINE=" + engine});
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.errors.startsWith("vandofinder-scan: VANDOFINDER_ENGINE=" + engine), qPrintable(result.errors));
    const QStringList available = ScanEngines::available();
    QVERIFY(available.contains("auto") && available.contains("plain") && available.contains("portable"));
    QVERIFY2(result.errors.contains(available.join(", ")), qPrintable(result.errors));
    QVERIFY(result.output.isEmpty());
    QVERIFY(!QFile::exists(path("results.dat")));
    QVERIFY(!QFile::exists(path("marked.png")));
}

// A picture that cannot be read: exit 1, a message that names the file, and results.dat as it was.
void ScanToolTest::unreadablePicture_data()
{
    QTest::addColumn<QString>("picture");
    QTest::newRow("missing") << "missing.png";
    QTest::newRow("not a picture") << "notes.png";
    QTest::newRow("a directory") << "folder.png";
}

void ScanToolTest::unreadablePicture()
{
    QFETCH(QString, picture);
    QVERIFY(writeFile(path("notes.png"), "not a picture\n"));
    QVERIFY(QDir(workDir->path()).mkdir("folder.png"));
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));

    const ScannerRun result = run({picture});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.startsWith("vandofinder-scan: " + picture + ": ")
                     && result.errors.size() > picture.size() + 22,
             qPrintable(result.errors));
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

void ScanToolTest::unwritableResults()
{
    QVERIFY(QDir(workDir->path()).mkdir("results.dat"));
    const ScannerRun result = run({"sample.png"});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.startsWith("vandofinder-scan: results.dat: "), qPrintable(result.errors));
    QVERIFY(QFileInfo(path("results.dat")).isDir());
}

// In a directory where no file can be created, an existing results file is still rewritten.
void ScanToolTest::readOnlyDirectory()
{
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    const QFileDevice::Permissions writable = QFile::permissions(workDir->path());
    QVERIFY(QFile::setPermissions(workDir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool canCreate = writeFile(path("probe"), "x");
    if (!canCreate) {
        const ScannerRun result = run({"sample.png"});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(path("results.dat")), expectedText);
    }
    QVERIFY(QFile::setPermissions(workDir->path(), writable));
    if (canCreate)
        QSKIP("permissions do not bind here (running as root)");
}

// Writing to a device writes to it and never replaces it with a regular file, which matters most
// when the scanner runs as root.
void ScanToolTest::deviceStaysADevice()
{
    const std::filesystem::path device("/dev/null");
    if (!std::filesystem::is_character_file(device))
        QSKIP("no /dev/null here");
    const ScannerRun result = run({"-o", "/dev/null", "-m", "/dev/null", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(std::filesystem::is_character_file(device));
    QVERIFY(!QFile::exists(path("results.dat")));
}

// Without a display Qt cannot start a GUI application; the scanner says so and exits 1, as for any
// other failed capture, and leaves an earlier results file alone.
void ScanToolTest::captureWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("X11") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"};
    QTest::newRow("X11, no server at the display") << QStringList{"DISPLAY=:93", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"};
    QTest::newRow("Wayland, no compositor at the socket")
            << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=vandofinder-none-0", "QT_QPA_PLATFORM=wayland"};
    QTest::newRow("either, neither there")
            << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=vandofinder-none-0", "QT_QPA_PLATFORM=wayland;xcb"};
}

void ScanToolTest::captureWithoutADisplay()
{
    QFETCH(QStringList, environment);
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    const ScannerRun result = run({"--capture"}, environment);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.contains("vandofinder-scan: Could not capture the screen: no display"),
             qPrintable(result.errors));
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

// Qt's offscreen and minimal platforms have no screens to grab: the capture fails as without a
// display (exit 1, results.dat and the -s picture untouched), whether the way is auto (which asks
// the portal too, here without a session bus) or the toolkit.
void ScanToolTest::captureWithoutScreens_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("way");

    QTest::newRow("offscreen, auto") << "offscreen" << "auto";
    QTest::newRow("offscreen, toolkit") << "offscreen" << "toolkit";
    QTest::newRow("minimal, auto") << "minimal" << "auto";
    QTest::newRow("minimal, toolkit") << "minimal" << "toolkit";
}

void ScanToolTest::captureWithoutScreens()
{
    QFETCH(QString, platform);
    QFETCH(QString, way);

    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    const ScannerRun result = run({"--capture", "-s", "x.png"},
                                  {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                                   "QT_QPA_PLATFORM=" + platform, "VANDOFINDER_CAPTURE=" + way});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.contains(QStringLiteral("vandofinder-scan: Could not capture the screen: there is no "
                                                   "display: the platform \"%1\" has no screens to grab")
                                            .arg(platform)),
             qPrintable(result.errors));
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
    QVERIFY(!QFile::exists(path("x.png")));
}

// An X server of 8 bits a pixel: the capture names the depth, not the portal.
void ScanToolTest::captureOfAnEightBitDisplay()
{
    PrivateXServer server(QStringLiteral("640x480x8"));
    QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    const ScannerRun result = run({"--capture"}, {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY=",
                                                  "QT_QPA_PLATFORM=xcb"});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.contains("vandofinder-scan: Could not capture the screen: the display has a colour "
                                    "depth of 8 bits, which is not supported (it needs 24 or 32 bits a pixel)\n"),
             qPrintable(result.errors));
    QVERIFY2(!result.errors.contains("portal"), qPrintable(result.errors));
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

// The X server ends while the scanner grabs again and again: it says the display was lost.
void ScanToolTest::captureOfALostDisplay()
{
    PrivateXServer server(QStringLiteral("640x480x24"));
    QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("WAYLAND_DISPLAY");
    QProcess scanner;
    scanner.setProcessEnvironment(environment);
    scanner.setWorkingDirectory(workDir->path());
    scanner.start(scannerProgram(), {"--capture", "--repeat", "100000000"});
    QVERIFY(scanner.waitForStarted());
    QTest::qWait(1500); // a guard only: it grabs until the server is gone
    QVERIFY2(scanner.state() == QProcess::Running,
             qPrintable(QStringLiteral("the scanner ended before the server (exit %1): %2")
                            .arg(scanner.exitCode())
                            .arg(QString::fromLocal8Bit(scanner.readAllStandardError()))));
    server.stop();
    QVERIFY(scanner.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(scanner.readAllStandardError());
    QCOMPARE(scanner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scanner.exitCode(), 1);
    QVERIFY2(errors.contains("vandofinder-scan: Could not capture the screen: the display was lost"), qPrintable(errors));
    QVERIFY2(!errors.contains("portal"), qPrintable(errors));
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

// An output that is the same file as an input, or as another output, is refused (exit 2) before
// anything is read or written: by name, through a hard link or a symbolic link, or spelt another way.
void ScanToolTest::outputsAreNotInputs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("-o the picture") << QStringList{"-o", "sample.png", "sample.png"} << 2
                                    << "-o sample.png is the same file as the picture sample.png: an output may "
                                       "not replace what is read";
    QTest::newRow("-m the picture, spelt otherwise") << QStringList{"-m", "./sample.png", "sample.png"} << 2
                                                     << "-m ./sample.png is the same file as the picture sample.png";
    QTest::newRow("-s a hard link to the picture") << QStringList{"-s", "hard.png", "sample.png"} << 2
                                                   << "-s hard.png is the same file as the picture sample.png";
    QTest::newRow("-o a symbolic link to the picture") << QStringList{"-o", "link.png", "sample.png"} << 2
                                                       << "-o link.png is the same file as the picture sample.png";
    QTest::newRow("-o and -m one file") << QStringList{"-o", "r.dat", "-m", "r.dat", "sample.png"} << 2
                                        << "-m r.dat is the same file as -o r.dat: each output needs a file of its own";
    QTest::newRow("-m and -s one new file") << QStringList{"-m", "new.png", "-s", "new.png", "sample.png"} << 2
                                            << "-s new.png is the same file as -m new.png";
    QTest::newRow("-o the signature file") << QStringList{"--signatures", "set.json", "--print-signatures", "-o", "set.json"}
                                           << 2 << "-o set.json is the same file as --signatures set.json";
    QTest::newRow("-o the signature file, scanning") << QStringList{"--signatures", "set.json", "-o", "set.json", "sample.png"}
                                                     << 2 << "-o set.json is the same file as --signatures set.json";
    QTest::newRow("learning: -o the example") << QStringList{"--learn", "X", "--example", "sample.png:70,270", "-o", "sample.png"}
                                              << 2 << "-o sample.png is the same file as --example sample.png";
    QTest::newRow("learning: -o the avoid picture")
            << QStringList{"--learn", "X", "--example", "other.png:70,270", "--avoid", "sample.png", "-o", "hard.png"}
            << 2 << "-o hard.png is the same file as --avoid sample.png";
    QTest::newRow("a device twice") << QStringList{"-o", "/dev/null", "-m", "/dev/null", "sample.png"} << 0 << "";
}

void ScanToolTest::outputsAreNotInputs()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QVERIFY(QFile::link(path("sample.png"), path("link.png")));
    QVERIFY(std::filesystem::copy_file(path("sample.png").toStdString(), path("other.png").toStdString()));
    std::filesystem::create_hard_link(path("sample.png").toStdString(), path("hard.png").toStdString());
    const ScannerRun print = run({"--print-signatures", "-o", "set.json"});
    QCOMPARE(print.exitCode, 0);
    const QByteArray picture = readFile(path("sample.png"));
    const QByteArray set = readFile(path("set.json"));

    const ScannerRun result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.errors.contains(message), qPrintable(result.errors));
    QCOMPARE(readFile(path("sample.png")), picture);
    QCOMPARE(readFile(path("set.json")), set);
    if (exitCode != 0) {
        QVERIFY(!QFile::exists(path("r.dat")));
        QVERIFY(!QFile::exists(path("new.png")));
        QVERIFY(!QFile::exists(path("results.dat")));
    }
}

QTEST_GUILESS_MAIN(ScanToolTest)
#include "tst_scantool.moc"
