// Signature sets as files: the store that owns a set, printing and reading back (the built-in table
// and a large set with exclusion tests scan as before, with every engine), the table of
// bad files with their messages through the scanner, joining several files, and long names in the
// results file.

#include "objectscan.h"
#include "resultsfile.h"
#include "scanengine.h"
#include "samplepicture.h"
#include "signaturefile.h"
#include "signaturelearner.h"
#include "signaturestore.h"
#include "support/files.h"
#include "support/pictures.h"
#include "support/scanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pictures;

namespace {

// Returns false when the open fails or the write comes up short, so a caller can put it in
// QVERIFY. The local QFile closes as the function returns, so the bytes are in the file before a
// scanner process is started on it.
bool writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The scan's hits with every engine that runs here, each against the plain scan of the reference
// set: empty when all agree, else what differs.
QString differenceFromPlain(const QImage &picture, const SignatureSet &set, const SignatureSet &reference)
{
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    // The expected hits come from the plain scan of the reference set. The set under test goes
    // through the same plain scan first, so a difference found later belongs to an engine and not
    // to the set.
    const HitList plain = scanPicturePlain(picture, channels, reference);
    if (!(scanPicturePlain(picture, channels, set) == plain))
        return QStringLiteral("the plain scan differs");
    QString difference;
    // Which engines run depends on the machine. When several differ, the text names the last of
    // them, since each difference replaces the one before.
    for (const QString &engine : ScanEngines::available()) {
        if (engine == QLatin1String("plain"))
            continue;
        const HitList hits = ScanEngines::scanWith(engine, picture, channels, set);
        if (!(hits == plain))
            difference = QStringLiteral("the %1 engine: %2 hits, the plain scan %3")
                                 .arg(engine)
                                 .arg(hits.size())
                                 .arg(plain.size());
    }
    return difference;
}

// 70 signatures with a margin of 5: random tests at offsets up to the margin, some of them
// exclusions (also as test 0), every range admitting at least one value, requiredHits from 1 to all
// of the ordinary tests.
SignatureStore largeSet(unsigned seed)
{
    // The seed fixes the sequence, so the same seed gives the same set, and a failing seed can be
    // run again.
    Random random(seed);
    SignatureStore store;
    store.setScanMargin(5);
    for (int k = 0; k < 70; ++k) {
        SignatureStore::Entry entry;
        entry.name = "Object " + QByteArray::number(k);
        const int tests = uniform(random, 1, 6);
        int ordinary = 0;
        for (int t = 0; t < tests; ++t) {
            PixelTest test;
            // Pointers to the three pairs of bounds let one loop fill all six. The low bound runs
            // from -1 to 200 and the high bound lies 2 to 120 above it, cut at 256. Bounds are
            // exclusive, so a distance of 2 still admits one value: -1 and 1 admit 0.
            int *bounds[3][2] = {{&test.redMin, &test.redMax}, {&test.greenMin, &test.greenMax},
                                 {&test.blueMin, &test.blueMax}};
            for (auto &bound : bounds) {
                *bound[0] = uniform(random, -1, 200);
                *bound[1] = std::min(256, *bound[0] + uniform(random, 2, 120));
            }
            // The first test sits on the position itself. The others stay within the margin of 5
            // set above, because the reader refuses an offset outside the margin.
            test.dx = t == 0 ? 0 : uniform(random, -5, 5);
            test.dy = t == 0 ? 0 : uniform(random, -5, 5);
            // The last test is never an exclusion, so ordinary ends at 1 or more. Otherwise the
            // range for requiredHits below would be empty and the reader would refuse the
            // signature. Each earlier test has one chance in four of being an exclusion.
            test.exclude = t + 1 < tests && uniform(random, 0, 3) == 0;
            ordinary += test.exclude ? 0 : 1;
            entry.tests.push_back(test);
        }
        entry.requiredHits = uniform(random, 1, ordinary);
        entry.markColor = QColor(uniform(random, 0, 255), uniform(random, 0, 255), uniform(random, 0, 255));
        // The range covers the five pen styles that have a name in the file format. Qt's NoPen and
        // CustomDashLine lie just outside it and could not be written and read back.
        entry.markStyle = Qt::PenStyle(uniform(random, Qt::SolidLine, Qt::DashDotDotLine));
        store.add(std::move(entry));
    }
    return store;
}

// Compares the margin, the order of the entries and every field of every test, so two sets with
// the same signatures in another order count as different.
bool sameEntries(const SignatureStore &a, const SignatureStore &b)
{
    // Equal sizes are settled first, because the loop below indexes both stores with the same k.
    // The check of tests.size() does the same for the inner loop.
    if (a.size() != b.size() || a.scanMargin() != b.scanMargin())
        return false;
    for (int k = 0; k < a.size(); ++k) {
        const SignatureStore::Entry &x = a.entries()[size_t(k)];
        const SignatureStore::Entry &y = b.entries()[size_t(k)];
        if (x.name != y.name || x.requiredHits != y.requiredHits || x.markColor != y.markColor
                || x.markStyle != y.markStyle || x.tests.size() != y.tests.size())
            return false;
        for (size_t t = 0; t < x.tests.size(); ++t) {
            const PixelTest &p = x.tests[t];
            const PixelTest &q = y.tests[t];
            if (p.redMin != q.redMin || p.redMax != q.redMax || p.greenMin != q.greenMin
                    || p.greenMax != q.greenMax || p.blueMin != q.blueMin || p.blueMax != q.blueMax
                    || p.dx != q.dx || p.dy != q.dy || p.exclude != q.exclude)
                return false;
        }
    }
    return true;
}

// A small good file; the bad ones of the table are this with one piece replaced.
const char goodFile[] = R"({
  "version": 1,
  "scanMargin": 3,
  "signatures": [
    {
      "name": "Kessel",
      "requiredHits": 3,
      "marker": { "color": "#ff0000", "style": "dot" },
      "tests": [
        { "dx": 0, "dy": 0, "red": [105, 130], "green": [80, 95], "blue": [30, 50] },
        { "dx": 0, "dy": 1, "red": [60, 80], "green": [30, 50], "blue": [5, 20] },
        { "dx": 0, "dy": 2, "red": [80, 120], "green": [75, 110], "blue": [60, 90], "exclude": false }
      ]
    },
    {
      "name": "Lantern",
      "requiredHits": 1,
      "tests": [
        { "dx": 1, "dy": -1, "red": [200, 256], "green": [190, 256], "blue": [-1, 60] },
        { "dx": 0, "dy": 0, "red": [-1, 256], "green": [-1, 256], "blue": [200, 256], "exclude": true }
      ]
    }
  ]
}
)";

