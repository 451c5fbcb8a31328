// The headless scanner vandofinder-scan, run as a program: its output files, standard output and
// error, and its exit codes.

#include "hitmarker.h"
#include "objectscan.h"
#include "resultsfile.h"
#include "samplepicture.h"
#include "scanengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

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
    Run run(const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    QString path(const QString &name) const { return workDir->filePath(name); }

    QString scanner;
    Sample::SamplePicture sample;
    QByteArray expectedText;
    std::unique_ptr<QTemporaryDir> workDir;
};

void ScanToolTest::initTestCase()
{
    scanner = qEnvironmentVariable("VANDOFINDER_SCAN");
    QVERIFY2(QFileInfo(scanner).isExecutable(), "VANDOFINDER_SCAN names no program");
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

Run ScanToolTest::run(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workDir->path());
    process.start(scanner, arguments);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// By default results.dat in the working directory, with the library's lines; standard error has
// one line with the hits and the milliseconds.
void ScanToolTest::resultsEqualTheLibrary()
{
    const Run result = run({"sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(readFile(path("results.dat")), expectedText);
    QVERIFY(result.out.isEmpty());
    const QRegularExpression line("^(\\d+) hits in \\d+\\.\\d+ ms\\n$");
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(result.err));
    QVERIFY2(match.hasMatch(), result.err.constData());
    QCOMPARE(match.captured(1).toInt(), int(sample.planted.size()));

    QCOMPARE(run({"-o", "other.dat", "sample.png"}).exitCode, 0);
    QCOMPARE(readFile(path("other.dat")), expectedText);
}

void ScanToolTest::standardOutput()
{
    const Run result = run({"-o", "-", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, expectedText);
    QVERIFY(!QFile::exists(path("results.dat")));
}

// -s writes the scanned picture as it is, -m with the circles the window would draw on it.
void ScanToolTest::markedAndSavedPictures()
{
    const Run result = run({"-m", "marked.png", "-s", "saved.png", "sample.png"});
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
    const Run result = run({"--repeat", "3", "-o", "-", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, expectedText);
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY2(result.err.startsWith(QByteArray::number(qsizetype(sample.planted.size())) + " hits in "),
             result.err.constData());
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
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 2);
    // (Qt may put a warning of its own in front: --capture starts a GUI application.)
    QVERIFY2(result.err.contains("vandofinder-scan: ") && result.err.contains("--help"),
             result.err.constData());
    QVERIFY(result.out.isEmpty());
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANDOFINDER_ENGINE", engine);
    const Run result = run({"-m", "marked.png", "sample.png"}, environment);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(readFile(path("results.dat")), expectedText);
    QVERIFY2(result.err.startsWith(QByteArray::number(qsizetype(sample.planted.size())) + " hits in "),
             result.err.constData());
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANDOFINDER_ENGINE", engine);
    const Run result = run({"-m", "marked.png", "sample.png"}, environment);
    QCOMPARE(result.exitCode, 2);
    const QString message = QString::fromUtf8(result.err);
    QVERIFY2(message.startsWith("vandofinder-scan: VANDOFINDER_ENGINE=" + engine), result.err.constData());
    const QStringList available = ScanEngines::available();
    QVERIFY(available.contains("auto") && available.contains("plain") && available.contains("portable"));
    QVERIFY2(message.contains(available.join(", ")), result.err.constData());
    QVERIFY(result.out.isEmpty());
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

    const Run result = run({picture});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith("vandofinder-scan: " + picture.toUtf8() + ": ")
                     && result.err.size() > picture.size() + 22,
             result.err.constData());
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

void ScanToolTest::unwritableResults()
{
    QVERIFY(QDir(workDir->path()).mkdir("results.dat"));
    const Run result = run({"sample.png"});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith("vandofinder-scan: results.dat: "), result.err.constData());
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
        const Run result = run({"sample.png"});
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
    const Run result = run({"-o", "/dev/null", "-m", "/dev/null", "sample.png"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(std::filesystem::is_character_file(device));
    QVERIFY(!QFile::exists(path("results.dat")));
}

// Without a display Qt cannot start a GUI application; the scanner says so and exits 1, as for any
// other failed capture, and leaves an earlier results file alone.
void ScanToolTest::captureWithoutADisplay()
{
    QVERIFY(writeFile(path("results.dat"), "earlier results\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    const Run result = run({"--capture"}, environment);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("vandofinder-scan: Could not capture the screen: no display"),
             result.err.constData());
    QCOMPARE(readFile(path("results.dat")), QByteArray("earlier results\n"));
}

QTEST_GUILESS_MAIN(ScanToolTest)
#include "tst_scantool.moc"
