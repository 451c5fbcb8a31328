// Start-up: the mode that each argument list selects, through the real start-up sequence (Qt takes
// its own options out first), and the widgets that each mode shows; the signature files given with
// --signatures, and a bad one, which ends the program before any window is shown.

#include "support/files.h"
#include "support/xserver.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts separate processes with chosen arguments and judges them by exit code, standard error and
// printed state. The probe, whose path is in STARTUP_PROBE, prints key=value lines that are read
// into a map; the program itself, from VANDOFINDER, is run only for cases it must refuse. Tests
// that need files write them to a temporary directory that is also the working directory, so the
// relative names in the arguments resolve there. Each run is a fresh process, so nothing carries
// over between rows.
const char kesselFile[] = R"({ "version": 1, "scanMargin": 4, "signatures": [
  { "name": "Kessel", "requiredHits": 1, "tests": [ { "dx": 0, "dy": 4, "red": [1, 9], "green": [1, 9], "blue": [1, 9] } ] },
  { "name": "Lantern", "requiredHits": 1, "tests": [ { "dx": 0, "dy": 0, "red": [1, 9], "green": [1, 9], "blue": [1, 9] } ] }
] }
)";
const char bellFile[] = R"({ "version": 1, "scanMargin": 2, "signatures": [
  { "name": "Glocke", "requiredHits": 1, "tests": [ { "dx": 0, "dy": 0, "red": [1, 9], "green": [1, 9], "blue": [1, 9] } ] }
] }
)";

// False also when fewer bytes are taken than were given. The local QFile closes on return, so the
// contents are written out before a process is started on them.
bool writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the program, which must end on its own with exit code 1 before any window, and gives what it
// said on standard error.
void runRefused(const QProcessEnvironment &environment, const QString &workDir, const QStringList &arguments,
                QByteArray *errors)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(workDir);
    program.start(QString::fromLocal8Bit(qgetenv("VANDOFINDER")), arguments);
    // A failed check returns from this helper only, not from the test that called it, and *errors
    // is then left as it was; callers therefore ask QTest::currentTestFailed() before they use it.
    QVERIFY2(program.waitForFinished(30000), "the program did not end");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    *errors = program.readAllStandardError();
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutADisplay();
    void eightBitDisplay();
    void mode_data();
    void mode();
    void signatureFiles_data();
    void signatureFiles();
    void badSignatureFiles_data();
    void badSignatureFiles();

private:
    // On a timeout or a crash the map is empty and exitCode and errors keep the caller's values.
    // Callers start exitCode at -1, so that neither an expected 0 nor 1 can match by accident.
    QMap<QString, QString> runProbe(const QStringList &arguments, const QString &workDir,
                                    int *exitCode, QByteArray *errors);
};

// Runs the start-up probe and reads its "key=value" lines.
QMap<QString, QString> StartupTest::runProbe(const QStringList &arguments, const QString &workDir,
                                             int *exitCode, QByteArray *errors)
{
    QProcess probe;
    probe.setWorkingDirectory(workDir);
    probe.start(QString::fromLocal8Bit(qgetenv("STARTUP_PROBE")), arguments);
    QMap<QString, QString> state;
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit)
        return state;
    *exitCode = probe.exitCode();
    *errors = probe.readAllStandardError();
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // Only the first equals sign separates, so a value may contain more of them. A line
        // without one gives -1 and a line that begins with one gives 0; both are skipped.
        const int equals = line.indexOf('=');
        if (equals > 0)
            state.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return state;
}