// Replaces the first occurrence alone, so a piece has to be unique in goodFile or first where it
// is meant. "\"requiredHits\": 1" reaches Lantern because Kessel's count is 3.
QByteArray replaced(const char *from, const QByteArray &to)
{
    QByteArray text(goodFile);
    const qsizetype at = text.indexOf(from);
    // Stops a debug build when goodFile has been edited and a row's piece is no longer in it.
    // Without a match the row would test something other than its name says.
    Q_ASSERT(at >= 0);
    return text.replace(at, qsizetype(strlen(from)), to);
}

// The small file with other tests for "Lantern".
QByteArray lanternTests(const QByteArray &tests)
{
    QByteArray text(goodFile);
    // Kessel's first test begins with dx 0, so the dx of 1 in the pattern leads to Lantern's list.
    const qsizetype from = text.indexOf("\"tests\": [\n        { \"dx\": 1");
    const qsizetype to = text.indexOf("\n      ]", from) + 8;
    return text.replace(from, to - from, "\"tests\": [" + tests + ']');
}

// count signatures called prefix0, prefix1, ..., each with the given number of tests.
SignatureStore numberedSet(const QByteArray &prefix, int count, int tests)
{
    // The names are made distinct by the number, and sets with different prefixes can be joined
    // without a clash. Tests within an entry differ in their upper blue bound alone: 10, 11, 12
    // and so on, up to 73 for 64 tests, which is still below 256.
    SignatureStore store;
    store.setScanMargin(3);
    for (int k = 0; k < count; ++k) {
        SignatureStore::Entry entry;
        entry.name = prefix + QByteArray::number(k);
        entry.requiredHits = 1;
        for (int t = 0; t < tests; ++t)
            entry.tests.push_back(PixelTest{-1, 10, -1, 10, -1, 10 + t, 0, 0});
        store.add(std::move(entry));
    }
    return store;
}

} // namespace

// Qt Test runs initTestCase once, and init and cleanup around every test function and every data
// row, so each row gets an empty folder holding just sample.png. A slot ending in _data supplies
// the rows for the slot of the same name. Tests either call the reader in this process or start
// the scanner program in that folder, and often do both to compare them.
class SignatureFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storeCopiesOwnTheirSet();
    void readsEveryField();
    void builtInRoundTrip();
    void largeSetRoundTrip();
    void badFiles_data();
    void badFiles();
    void badFileLeavesTheStore();
    void printSignatures();
    void joinedFiles();
    void longNamesInResults();
    void namesOneRule_data();
    void namesOneRule();
    void setLimits();

private:
    // The scanner works inside the test's folder, so its default results.dat lands there. Files
    // can be given by bare name, and the messages then hold "bad.json" and not a temporary path
    // that changes with each run.
    ScannerRun run(const QStringList &arguments) { return runScanner(arguments, {}, workDir->path()); }
    QString path(const QString &name) const { return workDir->filePath(name); }

    // Made once in initTestCase and left unchanged by the tests. Its planted list is the expected
    // result for sample.png.
    Sample::SamplePicture sample;
    std::unique_ptr<QTemporaryDir> workDir;
};

void SignatureFileTest::initTestCase()
{
    // Most tests need the scanner program. A failure here keeps Qt Test from running the test
    // functions, so a wrong setting shows once and not as a row of unrelated failures.
    QVERIFY2(QFileInfo(scannerProgram()).isExecutable(), "VANDOFINDER_SCAN names no program");
    sample = Sample::makeSamplePicture();
}

void SignatureFileTest::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    // PNG is lossless, so the scanner process sees exactly the pixels of sample.picture, and its
    // results can be compared with sample.planted.
    QVERIFY(sample.picture.save(path("sample.png")));
}

void SignatureFileTest::cleanup()
{
    // Destroying the QTemporaryDir removes the folder with everything a test put into it,
    // including the directory that one row creates as bad.json.
    workDir.reset();
}

// A copy (and a copy assigned over another set) scans and writes the same after the original is
// gone: its names and tests are its own.
void SignatureFileTest::storeCopiesOwnTheirSet()
{
    // Held by pointer so that it can be destroyed in the middle of the test, before the copies are
    // used.
    auto original = std::make_unique<SignatureStore>();
    QString error;
    QVERIFY2(readSignatureText(goodFile, "good.json", original.get(), &error), qPrintable(error));
    SignatureStore copy(*original);
    // Starts out holding the built-in table, so the assignment has to replace a set that is
    // already there and not just fill an empty store.
    SignatureStore assigned = SignatureStore::builtIn();
    assigned = *original;
    const QByteArray name = original->entries()[0].name;
    // This compares where the tests lie, not what they say: their contents are equal. A copy whose
    // set still pointed at the original's tests would fail here, before the original is destroyed.
    QVERIFY(copy.set().signatures[0].tests != original->set().signatures[0].tests);
    original.reset();

    Random random(5);
    QImage picture = randomPicture(60, 40, random, copy.set());
    // Kessel, the first signature of the small file, is put at 10, 10, which gives the last check
    // a line whose text is known in advance.
    plant(picture, copy.set().signatures[0], 10, 10, random);
    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    const HitList hits = scanPicturePlain(picture, channels, copy.set());
    // Without at least one hit of signature 0 the comparisons below could pass on empty lists.
    QVERIFY(std::count_if(hits.begin(), hits.end(), [](const ScanHit &hit) { return hit.signature == 0; }) > 0);
    QVERIFY(scanPicturePlain(picture, channels, assigned.set()) == hits);
    // The hits are the same, but each side takes the names from its own store, so this reads the
    // names of both after the original has gone.
    QVERIFY(resultsText(hits, assigned.signatures()) == resultsText(hits, copy.signatures()));
    QVERIFY(resultsText(hits, copy.signatures()).contains("Possible " + name + " found at 10 10\n"));
}

