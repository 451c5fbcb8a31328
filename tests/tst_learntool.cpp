// vandofinder-scan --learn, run as a program: the signature file it writes finds the planted object
// (through the scanner's own --signatures), what it reports, and its exit codes and messages when
// no signature will do or when it is used wrongly.

#include "samplepicture.h"
#include "signaturefile.h"
#include "support/learnobjects.h"
#include "support/files.h"
#include "support/pictures.h"
#include "support/scanner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Where the object is planted on the grass picture; the first is the example, the third has its
// colours moved by up to the tolerance.
const QList<QPoint> places = {{150, 120}, {600, 450}, {420, 90}};

} // namespace

// The functions share nothing but workDir: init() runs before each test function and each row of
// badUse_data(), and fills a new directory with grass.png, photo.png and common.png. The tests
// then start the program through run(), and judge it by its exit code, its two output streams and
// the files that it leaves in that directory. No test may count on a file written by another.
class LearnToolTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void learnsAndFinds();
    void standardOutput();
    void noSignatureWillDo();
    void badUse_data();
    void badUse();
    void picturesWithinMemory();

private:
    // The directory goes along with the arguments, so that a bare name such as grass.png in them
    // means the same file as path("grass.png") here.
    ScannerRun run(const QStringList &arguments) const { return runScanner(arguments, {}, workDir->path()); }
    QString path(const QString &name) const { return workDir->filePath(name); }

    // Held by pointer so that init() can put a new directory in its place; letting go of the old
    // one deletes it with its files.
    std::unique_ptr<QTemporaryDir> workDir;
};

// Runs once, before the first init(). When it fails, Qt Test runs none of the test functions, so a
// wrong program path gives one clear failure and not one for each row.
void LearnToolTest::initTestCase()
{
    QVERIFY2(QFileInfo(scannerProgram()).isExecutable(), "VANDOFINDER_SCAN names no program");
}

void LearnToolTest::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    // One generator with a fixed seed goes through the calls below. Adding a call or changing
    // their order may change the pictures made after it, and with them the numbers of tests and
    // false hits.
    pictures::Random random(17);
    const learnobjects::Object object = learnobjects::randomObject(5, random);
    QImage grass = Sample::drawBackground(800, 600);
    learnobjects::plant(grass, object, places[0].x(), places[0].y(), random);
    learnobjects::plant(grass, object, places[1].x(), places[1].y(), random);
    // The 8 equals the tolerance that learnsAndFinds() expects in the report when no --tolerance
    // is given. Raised on its own, it may move this copy out of the ranges learned from the first
    // place.
    learnobjects::plant(grass, object, places[2].x(), places[2].y(), random, 8);
    QVERIFY(grass.save(path("grass.png")));
    QImage photo = pictures::photoPicture(640, 480, 17);
    QVERIFY(photo.save(path("photo.png")));

    // an object of the background's own two colours, planted on it
    const QRgb one = qRgb(30, 120, 40);
    const QRgb other = qRgb(60, 150, 50);
    // The colours lie further apart than the tolerance of 8: red 30 + 8 = 38 stays below 60, and
    // blue 40 + 8 = 48 below 50. One pixel test can therefore tell them apart, but it cannot tell
    // an object's pixel from a background pixel of the same colour. noSignatureWillDo() rests on
    // this.
    QImage common = learnobjects::twoColourPicture(300, 200, one, other, random);
    learnobjects::plant(common, learnobjects::twoColourObject(5, one, other, random), 100, 100, random);
    QVERIFY(common.save(path("common.png")));
}