// Debug mode is still argument 1 alone; --signatures stands anywhere, and its files' sets, joined
// in the order given, are the window's.
void StartupTest::signatureFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("signatures");
    QTest::addColumn<int>("scanMargin");

    const QString builtIn = "Scarecrow|Foodcart|Herbs|Herb (hidden)|Herb (half-hidden)|Kessel|Banner|"
                            "Bronzekessel|Kuerbis|Candy|Gingerbread|Bell";
    QTest::newRow("none") << QStringList() << false << builtIn << 3;
    QTest::newRow("-d --signatures") << QStringList{"-d", "--signatures", "kessel.json"} << true
                                     << "Kessel|Lantern" << 4;
    QTest::newRow("--signatures -d") << QStringList{"--signatures", "kessel.json", "-d"} << false
                                     << "Kessel|Lantern" << 4;
    // bell.json comes first, so Glocke leads the list. The joined margin is the larger of 2 and 4,
    // since the Kessel test looks at dy 4. The stray x between the options changes nothing.
    QTest::newRow("two files") << QStringList{"-d", "--signatures", "bell.json", "x", "--signatures", "kessel.json"}
                               << true << "Glocke|Kessel|Lantern" << 4;
    QTest::newRow("--signatures=") << QStringList{"--signatures=bell.json"} << false << "Glocke" << 2;
    // Qt removes -reverse before the mode is chosen, which makes -d argument 1.
    QTest::newRow("Qt option first") << QStringList{"-reverse", "-d", "--signatures", "bell.json"} << true
                                     << "Glocke" << 2;
    // --alert stands before --signatures, yet Lantern is only in the file: the name has to be
    // looked up after the files are loaded, not while the options are being read.
    QTest::newRow("--alert of the file's set") << QStringList{"--alert", "Lantern", "--signatures", "kessel.json"}
                                               << false << "Kessel|Lantern" << 4;
}

void StartupTest::signatureFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, debug);
    QFETCH(QString, signatures);
    QFETCH(int, scanMargin);
    QTemporaryDir workDir;
    QVERIFY(writeFile(workDir.filePath("kessel.json"), kesselFile));
    QVERIFY(writeFile(workDir.filePath("bell.json"), bellFile));

    int exitCode = -1;
    QByteArray errors;
    const QMap<QString, QString> state = runProbe(arguments, workDir.path(), &exitCode, &errors);
    QCOMPARE(exitCode, 0);
    // A key the probe did not print reads as an empty string, so a missing line fails here instead
    // of passing as 0.
    QCOMPARE(state.value("debug"), QString(debug ? "1" : "0"));
    QCOMPARE(state.value("signatures"), signatures);
    QCOMPARE(state.value("scanMargin"), QString::number(scanMargin));
    QCOMPARE(state.value("size"), QString("100x50"));
}