// The small file as a set: every field, the marker left out (red, solid), an exclusion test.
void SignatureFileTest::readsEveryField()
{
    SignatureStore store;
    QString error;
    QVERIFY2(readSignatureText(goodFile, "good.json", &store, &error), qPrintable(error));
    QCOMPARE(store.scanMargin(), 3);
    QCOMPARE(store.size(), 2);
    const SignatureStore::Entry &kessel = store.entries()[0];
    QCOMPARE(kessel.name, QByteArray("Kessel"));
    QCOMPARE(kessel.requiredHits, 3);
    QCOMPARE(kessel.markColor, QColor(255, 0, 0));
    QCOMPARE(kessel.markStyle, int(Qt::DotLine));
    QCOMPARE(int(kessel.tests.size()), 3);
    const PixelTest &second = kessel.tests[1];
    // The eight expected values all differ from one another, so two fields swapped by the reader
    // would show.
    QCOMPARE((QList<int>{second.redMin, second.redMax, second.greenMin, second.greenMax, second.blueMin,
                         second.blueMax, second.dx, second.dy}),
             (QList<int>{60, 80, 30, 50, 5, 20, 0, 1}));
    // Here the file says "exclude": false. Lantern's first test leaves the key out, and both have
    // to come out as false.
    QVERIFY(!kessel.tests[2].exclude);
    const SignatureStore::Entry &lantern = store.entries()[1];
    QCOMPARE(lantern.markColor, QColor(255, 0, 0));
    QCOMPARE(lantern.markStyle, int(Qt::SolidLine));
    QCOMPARE(lantern.tests[0].dy, -1);
    // -1 and 256 are the outermost bounds allowed. As bounds are exclusive, they are what it takes
    // to admit the channel values 0 and 255.
    QCOMPARE(lantern.tests[0].blueMin, -1);
    QCOMPARE(lantern.tests[0].redMax, 256);
    QVERIFY(!lantern.tests[0].exclude);
    QVERIFY(lantern.tests[1].exclude);

    // Each style by its name, and colours in either case.
    const char *styles[] = {"solid", "dash", "dot", "dashdot", "dashdotdot"};
    // The names are listed in the order of Qt's pen styles, which follow one another from
    // SolidLine. So "dot", at index 2, has to give SolidLine + 2, which is DotLine.
    for (int style = 0; style < 5; ++style) {
        const QByteArray text = replaced(R"("style": "dot")", QByteArray("\"style\": \"") + styles[style] + '"')
                                        .replace("#ff0000", "#A0b1C2");
        // The same store is read into again on each turn. A read that succeeds replaces the set it
        // held, so entry 0 belongs to the text just read.
        QVERIFY2(readSignatureText(text, "styles.json", &store, &error), qPrintable(error));
        QCOMPARE(store.entries()[0].markStyle, int(Qt::SolidLine) + style);
        QCOMPARE(store.entries()[0].markColor, QColor(0xa0, 0xb1, 0xc2));
    }
}

// The printed table, read back, is the table, prints the same text again, and scans to the table's
// lines on the sample and on random pictures with the objects planted in them.
void SignatureFileTest::builtInRoundTrip()
{
    const SignatureStore builtIn = SignatureStore::builtIn();
    const QByteArray text = signatureFileText(builtIn);
    SignatureStore loaded;
    QString error;
    QVERIFY2(readSignatureText(text, "builtin.json", &loaded, &error), qPrintable(error));
    QVERIFY(sameEntries(loaded, builtIn));
    // Printing is stable: a set that was printed and read prints the same bytes. Together with the
    // comparison above, this catches a value that is read correctly but written in another form.
    QCOMPARE(signatureFileText(loaded), text);
    // Pins the layout by one literal line: each test on a line of its own, indented by eight
    // spaces, with no "exclude" key for a test that is not an exclusion.
    QVERIFY(text.contains(
            "\n        { \"dx\": 0, \"dy\": 0, \"red\": [130, 150], \"green\": [103, 120], \"blue\": [40, 50] },\n"));

    // Ten pictures in all: the sample, then a random, a game-like and a photo-like picture for
    // each of three seeds.
    QList<QImage> pictures{sample.picture};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Random random(seed);
        QImage picture = randomPicture(97, 61, random);
        plantEverywhere(picture, 3, random);
        pictures << picture << gamePicture(320, 200, seed) << photoPicture(200, 150, seed);
    }
    for (const QImage &picture : pictures) {
        ChannelBuffer channels;
        fitChannelBuffer(channels, picture.width(), picture.height());
        const HitList builtInHits = scanPicture(picture, channels);
        // Guards the comparisons below, which two empty results would satisfy.
        QVERIFY(!builtInHits.empty());
        const HitList loadedHits = scanPicture(picture, channels, loaded.set());
        // The result lines are compared and not the hits alone, so the names of the loaded set are
        // checked against those of the table too.
        QCOMPARE(resultsText(loadedHits, loaded.signatures()), resultsText(builtInHits, Signatures::table));
        // A default-constructed SignatureSet stands for the built-in table here, so each engine's
        // scan of the loaded set is held against the plain scan of the table.
        QCOMPARE(differenceFromPlain(picture, loaded.set(), SignatureSet()), QString());
    }
    ChannelBuffer channels;
    fitChannelBuffer(channels, sample.picture.width(), sample.picture.height());
    // The checks above compare one scan with another. This one holds the loaded set against the
    // list of objects known to be in the sample, so an error common to both scans would still
    // show.
    QVERIFY(scanPicture(sample.picture, channels, loaded.set()) == sample.planted);
}

// 70 signatures with exclusion tests and a margin of 5, printed and read back: the same set, and
// every engine finds the plain scan's hits of the original.
void SignatureFileTest::largeSetRoundTrip()
{
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const SignatureStore original = largeSet(seed);
        SignatureStore loaded;
        QString error;
        QVERIFY2(readSignatureText(signatureFileText(original), "large.json", &loaded, &error),
                 qPrintable(error));
        QVERIFY(sameEntries(loaded, original));
        Random random(seed);
        QImage picture = randomPicture(150, 90, random, original.set());
        // The positions keep every test inside the picture. With offsets up to 5, x from 5 to 144
        // reaches columns 0 to 149 of the 150, and y from 5 to 84 reaches rows 0 to 89 of the 90.
        for (int n = 0; n < 40; ++n)
            plant(picture, original.set().signatures[uniform(random, 0, 69)], uniform(random, 5, 144),
                  uniform(random, 5, 84), random);
        ChannelBuffer channels;
        fitChannelBuffer(channels, picture.width(), picture.height());
        // Makes sure that the engines are compared on a good number of hits and not on a nearly
        // empty list.
        QVERIFY(scanPicturePlain(picture, channels, original.set()).size() > 40);
        // The loaded set is the one scanned and the original is the reference, so this covers the
        // trip through the file and the engines at once.
        QCOMPARE(differenceFromPlain(picture, loaded.set(), original.set()), QString());
    }
}