// The file it writes is a signature file with one signature; scanning with it finds the object at
// its three places and nothing on the avoid picture. Standard error names each test with its
// offsets, ranges and the positions it alone admits.
void LearnToolTest::learnsAndFinds()
{
    const ScannerRun learned = run({"--learn", "Lantern", "--example", "grass.png:150,120", "--avoid", "photo.png",
                             "-o", "lantern.json"});
    QCOMPARE(learned.exitCode, 0);
    QVERIFY(learned.output.isEmpty());
    SignatureStore store;
    QString error;
    QVERIFY2(readSignatureFile(path("lantern.json"), &store, &error), qPrintable(error));
    QCOMPARE(store.size(), 1);
    const SignatureStore::Entry &entry = store.entries().front();
    QCOMPARE(entry.name, QByteArray("Lantern"));
    // No --margin was given, so this is the default. The rows of badUse_data() for positions and
    // sizes build on the same 3.
    QCOMPARE(store.scanMargin(), 3);

    const QString err = learned.errors;
    // The text stops at "test" so that it fits both "1 test" and a plural. The size, tolerance and
    // margin in it are defaults, as the command line sets none of them.
    QVERIFY2(err.startsWith(QStringLiteral("vandofinder-scan: learned \"Lantern\" on a 5 x 5 object (tolerance 8, "
                                           "margin 3), %1 test").arg(entry.tests.size())),
             qPrintable(err));
    // The groups are: 1 the test's number, 2 and 3 the offsets, 4 to 9 the lower and upper bounds
    // of red, green and blue, 10 the positions admitted and 11 all positions. A lower bound may
    // carry a minus sign, an upper bound may not.
    const QRegularExpression line("test (\\d+): dx (-?\\d+), dy (-?\\d+), red \\[(-?\\d+), (\\d+)\\], "
                                  "green \\[(-?\\d+), (\\d+)\\], blue \\[(-?\\d+), (\\d+)\\]; alone it admits "
                                  "(\\d+) of (\\d+) positions");
    int reported = 0;
    // The reported lines are matched to the file's tests by position, so the report has to keep
    // the file's order: the line "test 1" belongs to entry.tests[0].
    for (auto match = line.globalMatch(err); match.hasNext(); ++reported) {
        const QRegularExpressionMatch m = match.next();
        const PixelTest &test = entry.tests[size_t(reported)];
        QCOMPARE(m.captured(1).toInt(), reported + 1);
        QCOMPARE(QPoint(m.captured(2).toInt(), m.captured(3).toInt()), QPoint(test.dx, test.dy));
        QCOMPARE(m.captured(4).toInt(), test.redMin);
        QCOMPARE(m.captured(9).toInt(), test.blueMax);
        // The margin takes 3 pixels off each side, and the avoid picture counts as well: 794 x 594
        // + 634 x 474 = 471636 + 300516 = 772152 positions.
        QCOMPARE(m.captured(11).toInt(), (800 - 6) * (600 - 6) + (640 - 6) * (480 - 6));
        QVERIFY(m.captured(10).toInt() >= 3); // the three places at least
    }
    // Without this count the loop above would pass on a report in which no line matches.
    QCOMPARE(reported, int(entry.tests.size()));

    const ScannerRun found = run({"--signatures", "lantern.json", "-o", "-", "grass.png"});
    QCOMPARE(found.exitCode, 0);
    QByteArray expected;
    // The places are listed in the order of planting, so they are sorted before the whole output
    // is compared. One extra hit, or the same hits in another order, fails the test.
    for (const QPoint &place : learnobjects::sorted({places.begin(), places.end()}))
        expected += QStringLiteral("Possible Lantern found at %1 %2\n").arg(place.x()).arg(place.y()).toUtf8();
    QCOMPARE(found.output, expected);
    const ScannerRun avoided = run({"--signatures", "lantern.json", "-o", "-", "photo.png"});
    // A scan that finds nothing still ends with exit code 0.
    QCOMPARE(avoided.exitCode, 0);
    QCOMPARE(avoided.output, QByteArray());
}

// Without -o the set goes to standard output, and the same pictures give the same file.
void LearnToolTest::standardOutput()
{
    const ScannerRun toFile = run({"--learn", "Lantern", "--example", "grass.png:150,120", "-o", "lantern.json"});
    QCOMPARE(toFile.exitCode, 0);
    const ScannerRun toOut = run({"--learn", "Lantern", "--example", "grass.png:150,120"});
    QCOMPARE(toOut.exitCode, 0);
    QCOMPARE(toOut.output, readFile(path("lantern.json")));
    // Two empty results would be equal too; the brace shows that a JSON object was written.
    QVERIFY(toOut.output.startsWith("{"));
}

