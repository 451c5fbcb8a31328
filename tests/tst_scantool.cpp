// The headless scanner vandofinder-scan, run as a program: its output files, standard output and
// error, and its exit codes.

#include "hitmarker.h"
#include "objectscan.h"
#include "resultsfile.h"
#include "samplepicture.h"
#include "scanengine.h"
#include "support/files.h"
#include "support/scanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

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
    void captureWithoutADisplay();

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
void ScanToolTest::captureWithoutADisplay()
{
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    const ScannerRun result = run({"--capture"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.contains("vandofinder-scan: Could not capture the screen: no display"),
             qPrintable(result.errors));
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

QTEST_GUILESS_MAIN(ScanToolTest)
#include "tst_scantool.moc"