// Each row holds the text of a file and the exact message it must give. Positions are line and
// column, both counted from 1. A wrong value is reported where the value starts, an unknown or
// repeated key at the key, and a missing key at the opening brace of its object.
void SignatureFileTest::badFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    // The three places are the position, the signature with its number and name, and the
    // complaint. They are filled by one call of arg with three strings, which substitutes them
    // together, so a percent sign inside one of them is not taken for a place.
    const QString ctx = QStringLiteral("bad.json:%1: signature %2: %3");
    QTest::newRow("not JSON") << QByteArray("version: 1\n")
                              << "bad.json:1:2: not valid JSON: illegal value";
    QTest::newRow("truncated") << QByteArray(goodFile).left(300)
                               << "bad.json:11:32: not valid JSON: unterminated string";
    QTest::newRow("wrong version") << replaced("\"version\": 1", "\"version\": 2")
                                   << "bad.json:2:14: version 2: expected 1";
    QTest::newRow("missing key") << replaced("      \"requiredHits\": 3,\n", "")
                                 << ctx.arg("5:5", "0 \"Kessel\"", "\"requiredHits\" is missing");
    QTest::newRow("missing top key") << replaced("  \"scanMargin\": 3,\n", "")
                                     << "bad.json:1:1: \"scanMargin\" is missing";
    QTest::newRow("unknown key") << replaced("\"style\": \"dot\"", "\"style\": \"dot\", \"width\": 5")
                                 << ctx.arg("8:55", "0 \"Kessel\"",
                                            "unknown key \"width\"; expected \"color\" or \"style\"");
    QTest::newRow("unknown top key") << replaced("\"version\": 1,", "\"version\": 1, \"season\": 3,")
                                     << "bad.json:2:17: unknown key \"season\"; expected \"version\", "
                                        "\"scanMargin\" or \"signatures\"";
    // The position is that of the second "dx". Taking one of the two values silently would hide a
    // slip in a file edited by hand.
    QTest::newRow("twice the same key") << replaced("\"dx\": 1,", "\"dx\": 1, \"dx\": 2,")
                                        << ctx.arg("19:20", "1 \"Lantern\", test 0",
                                                   "the key \"dx\" appears twice in one object");
    // The allowed range in the message is worked out from the file's own scanMargin, so it is -3
    // to 3 here and would change with the margin.
    QTest::newRow("string for a number") << replaced("\"dy\": 1,", "\"dy\": \"1\",")
                                         << ctx.arg("11:26", "0 \"Kessel\", test 1",
                                                    "dy \"1\": expected an integer from -3 to 3 "
                                                    "(within the scan margin 3)");
    // Lantern has two tests, one of them an exclusion, so the range for its requiredHits is 1 to
    // 1.
    QTest::newRow("1.5 for an integer") << replaced("\"requiredHits\": 1", "\"requiredHits\": 1.5")
                                        << ctx.arg("17:23", "1 \"Lantern\"",
                                                   "requiredHits 1.5: expected an integer from 1 to 1 "
                                                   "(the number of its tests that are not exclusions)");
    QTest::newRow("margin 33") << replaced("\"scanMargin\": 3", "\"scanMargin\": 33")
                               << "bad.json:3:17: scanMargin 33: expected an integer from 0 to 32";
    // A value of the wrong form is quoted as compact JSON, without a space after the comma. The
    // rows for pairs that admit no value show the other form, "[200, 190]", used once the two
    // bounds are themselves valid.
    QTest::newRow("bound below -1") << replaced("[-1, 60]", "[-2, 60]")
                                    << ctx.arg("19:78", "1 \"Lantern\", test 0",
                                               "blue [-2,60]: expected [low, high], two integers from -1 to 256");
    QTest::newRow("bound above 256") << replaced("[200, 256], \"green\": [190, 256]",
                                                 "[200, 257], \"green\": [190, 256]")
                                     << ctx.arg("19:37", "1 \"Lantern\", test 0",
                                                "red [200,257]: expected [low, high], two integers from -1 to 256");
    QTest::newRow("three bounds") << replaced("[60, 80]", "[60, 70, 80]")
                                  << ctx.arg("11:36", "0 \"Kessel\", test 1",
                                             "red [60,70,80]: expected [low, high], two integers from -1 to 256");
    QTest::newRow("no value") << replaced("[105, 130]", "[200, 190]")
                              << ctx.arg("10:36", "0 \"Kessel\", test 0", "red [200, 190] admits no value");
    // Both bounds are exclusive, so 5 and 6 leave nothing between them. The narrowest pair that
    // would pass from 5 is [5, 7], which admits 6.
    QTest::newRow("no value between neighbours") << replaced("[5, 20]", "[5, 6]")
                                                 << ctx.arg("11:73", "0 \"Kessel\", test 1",
                                                            "blue [5, 6] admits no value");
    QTest::newRow("outside the margin") << replaced("\"dy\": 2,", "\"dy\": 4,")
                                        << ctx.arg("12:26", "0 \"Kessel\", test 2",
                                                   "dy 4: expected an integer from -3 to 3 (within the scan margin 3)");
    QTest::newRow("requiredHits 0") << replaced("\"requiredHits\": 3", "\"requiredHits\": 0")
                                    << ctx.arg("7:23", "0 \"Kessel\"",
                                               "requiredHits 0: expected an integer from 1 to 3 "
                                               "(the number of its tests that are not exclusions)");
    QTest::newRow("requiredHits above the count")
            << replaced("\"requiredHits\": 1", "\"requiredHits\": 2")
            << ctx.arg("17:23", "1 \"Lantern\"",
                       "requiredHits 2: expected an integer from 1 to 1 (the number of its tests that "
                       "are not exclusions)");
    // Lantern's second test is an exclusion already, so making the first one an exclusion leaves
    // no ordinary test. The complaint points at the list, because no single test is at fault.
    QTest::newRow("only exclusions") << replaced("\"blue\": [-1, 60] }", "\"blue\": [-1, 60], \"exclude\": true }")
                                     << ctx.arg("18:16", "1 \"Lantern\"",
                                                "every test is an exclusion; expected at least one that is not");
    QTest::newRow("no tests") << lanternTests("")
                              << ctx.arg("18:16", "1 \"Lantern\"", "0 tests: expected 1 to 64");
    // The list moves to the key "x" and "tests" becomes an object. The expected message is about
    // the unknown key, although the wrong "tests" stands before it: the keys of an object are
    // checked before the values they hold.
    QTest::newRow("tests not an array") << replaced("\"tests\": [\n        { \"dx\": 0, \"dy\": 0, \"red\": [105",
                                                    "\"tests\": {}, \"x\": [\n        { \"dx\": 0, \"dy\": 0, \"red\": [105")
                                        << ctx.arg("9:20", "0 \"Kessel\"",
                                                   "unknown key \"x\"; expected \"name\", \"requiredHits\", "
                                                   "\"marker\" or \"tests\"");
    QByteArray tests65;
    for (int t = 0; t < 65; ++t)
        tests65 += QByteArray(t ? ",\n" : "") + R"({ "dx": 0, "dy": 0, "red": [1, 9], "green": [1, 9], "blue": [1, 9] })";
    QTest::newRow("65 tests") << lanternTests(tests65)
                              << ctx.arg("18:16", "1 \"Lantern\"", "65 tests: expected 1 to 64");
    // Cutting the text after its first newline drops one of the 65 tests. The list of 64 is
    // accepted, which shows in the complaint being about requiredHits, set to 65 here, and giving
    // 64 as its upper limit.
    QTest::newRow("64 tests") << lanternTests(tests65.mid(tests65.indexOf('\n') + 1))
                                         .replace("\"requiredHits\": 1,", "\"requiredHits\": 65,")
                              << ctx.arg("17:23", "1 \"Lantern\"",
                                         "requiredHits 65: expected an integer from 1 to 64 (the number of its "
                                         "tests that are not exclusions)");
    // The file holds the JSON escape for a newline, and the message shows the name escaped again,
    // so the message stays on one line. Characters of a name are counted from 1.
    QTest::newRow("name with a newline") << replaced("\"Lantern\"", "\"Lan\\ntern\"")
                                         << ctx.arg("16:15", "1 \"Lan\\ntern\"",
                                                    "name: character 4 (U+000A) is a control character, which a name may not hold");
    QTest::newRow("empty name") << replaced("\"Lantern\"", "\"\"")
                                << ctx.arg("16:15", "1 \"\"", "name: it has 0 characters; a name has 1 to 64 (counted in Unicode code points)");
    QTest::newRow("65 characters") << replaced("\"Lantern\"", '"' + QByteArray(65, 'x') + '"')
                                   << ctx.arg("16:15", "1 \"" + QString(65, 'x') + "\"",
                                              "name: it has 65 characters; a name has 1 to 64 (counted in "
                                              "Unicode code points)");
    // Characters that break a results line for Unicode-aware readers, or show it reversed or
    // with invisible parts: refused with the character and its place.
    const struct
    {
        const char *row;
        const char *escaped; // as the file gives it
        // The end of the expected message, starting with the code point, since the row below
        // supplies the text up to the opening parenthesis.
        const char *kind;
    } unseen[] = {
        {"line separator", "\\u2028", "U+2028) is a line separator"},
        {"paragraph separator", "\\u2029", "U+2029) is a paragraph separator"},
        {"right-to-left override", "\\u202E", "U+202E) is a format character (an invisible or bidirectional control)"},
        {"zero width space", "\\u200B", "U+200B) is a format character (an invisible or bidirectional control)"},
        {"byte order mark in a name", "\\uFEFF", "U+FEFF) is a format character (an invisible or bidirectional control)"},
    };
    for (const auto &bad : unseen) {
        const QByteArray name = QByteArray("Lan") + bad.escaped + "tern";
        // The message quotes the name as decoded, not as escaped in the file. Qt's JSON parser
        // decodes it here, which spares the table a second spelling of each character.
        QString shown = QString::fromUtf8(QJsonDocument::fromJson("[\"" + name + "\"]").array().at(0).toString().toUtf8());
        QTest::newRow(bad.row) << replaced("\"Lantern\"", '"' + name + '"')
                               << ctx.arg("16:15", "1 \"" + shown + "\"",
                                          QStringLiteral("name: character 4 (") + bad.kind
                                                  + ", which a name may not hold");
    }
    // A name that puts " found at " into its line twice: the line would read two ways.
    for (const char *name : {"Kessel found at 1 2", "found at 1 2", "Kessel found at"})
        QTest::newRow(name) << replaced("\"Lantern\"", QByteArray("\"") + name + '"')
                            << ctx.arg("16:15", QStringLiteral("1 \"%1\"").arg(name),
                                       "name: it would put \" found at \" twice into its line of "
                                       "results.dat, which would then read two ways");
    // A byte order mark: accepted, and positions counted as without it.
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + replaced("#ff0000", "#ff00")
                                     << ctx.arg("8:28", "0 \"Kessel\"",
                                                "marker color \"#ff00\": expected \"#rrggbb\" (six "
                                                "hexadecimal digits)");
    QTest::newRow("byte order mark, not JSON") << QByteArray("\xEF\xBB\xBF{\n  \"version\": 1,\n  x\n}")
                                               << "bad.json:3:4: not valid JSON: unterminated object";
    // The a with two dots is one character but two bytes in UTF-8. The key "x" therefore stands at
    // column 26 counted in characters, while a count of bytes would give 27.
    QTest::newRow("columns in characters") << replaced("\"Lantern\"", "\"L\u00e4terne\", \"x\": 1")
                                           << ctx.arg("16:26", "1 \"L\u00e4terne\"",
                                                      "unknown key \"x\"; expected \"name\", \"requiredHits\", "
                                                      "\"marker\" or \"tests\"");
    // With no string to quote, the message identifies the signature by its number alone.
    QTest::newRow("name not a string") << replaced("\"Lantern\"", "7")
                                       << ctx.arg("16:15", "1", "name 7: expected a string");
    QTest::newRow("duplicate name") << replaced("\"Lantern\"", "\"Kessel\"")
                                    << ctx.arg("16:15", "1 \"Kessel\"", "the name is taken by signature 0");
    QTest::newRow("bad colour") << replaced("#ff0000", "#ff00")
                                << ctx.arg("8:28", "0 \"Kessel\"",
                                           "marker color \"#ff00\": expected \"#rrggbb\" (six hexadecimal digits)");
    QTest::newRow("colour name") << replaced("\"#ff0000\"", "\"red\"")
                                 << ctx.arg("8:28", "0 \"Kessel\"",
                                            "marker color \"red\": expected \"#rrggbb\" (six hexadecimal digits)");
    QTest::newRow("bad style") << replaced("\"dot\"", "\"dotted\"")
                               << ctx.arg("8:48", "0 \"Kessel\"",
                                          "marker style \"dotted\": expected \"solid\", \"dash\", \"dot\", "
                                          "\"dashdot\" or \"dashdotdot\"");
    // A number is not taken for a truth value, so 0 is refused and not read as false.
    QTest::newRow("exclude not a bool") << replaced("\"exclude\": false", "\"exclude\": 0")
                                        << ctx.arg("12:96", "0 \"Kessel\", test 2",
                                                   "exclude 0: expected true or false");
    QTest::newRow("no signatures") << QByteArray(R"({ "version": 1, "scanMargin": 0, "signatures": [] })")
                                   << "bad.json:1:48: 0 signatures: expected 1 to 256";
    QTest::newRow("an array") << QByteArray("[1, 2]\n")
                              << "bad.json:1:1: expected an object with the keys \"version\", "
                                 "\"scanMargin\" and \"signatures\"";
    // The array is put in front of the old first test, so it becomes test 0 itself.
    QTest::newRow("a test not an object") << replaced("{ \"dx\": 1, \"dy\": -1,", "[ 1, 2 ], { \"dx\": 1, \"dy\": -1,")
                                          << ctx.arg("19:9", "1 \"Lantern\", test 0",
                                                     "[1,2]: expected an object with the keys \"dx\", \"dy\", "
                                                     "\"red\", \"green\" and \"blue\"");
    // Leaving the marker out gives the default of red and solid, but null is an error and does not
    // mean the same. The next row shows that a marker, once given, needs both of its keys.
    QTest::newRow("marker null") << replaced("{ \"color\": \"#ff0000\", \"style\": \"dot\" }", "null")
                                 << ctx.arg("8:17", "0 \"Kessel\"",
                                            "marker null: expected an object with the keys \"color\" and \"style\"");
    QTest::newRow("marker without style") << replaced(", \"style\": \"dot\" }", " }")
                                          << ctx.arg("8:17", "0 \"Kessel\"", "\"style\" is missing");
    QTest::newRow("empty file") << QByteArray() << "bad.json: The file is empty";
    // sizeof counts the terminating zero of goodFile, so its text has sizeof - 1 bytes. The spaces
    // fill it up to 1048577 bytes, one more than allowed. Spaces after the closing brace are valid
    // JSON, so the size is the one thing wrong.
    QTest::newRow("over 1 MB") << QByteArray(goodFile).append(QByteArray(1024 * 1024 + 1 - sizeof goodFile + 1, ' '))
                               << "bad.json: 1048577 bytes; a signature file has at most 1 MB (1048576 bytes)";
    // Not the text of a file but a sign to badFiles, which then creates a directory with the name
    // bad.json.
    QTest::newRow("a directory") << QByteArray("<directory>") << "bad.json: Is a directory, not a signature file";
}