// A bad file, a missing one, a name in two files, or --signatures without a file: the message on
// standard error and exit code 1, from the probe (which shows that no window was shown) and from
// the program itself, which leaves results.dat alone.
void StartupTest::badSignatureFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong version") << QStringList{"-d", "--signatures", "bad.json"}
                                   << "vandofinder: bad.json:1:14: version 2: expected 1";
    QTest::newRow("second file bad") << QStringList{"--signatures", "bell.json", "--signatures", "bad.json"}
                                     << "vandofinder: bad.json:1:14: version 2: expected 1";
    QTest::newRow("missing") << QStringList{"--signatures", "missing.json"}
                             << "vandofinder: missing.json: No such file";
    QTest::newRow("a directory") << QStringList{"--signatures", "."}
                                 << "vandofinder: .: Is a directory, not a signature file";
    QTest::newRow("a name twice") << QStringList{"--signatures", "bell.json", "--signatures", "bell.json"}
                                  << "vandofinder: bell.json:2:13: signature 0 \"Glocke\": the name is also "
                                     "in bell.json (signature 0)";
    QTest::newRow("no file name") << QStringList{"-d", "--signatures"}
                                  << "vandofinder: --signatures takes a file name";
    // A watch rate that is no number of scans a second above 0 and at most 100.
    const QString rateMessage =
            "vandofinder: --watch-rate takes the scans a second, a number above 0 and at most 100, not \"%1\"";
    // Covers both limits and the parsing: 0 and -3 are not above 0, 100.5 and 1e9 exceed 100, 10Hz
    // has trailing text, and nan and inf must be refused though a number parser may accept them.
    // The empty string gives the argument --watch-rate= with nothing after it.
    for (const char *rate : {"0", "-3", "100.5", "1e9", "ten", "nan", "inf", "10Hz", ""})
        QTest::addRow("watch rate \"%s\"", rate) << QStringList{"--watch", QString("--watch-rate=") + rate}
                                             << rateMessage.arg(rate);
    QTest::newRow("watch rate without a value") << QStringList{"--watch-rate"} << rateMessage.arg("");
    // --alert names an object of the set in use, exactly; the signature files' names replace the
    // built-in ones.
    const QString builtInNames = "\"Scarecrow\", \"Foodcart\", \"Herbs\", \"Herb (hidden)\", \"Herb (half-hidden)\", "
                                 "\"Kessel\", \"Banner\", \"Bronzekessel\", \"Kuerbis\", \"Candy\", \"Gingerbread\", \"Bell\"";
    QTest::newRow("alert of no object") << QStringList{"--watch", "--alert", "Lantern"}
                                        << "vandofinder: --alert \"Lantern\": the set in use has no object of that name; it has "
                                                   + builtInNames;
    QTest::newRow("alert of a signature file's name without the file")
            << QStringList{"--alert", "Glocke"}
            << "vandofinder: --alert \"Glocke\": the set in use has no object of that name; it has " + builtInNames;
    // A name that differs only in case is still refused, but the message offers the one likely
    // name instead of listing the whole set.
    QTest::newRow("alert in another case") << QStringList{"--alert=kessel"}
                                           << "vandofinder: --alert \"kessel\": the set in use has no object of that "
                                              "name (did you mean \"Kessel\"?)";
    // Glocke is in the bad file too, but the file's error must be the one reported: without a
    // loaded set there is nothing to look the name up in.
    QTest::newRow("alert of a bad file's set") << QStringList{"--signatures", "bad.json", "--alert", "Glocke"}
                                               << "vandofinder: bad.json:1:14: version 2: expected 1";
    QTest::newRow("alert without a name") << QStringList{"--watch", "--alert"}
                                          << "vandofinder: --alert takes the name of an object";
}

void StartupTest::badSignatureFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir workDir;
    QVERIFY(writeFile(workDir.filePath("bell.json"), bellFile));
    // Changes one digit of bellFile, so all positions stay the same. If the spacing around the
    // version in bellFile changed, nothing would be replaced and the file would count as good.
    QVERIFY(writeFile(workDir.filePath("bad.json"), QByteArray(bellFile).replace("\"version\": 1", "\"version\": 2")));
    // A marker with known content: the last check compares it, so a refused run that wrote to the
    // file is noticed.
    QVERIFY(writeFile(workDir.filePath("results.dat"), "old results\n"));

    int exitCode = -1;
    QByteArray errors;
    const QMap<QString, QString> state = runProbe(arguments, workDir.path(), &exitCode, &errors);
    QCOMPARE(exitCode, 1);
    // Searches instead of comparing, so other lines on standard error do no harm. The added
    // newline makes sure that nothing follows the message on its line.
    QVERIFY2(errors.contains((message + '\n').toUtf8()), errors.constData());
    QCOMPARE(state.value("shown"), QString("0"));
    QVERIFY(!state.contains("debug"));

    QByteArray programErrors;
    runRefused(QProcessEnvironment::systemEnvironment(), workDir.path(), arguments, &programErrors);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(programErrors.contains((message + '\n').toUtf8()), programErrors.constData());
    QCOMPARE(readFile(workDir.filePath("results.dat")), QByteArray("old results\n"));
}