// Where no signature will do: exit 1 with the reason; no file written, and an existing one stays.
void LearnToolTest::noSignatureWillDo()
{
    const ScannerRun result = run({"--learn", "Common", "--example", "common.png:100,100", "-o", "common.json"});
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.output.isEmpty());
    QVERIFY(!QFileInfo::exists(path("common.json")));
    // Anchored at both ends: the reason has to be the whole of standard error, without the hint
    // about --help that follows wrong use. The counts and the place are left open, since they
    // depend on the random picture.
    const QRegularExpression reason("^vandofinder-scan: no signature of at most 8 tests finds only the examples: "
                                    "the best one found \\(8 tests\\) still leaves (\\d+) false hits, the first at "
                                    "common.png \\d+,\\d+; \\d+ tests would do "
                                    "\\(raise --max-tests\\)\\n$");
    const QRegularExpressionMatch match = reason.match(result.errors);
    QVERIFY2(match.hasMatch(), qPrintable(result.errors));
    // The picture has 294 x 194 = 57036 positions within the margin. If each test let half of them
    // pass, 8 tests would still leave about 57036 / 256, or 223, so more than 5 is a low bar.
    QVERIFY(match.captured(1).toInt() > 5);

    QFile existing(path("common.json"));
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("kept\n") == 5);
    // Closing flushes the text to disk before the program starts; the next check needs the file to
    // be there in full.
    existing.close();
    QCOMPARE(run({"--learn", "Common", "--example", "common.png:100,100", "-o", "common.json"}).exitCode, 1);
    QCOMPARE(readFile(path("common.json")), QByteArray("kept\n"));
}

// The message is a fragment that badUse() looks for anywhere in standard error. Exit code 2 stands
// for wrong use of the command line, 1 for a picture that cannot be read.
void LearnToolTest::badUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Names out.json so that badUse() can check that a refused run leaves no such file.
    const QStringList learn = {"--learn", "Lantern", "-o", "out.json"};
    // grass.png is 800 x 600, so with margin 3 x runs from 3 to 800 - 1 - 3 = 796 and y from 3 to
    // 596. An x of 2 is the first value outside.
    QTest::newRow("outside the margin")
            << (learn + QStringList{"--example", "grass.png:2,120"}) << 2
            << "example 1 (grass.png 2,120) lies outside the picture's margin: x must be from 3 to 796 and y "
               "from 3 to 596";
    QTest::newRow("beyond the picture")
            << (learn + QStringList{"--example", "grass.png:150,120", "--example", "grass.png:150,597"}) << 2
            << "example 2 (grass.png 150,597) lies outside";
    // An x of 5 would do with the default margin of 3; it is refused because --margin 6 moves the
    // limit.
    QTest::newRow("outside a larger margin")
            << (learn + QStringList{"--example", "grass.png:5,120", "--margin", "6"}) << 2 << "x must be from 6";
    QTest::newRow("missing picture") << (learn + QStringList{"--example", "none.png:150,120"}) << 1
                                     << "none.png: ";
    QTest::newRow("missing avoid picture")
            << (learn + QStringList{"--example", "grass.png:150,120", "--avoid", "none.png"}) << 1 << "none.png: ";
    QTest::newRow("no X,Y") << (learn + QStringList{"--example", "grass.png"}) << 2
                            << "--example takes PICTURE:X,Y (X and Y whole numbers), not \"grass.png\"";
    QTest::newRow("X only") << (learn + QStringList{"--example", "grass.png:150"}) << 2 << "not \"grass.png:150\"";
    QTest::newRow("not numbers") << (learn + QStringList{"--example", "grass.png:a,b"}) << 2 << "PICTURE:X,Y";
    QTest::newRow("three numbers") << (learn + QStringList{"--example", "grass.png:1,2,3"}) << 2 << "PICTURE:X,Y";
    QTest::newRow("no picture") << (learn + QStringList{"--example", ":150,120"}) << 2 << "PICTURE:X,Y";
    QTest::newRow("no example") << learn << 2 << "--learn needs at least one --example PICTURE:X,Y";
    QTest::newRow("example without --learn") << QStringList{"--example", "grass.png:150,120"} << 2
                                             << "go with --learn NAME";
    // Complete and valid by itself, so that in the rows built on it the added option or argument
    // is what gets refused.
    const QStringList example = learn + QStringList{"--example", "grass.png:150,120"};
    QTest::newRow("tolerance -1") << (example + QStringList{"--tolerance", "-1"}) << 2
                                  << "the tolerance must be from 0 to 64";
    QTest::newRow("tolerance 65") << (example + QStringList{"--tolerance", "65"}) << 2
                                  << "the tolerance must be from 0 to 64";
    QTest::newRow("tolerance not a number") << (example + QStringList{"--tolerance", "8.5"}) << 2
                                            << "--tolerance takes a whole number, not \"8.5\"";
    QTest::newRow("even size") << (example + QStringList{"--size", "4"}) << 2
                               << "the size must be odd, from 1 to 7";
    // 9 is odd, so it is the upper limit that refuses it: a margin of 3 leaves room for 2 x 3 + 1
    // = 7 pixels.
    QTest::newRow("size beyond the margin") << (example + QStringList{"--size", "9"}) << 2 << "from 1 to 7";
    QTest::newRow("no tests") << (example + QStringList{"--max-tests", "0"}) << 2
                              << "the number of tests must be from 1 to 64";
    QTest::newRow("margin 33") << (example + QStringList{"--margin", "33"}) << 2 << "margin must be from 0 to 32";
    QTest::newRow("empty name") << QStringList{"--learn", "", "--example", "grass.png:150,120"} << 2
                                << "the name is not valid: it has 0 characters; a name has 1 to 64";
    QTest::newRow("a picture argument") << (example + QStringList{"grass.png"}) << 2
                                        << "--learn takes its pictures from --example and --avoid";
    QTest::newRow("with --repeat") << (example + QStringList{"--repeat", "2"}) << 2
                                   << "--repeat does not go with --learn";
}