// Each bad file: exit code 1, the message on standard error, results.dat as it was.
void SignatureFileTest::badFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    if (text == "<directory>")
        QVERIFY(QDir(workDir->path()).mkdir("bad.json"));
    else
        QVERIFY(writeFile(path("bad.json"), text));
    // Known content from an earlier run, so that a scanner which truncated or replaced results.dat
    // before it had read the signatures would be noticed.
    QVERIFY(writeFile(path("results.dat"), "old results\n"));

    const ScannerRun result = run({"--signatures", "bad.json", "sample.png"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errors, "vandofinder-scan: " + message + '\n');
    QVERIFY(result.output.isEmpty());
    QCOMPARE(readFile(path("results.dat")), QByteArray("old results\n"));

    // The reader alone says the same, and the whole file is refused.
    if (text != "<directory>" && text.size() <= SignatureFile::maxFileBytes) {
        // The two rows left out concern the file and not its text: its being a directory and its
        // size. For the others the reader's message must equal the scanner's without the program's
        // name in front and the newline at the end.
        SignatureStore store;
        QString error;
        QVERIFY(!readSignatureText(text, "bad.json", &store, &error));
        QCOMPARE(error, message);
    }
}

// A file that fails halfway leaves the store as it was.
void SignatureFileTest::badFileLeavesTheStore()
{
    SignatureStore store = SignatureStore::builtIn();
    QString error;
    QVERIFY(!readSignatureText(replaced("\"dot\"", "\"dotted\""), "bad.json", &store, &error));
    QVERIFY(sameEntries(store, SignatureStore::builtIn()));
    // Here the fault is in the second signature, so the first has been read without complaint when
    // the error comes up. The three calls in this test cover reading from text, from one file and
    // from a list of files.
    QVERIFY(writeFile(path("bad.json"), replaced("\"requiredHits\": 1", "\"requiredHits\": 2")));
    QVERIFY(!readSignatureFile(path("bad.json"), &store, &error));
    QVERIFY(!readSignatureFiles({path("bad.json")}, &store, &error));
    QVERIFY(sameEntries(store, SignatureStore::builtIn()));
}