// The window without any display: exit code 1 and one line that says so and names the headless
// scanner, instead of Qt's abort (exit 134) and its advice to reinstall.
void StartupTest::withoutADisplay()
{
    // Works on a copy, so the test's own environment and the later runs keep their settings.
    // QT_QPA_PLATFORM has to go as well: set to offscreen, for example, it would let Qt start
    // without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    QByteArray errors;
    runRefused(environment, QDir::currentPath(), {}, &errors);
    if (QTest::currentTestFailed())
        return;
    // Compares the whole output, so a single extra line, such as a message of Qt's own about its
    // platform plugins, fails the test.
    QCOMPARE(errors,
             QByteArray("vandofinder: no display found (is DISPLAY or WAYLAND_DISPLAY set?); without one, scan a "
                        "stored picture with the headless scanner: vandofinder-scan PICTURE\n"));
}

// An X server of 8 bits a pixel, on which the window would paint black: it says so and ends.
void StartupTest::eightBitDisplay()
{
    PrivateXServer server(QStringLiteral("640x480x8"));
    QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server.display());
    // Forces Qt's X11 plugin; an inherited value such as offscreen would keep the program away
    // from the 8-bit server.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    QByteArray errors;
    runRefused(environment, QDir::currentPath(), {}, &errors);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(errors.contains("vandofinder: the display has a colour depth of 8 bits, which is not supported "
                             "(it needs 24 or 32 bits a pixel)\n"),
             errors.constData());
}

void StartupTest::mode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("debug");

    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("-d") << QStringList{"-d"} << true;
    // Only the exact text -d counts: this row and the next two differ from it by case, a suffix
    // and a second dash.
    QTest::newRow("-D") << QStringList{"-D"} << false;
    QTest::newRow("-dx") << QStringList{"-dx"} << false;
    QTest::newRow("--d") << QStringList{"--d"} << false;
    QTest::newRow("x -d") << QStringList{"x", "-d"} << false;
    QTest::newRow("-d more") << QStringList{"-d", "more", "-x"} << true;
    // Qt's own options vanish from the list, so in this row and the next -d moves up to argument
    // 1.
    QTest::newRow("-widgetcount -d") << QStringList{"-widgetcount", "-d"} << true;
    QTest::newRow("-reverse -d") << QStringList{"-reverse", "-d"} << true;
    QTest::newRow("empty") << QStringList{""} << false;
    QTest::newRow("-d --watch-rate 0.5") << QStringList{"-d", "--watch-rate", "0.5"} << true;
    // The limit of 100 is itself allowed, while 100.5 is refused above; -d stands second and so
    // does not count.
    QTest::newRow("--watch-rate=100 -d") << QStringList{"--watch-rate=100", "-d"} << false;
    QTest::newRow("-d --alert Kessel --alert Bell") << QStringList{"-d", "--alert", "Kessel", "--alert", "Bell"} << true;
}

void StartupTest::mode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, debug);

    // No row names a file, so no temporary directory is needed. Unlike in runProbe, a timeout and
    // a crash each fail a check of their own here.
    QProcess probe;
    probe.start(QString::fromLocal8Bit(qgetenv("STARTUP_PROBE")), arguments);
    QVERIFY2(probe.waitForFinished(30000), "the start-up probe did not finish");
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    QMap<QString, QString> state;
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            state.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    const QString on = debug ? "1" : "0";
    const QString off = debug ? "0" : "1";
    QCOMPARE(state.value("debug"), on);
    QCOMPARE(state.value("notelabel"), off);
    QCOMPARE(state.value("debugsaveButton"), on);
    QCOMPARE(state.value("debugloadButton"), on);
    QCOMPARE(state.value("fixlabel2"), on);
    QCOMPARE(state.value("timelabel"), on);
    // These two are expected hidden in either mode, so the value does not depend on debug.
    QCOMPARE(state.value("findButton"), QString("0"));
    QCOMPARE(state.value("screenlabel"), QString("0"));
    QCOMPARE(state.value("size"), QString("100x50"));
    QCOMPARE(state.value("title"), QString("VANDO Finder build 13-11-23"));
}

// Makes a QCoreApplication, so the test itself needs no display; only the processes it starts deal
// with one.
QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