void LearnToolTest::badUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const ScannerRun result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.errors.startsWith("vandofinder-scan: "), qPrintable(result.errors));
    QVERIFY2(result.errors.contains(message), qPrintable(result.errors));
    // The hint has to appear with exit code 2 and must be absent with 1, where reading the help
    // would not mend a missing picture.
    QCOMPARE(result.errors.contains("Try 'vandofinder-scan --help'"), exitCode == 2);
    QVERIFY(result.output.isEmpty());
    QVERIFY(!QFileInfo::exists(path("out.json")));
}

// Learning holds all of its pictures at once: more than 2 x 8192 x 8192 pixels together are refused
// from the pictures' headers, before any is read (here three BMP headers of 8192 x 8192 pixels
// without their pixels), with a message that says so.
void LearnToolTest::picturesWithinMemory()
{
    // 54 bytes are the 14 of the BMP file header and the 40 of the information header. Fields not
    // set below stay zero, which for the compression field means plain, uncompressed pixels.
    QByteArray header(54, '\0');
    // Writes the low byte first, as BMP wants it, whatever the byte order of the machine: 8192 is
    // 0x2000 and becomes 00 20 00 00.
    const auto put = [&header](int at, quint32 value, int bytes) {
        for (int k = 0; k < bytes; ++k)
            header[at + k] = char((value >> (8 * k)) & 0xff);
    };
    header[0] = 'B';
    header[1] = 'M';
    put(2, 54 + 8192u * 8192u * 3, 4); // the file's size, as the header claims it
    put(10, 54, 4);                    // where the pixels start
    put(14, 40, 4);                    // BITMAPINFOHEADER
    put(18, 8192, 4);
    put(22, 8192, 4);
    put(26, 1, 2);
    // 24 bits a pixel agree with the factor 3 in the file size above. A row takes 24576 bytes, a
    // multiple of 4, so it needs no padding.
    put(28, 24, 2);
    for (const char *name : {"big1.bmp", "big2.bmp", "big3.bmp"}) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(header) == header.size());
    }
    const ScannerRun result = run({"--learn", "Lantern", "--example", "grass.png:150,120", "--avoid", "big1.bmp",
                                   "--avoid", "big2.bmp", "--avoid", "big3.bmp", "-o", "lantern.json"});
    QCOMPARE(result.exitCode, 1);
    // The message gives the sum over all pictures, the example's included: 3 x 67108864 + 800 x
    // 600 = 201806592, against a limit of 134217728.
    const qint64 pixels = 3 * qint64(8192) * 8192 + QImage(path("grass.png")).size().width() * QImage(path("grass.png")).size().height();
    QVERIFY2(result.errors.contains(QStringLiteral("vandofinder-scan: the pictures have %1 pixels together; learning "
                                                   "reads at most 134217728").arg(pixels)),
             qPrintable(result.errors));
    QVERIFY(!QFile::exists(path("lantern.json")));
}

QTEST_GUILESS_MAIN(LearnToolTest)
#include "tst_learntool.moc"