// --print-signatures writes the set in use, to standard output or -o, and scans nothing; what it
// writes, given back, scans to the same results.dat.
void SignatureFileTest::printSignatures()
{
    const QByteArray builtInText = signatureFileText(SignatureStore::builtIn());
    ScannerRun result = run({"--print-signatures"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, builtInText);
    // No results file may appear, not even an empty one, since nothing was scanned.
    QVERIFY(!QFile::exists(path("results.dat")));

    // With --print-signatures, -o names the file for the signatures. In the scan further down the
    // same option names the results file, which leaves results.dat with the built-in results for
    // the comparison.
    QCOMPARE(run({"--print-signatures", "-o", "mine.json"}).exitCode, 0);
    QCOMPARE(readFile(path("mine.json")), builtInText);
    QCOMPARE(run({"sample.png"}).exitCode, 0);
    const QByteArray builtInResults = readFile(path("results.dat"));
    QCOMPARE(run({"--signatures", "mine.json", "-o", "mine.dat", "sample.png"}).exitCode, 0);
    QCOMPARE(readFile(path("mine.dat")), builtInResults);

    QVERIFY(writeFile(path("good.json"), goodFile));
    result = run({"--signatures", "good.json", "--print-signatures"});
    QCOMPARE(result.exitCode, 0);
    SignatureStore printed;
    SignatureStore good;
    QString error;
    // The printed text need not match the hand-written file byte for byte, for instance in its
    // spacing, so both are read and compared as sets.
    QVERIFY(readSignatureText(result.output, "out", &printed, &error));
    QVERIFY(readSignatureText(goodFile, "good.json", &good, &error));
    QVERIFY(sameEntries(printed, good));

    // Exit code 2 stands for a command line that contradicts itself, here printing together with a
    // picture or a capture. A bad signature file gives 1.
    QCOMPARE(run({"--print-signatures", "sample.png"}).exitCode, 2);
    QCOMPARE(run({"--print-signatures", "--capture"}).exitCode, 2);
}

// The built-in table split into two files (margins 2 and 3) scans as the table; a name in two
// files is an error that names both.
void SignatureFileTest::joinedFiles()
{
    const SignatureStore builtIn = SignatureStore::builtIn();
    SignatureStore first;
    SignatureStore second;
    // The first five entries have to keep their offsets within 2, or first.json would be refused
    // when read. The joined set takes the larger margin, 3, which is that of the whole table.
    first.setScanMargin(2);
    second.setScanMargin(3);
    for (int k = 0; k < builtIn.size(); ++k)
        (k < 5 ? first : second).add(builtIn.entries()[size_t(k)]);
    QVERIFY(writeFile(path("first.json"), signatureFileText(first)));
    QVERIFY(writeFile(path("second.json"), signatureFileText(second)));
    QCOMPARE(run({"--signatures", "first.json", "--signatures", "second.json", "sample.png"}).exitCode, 0);
    QCOMPARE(readFile(path("results.dat")), resultsText(sample.planted, Signatures::table));
    SignatureStore joined;
    QString error;
    QVERIFY(readSignatureFiles({path("first.json"), path("second.json")}, &joined, &error));
    QVERIFY(sameEntries(joined, builtIn));

    // In the other order, the set of that order: the margin stays 3, the lines name the same hits.
    QCOMPARE(run({"--signatures", "second.json", "--signatures", "first.json", "sample.png"}).exitCode, 0);
    // Joining follows the order of the file names, so the entries are numbered anew. Kessel,
    // number 5 in the built-in table, becomes number 0.
    QVERIFY(readSignatureFiles({path("second.json"), path("first.json")}, &joined, &error));
    QCOMPARE(joined.scanMargin(), 3);
    QCOMPARE(joined.entries()[0].name, QByteArray("Kessel"));
    ChannelBuffer channels;
    fitChannelBuffer(channels, sample.picture.width(), sample.picture.height());
    // The expected text is scanned with the joined set and not taken from sample.planted, because
    // the signature numbers in that list belong to the table's order.
    const QByteArray reordered = resultsText(scanPicturePlain(sample.picture, channels, joined.set()),
                                             joined.signatures());
    QCOMPARE(readFile(path("results.dat")), reordered);
    // The same lines in another order have the same total length, so a lost or an extra line would
    // show in the size.
    QCOMPARE(reordered.size(), resultsText(sample.planted, Signatures::table).size());

    QVERIFY(writeFile(path("results.dat"), "old results\n"));
    // The same file given twice is the simplest clash: its first name is already taken. The
    // message gives the position in the second reading and names the file that had the name
    // before.
    const ScannerRun result = run({"--signatures", "first.json", "--signatures", "first.json", "sample.png"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errors,
             "vandofinder-scan: first.json:6:15: signature 0 \"Scarecrow\": the name is also in "
             "first.json (signature 0)\n");
    QCOMPARE(readFile(path("results.dat")), QByteArray("old results\n"));
}

// A name of 64 characters of four bytes each goes whole into its line, and so does a longer one
// from a set made in code.
void SignatureFileTest::longNamesInResults()
{
    // The limit is on code points. This character takes one code point, two UTF-16 units and four
    // bytes of UTF-8, so a name at the limit of 64 has 64 * 4 = 256 bytes.
    QString longest;
    for (int i = 0; i < SignatureFile::maxNameCharacters; ++i)
        longest += QString::fromUcs4(U"\U0001F383", 1); // four bytes of UTF-8
    const QByteArray text = replaced("\"Lantern\"", '"' + longest.toUtf8() + '"');
    SignatureStore store;
    QString error;
    QVERIFY2(readSignatureText(text, "long.json", &store, &error), qPrintable(error));
    QCOMPARE(store.entries()[1].name.size(), 256);
    // The smallest and the largest int are the longest coordinates a line can hold. The smallest
    // is written as a subtraction because 2147483648 does not fit an int, so its negation would
    // not be one either.
    const HitList hits{{-2147483647 - 1, 2147483647, 1}, {3, 4, 0}};
    QCOMPARE(resultsText(hits, store.signatures()),
             "Possible " + longest.toUtf8() + " found at -2147483648 2147483647\nPossible Kessel found at 3 4\n");

    // The limits on names belong to the file reader. A store filled in code takes 300 characters,
    // and the results line must not cut them.
    SignatureStore made;
    made.add({QByteArray(300, 'y'), 1, {PixelTest{}}});
    QCOMPARE(resultsText({{5, 6, 0}}, made.signatures()), "Possible " + QByteArray(300, 'y') + " found at 5 6\n");
}

// One definition of a valid name: the file reader and the learner take and refuse the same names,
// the length counted in code points by both (40 emoji are 80 UTF-16 units).
void SignatureFileTest::namesOneRule_data()
{
    // Every row is judged by the file reader, the learner and the name check itself, and the three
    // must agree on it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    // Repeats a character outside the basic plane, where the number of code points and the number
    // of UTF-16 units differ.
    const auto emoji = [](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QString::fromUcs4(U"\U0001F383", 1);
        return text;
    };
    // 80 UTF-16 units would pass the limit of 64, so this row fails if the length is taken from
    // QString::size.
    QTest::newRow("40 emoji") << emoji(40) << true;
    QTest::newRow("64 emoji") << emoji(64) << true;
    QTest::newRow("65 emoji") << emoji(65) << false;
    QTest::newRow("plain") << QString("Lantern 2") << true;
    // Such a name would come out garbled if it were put into a text by one QString::arg and that
    // text then went through another.
    QTest::newRow("percent signs") << QString("%2 %1 %s") << true;
    QTest::newRow("right-to-left override") << QString("Lan\u202Etern") << false;
    QTest::newRow("found at") << QString("Kessel found at 1 2") << false;
    // Its line reads "Possible Kessel found found at 1 2", in which " found at " occurs once, so
    // it can be read in one way.
    QTest::newRow("found, not at") << QString("Kessel found") << true;
}

void SignatureFileTest::namesOneRule()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    QString escaped;
    for (const QChar c : name)
        escaped += c.unicode() < 0x80 ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    SignatureStore store;
    QString error;
    const bool read = readSignatureText(replaced("\"Lantern\"", '"' + escaped.toUtf8() + '"'), "names.json",
                                        &store, &error);
    QCOMPARE(read, valid);
    // Both functions return a text that is empty when there is nothing to object to. The default
    // LearnSettings raise no objection of their own, so the name decides the outcome.
    QCOMPARE(learnRequestProblem(name.toUtf8(), LearnSettings()).isEmpty(), valid);
    QCOMPARE(signatureNameProblem(name).isEmpty(), valid);
    if (read)
        QCOMPARE(store.entries()[1].name, name.toUtf8());
}

// One rule for a set in use, whether from one file or several, and for a set the window learns
// into: at most 256 signatures and 1,024 tests. Joined sets beyond it are refused before anything
// is written; whatever is written reads back.
void SignatureFileTest::setLimits()
{
    // 250 signatures are allowed in one file, but two such files come to 500. The different
    // prefixes keep the names apart, so the limit is what stops the join and not a name found
    // twice.
    QVERIFY(writeFile(path("a.json"), signatureFileText(numberedSet("a", 250, 1))));
    QVERIFY(writeFile(path("b.json"), signatureFileText(numberedSet("b", 250, 1))));
    QVERIFY(writeFile(path("results.dat"), "old results\n"));
    ScannerRun result = run({"--signatures", "a.json", "--signatures", "b.json", "--print-signatures", "-o", "j.json"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errors, "vandofinder-scan: b.json: joined with the files before it, the set would have "
                            "500 signatures; a set has 1 to 256, from one file or several\n");
    // The output file must not even be created, because the set is checked before anything is
    // opened for writing.
    QVERIFY(!QFile::exists(path("j.json")));
    result = run({"--signatures", "a.json", "--signatures", "b.json", "sample.png"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(readFile(path("results.dat")), QByteArray("old results\n"));

    // The tests of all files together.
    QVERIFY(writeFile(path("c.json"), signatureFileText(numberedSet("c", 128, 4))));
    // 128 * 4 + 128 * 5 = 1152 tests, while the 256 signatures are just allowed. That way the
    // limit on tests is the one that is passed.
    QVERIFY(writeFile(path("d.json"), signatureFileText(numberedSet("d", 128, 5))));
    result = run({"--signatures", "c.json", "--signatures", "d.json", "--print-signatures"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errors, "vandofinder-scan: d.json: joined with the files before it, the set would have "
                            "1152 tests in all; a set has at most 1024, from one file or several\n");
    QVERIFY(result.output.isEmpty());

    // At the limits: 256 signatures and 1,024 tests, joined, printed and read back.
    QVERIFY(writeFile(path("e.json"), signatureFileText(numberedSet("e", 128, 4))));
    // 128 * 4 twice makes 1,024 tests in 256 signatures, both limits met exactly.
    QVERIFY(writeFile(path("f.json"), signatureFileText(numberedSet("f", 128, 4))));
    result = run({"--signatures", "e.json", "--signatures", "f.json", "--print-signatures", "-o", "j.json"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    SignatureStore joined;
    SignatureStore printed;
    QString error;
    QVERIFY(readSignatureFiles({path("e.json"), path("f.json")}, &joined, &error));
    QVERIFY2(readSignatureFile(path("j.json"), &printed, &error), qPrintable(error));
    QVERIFY(sameEntries(printed, joined));

    // One file beyond it: refused at the signature whose tests pass the limit.
    SignatureStore one;
    // 17 * 64 = 1088. Signatures 0 to 15 use up exactly 1,024 tests, so number 16 is the first to
    // go beyond and the one to be named.
    const QByteArray text = signatureFileText(numberedSet("g", 17, 64));
    QVERIFY(!readSignatureText(text, "g.json", &one, &error));
    QVERIFY2(error.contains("signature 16 \"g16\": the set's tests come to 1088 here; a set has at most 1024 "
                            "tests in all"), qPrintable(error));

    // The largest set that keeps the rules prints within the largest file that is read.
    SignatureStore largest;
    largest.setScanMargin(SignatureFile::maxScanMargin);
    for (int k = 0; k < SignatureFile::maxSignatures; ++k) {
        SignatureStore::Entry entry;
        // At most three digits and 60 emoji, so no more than 63 code points, most of them at four
        // bytes. The QByteArray constructor repeats a single byte, so quotes stand in for the
        // emoji and are then replaced by their four bytes.
        entry.name = QByteArray::number(k) + QByteArray(SignatureFile::maxNameCharacters - 4, '"').replace('"', "\xF0\x9F\x8E\x83");
        entry.requiredHits = 1;
        // 1024 / 256 = 4 tests for each signature. The values are long ones to print, and all but
        // the first test also carry the "exclude" key. The first stays ordinary because a
        // signature needs one.
        for (int t = 0; t < SignatureFile::maxSetTests / SignatureFile::maxSignatures; ++t)
            entry.tests.push_back(PixelTest{-1, 256, -1, 256, -1, 256, -32, -32, t > 0});
        largest.add(std::move(entry));
    }
    const QByteArray largestText = signatureFileText(largest);
    // If a limit, or the layout of the printed text, is changed so that this fails, the program
    // could print a set that it then refuses to read for its size.
    QVERIFY(largestText.size() <= SignatureFile::maxFileBytes);
    QVERIFY2(readSignatureText(largestText, "largest.json", &one, &error), qPrintable(error));

    // The window's learning adds to the set in use only within the limits.
    SignatureStore full = numberedSet("h", 256, 1);
    const SignatureStore learned = numberedSet("new", 1, 1);
    // One more would make 257. The refusal has to leave the set in use as it was, which the size
    // below confirms.
    QVERIFY(!addLearnedSignature(&full, learned, &error));
    QCOMPARE(error, QString("with it the set in use would have 257 signatures; a set has 1 to 256, from one "
                            "file or several"));
    QCOMPARE(full.size(), 256);
    // The other side of the limit: 255 and one more make 256, which is allowed.
    SignatureStore room = numberedSet("h", 255, 1);
    QVERIFY2(addLearnedSignature(&room, learned, &error), qPrintable(error));
    QCOMPARE(room.size(), 256);
}

// The tests open no window, so a QCoreApplication is enough, and the program also runs where there
// is no display. QImage and QColor work without a QGuiApplication.
QTEST_GUILESS_MAIN(SignatureFileTest)
#include "tst_signaturefile.moc"
