// vandofinder-scan: the tool's scan for scripts, tests and benchmarks, on a stored picture or on a
// fresh grab of the desktop.

#include "desktopcapture.h"
#include "displayprobe.h"
#include "learnmode.h"
#include "outputfile.h"
#include "scanengine.h"
#include "scansession.h"
#include "signaturefile.h"
#include "timingsummary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

// File names in the text come out as the bytes they were given as.
void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", fileNameBytes(text).constData());
    std::fflush(stream);
}

int fail(const QString &message)
{
    printLine(stderr, QStringLiteral("vandofinder-scan: %1").arg(message));
    return Failure;
}

int usageError(const QString &message)
{
    printLine(stderr, QStringLiteral("vandofinder-scan: %1").arg(message));
    printLine(stderr, QStringLiteral("Try 'vandofinder-scan --help' for more information."));
    return UsageError;
}

// The capture needs a GUI application, which needs a display; a stored picture needs neither. The
// arguments are looked at before any application exists: "--capture" counts as an option only
// where the parser would take it as one, not as the value of "-o --capture", say.
bool wantsCapture(int argc, char *argv[], const QList<QCommandLineOption> &options)
{
    QStringList takesValue;
    for (const QCommandLineOption &option : options) {
        if (!option.valueName().isEmpty())
            takesValue += option.names();
    }
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromUtf8(argv[i]);
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--capture"))
            return true;
        const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2)
                : argument.startsWith(QLatin1Char('-'))               ? argument.mid(1)
                                                                     : QString();
        if (!name.isEmpty() && !name.contains(QLatin1Char('=')) && takesValue.contains(name))
            ++i; // the next argument is this option's value
    }
    return false;
}

// The capture, waited for where it goes through the desktop portal, which answers through the
// event loop: this program runs one only then (it has no other). The other ways answer at once,
// without one: a lost X server is then the grab's to report, not the toolkit's to end the program.
bool captureAndWait(ScanSession &session, QString *error)
{
    QEventLoop loop;
    bool finished = false;
    bool captured = false;
    QObject::connect(&session, &ScanSession::captureFinished, &loop, [&](bool grabbed, const QString &reason) {
        finished = true;
        captured = grabbed;
        *error = reason;
        loop.quit();
    });
    if (!session.startCapture(error))
        return false;
    if (!finished)
        loop.exec();
    return captured;
}

// The program's work once the arguments are read: the session's Find Objects on a stored picture
// or on a fresh grab, waited for. A failed allocation anywhere in it (a flood of hits on a huge
// picture under a memory limit) ends it with a message, not an abort.
int scan(const QCommandLineParser &parser, const QString &pictureName, bool capture, int repeat,
         const QCommandLineOption &outputOption, const QCommandLineOption &markedOption,
         const QCommandLineOption &saveOption, const SignatureStore &signatureSet)
{
    ScanSession session;
    session.setSignatureSet(signatureSet);
    QString error;
    TimingSummary grabTimes;
    if (capture) {
        // With --repeat the grab is repeated too, each time after letting go of the last picture (a
        // grab through shared memory then reuses its memory), and timed on its own.
        for (int run = 0; run < repeat; ++run) {
            QElapsedTimer timer;
            timer.start();
            if (!captureAndWait(session, &error))
                return fail(QStringLiteral("Could not capture the screen: %1").arg(error));
            grabTimes.add(timer.nsecsElapsed());
        }
    } else if (!session.load(pictureName, &error)) {
        return fail(QStringLiteral("%1: %2").arg(pictureName, error));
    }

    FindRequest request;
    request.resultsFile = parser.value(outputOption);
    request.circles = false;
    request.markedFile = parser.value(markedOption);
    request.unmarkedFile = parser.value(saveOption);
    request.repeat = repeat;
    const FindResult result = session.find(request);
    if (result.outcome == FindResult::OutOfMemory || !result.error.isEmpty())
        return fail(result.error);
    if (!result.resultsWritten)
        return fail(QStringLiteral("%1: %2").arg(request.resultsFile, result.resultsError));

    QString summary = QStringLiteral("%1 hits in %2 ms").arg(result.hitCount).arg(result.scanMedianMs, 0, 'f', 3);
    if (capture)
        summary += QStringLiteral(" (grab %1 ms)").arg(grabTimes.medianMilliseconds(), 0, 'f', 3);
    printLine(stderr, summary);
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption captureOption(
            QStringLiteral("capture"),
            QStringLiteral("Scan a fresh grab of the desktop (what \"Take Screen\" grabs)."));
    const QCommandLineOption outputOption(
            {QStringLiteral("o"), QStringLiteral("output")},
            QStringLiteral("Results file (default results.dat); - for standard output."),
            QStringLiteral("FILE"), QStringLiteral("results.dat"));
    const QCommandLineOption markedOption(
            {QStringLiteral("m"), QStringLiteral("marked")},
            QStringLiteral("Also write the picture with the circles, as PNG."), QStringLiteral("FILE"));
    const QCommandLineOption saveOption(
            {QStringLiteral("s"), QStringLiteral("save")},
            QStringLiteral("Also write the scanned picture unmarked, as PNG (as \"Save Screen\" does)."),
            QStringLiteral("FILE"));
    const QCommandLineOption repeatOption(
            QStringLiteral("repeat"),
            QStringLiteral("Scan N times (to measure; with --capture grab N times too); the results are "
                           "written once, the times are medians."),
            QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption signaturesOption(
            QStringLiteral("signatures"),
            QStringLiteral("Scan for the signatures of this file instead of the built-in ones; "
                           "repeatable (the sets are joined in the order given)."),
            QStringLiteral("FILE"));
    const QCommandLineOption printSignaturesOption(
            QStringLiteral("print-signatures"),
            QStringLiteral("Write the signature set in use as a signature file (to standard output, "
                           "or -o) instead of scanning."));
    const QList<QCommandLineOption> options{captureOption, outputOption,     markedOption,
                                            saveOption,    repeatOption,     signaturesOption,
                                            printSignaturesOption};

    std::unique_ptr<QCoreApplication> application;
    if (wantsCapture(argc, argv, options)) {
        // A write to the X server after it ended would end the program by SIGPIPE before the grab
        // could say that the display was lost; set once, before any thread or connection exists
        // (a closed standard output then fails as a write error, exit code 1).
#ifdef SIGPIPE
        std::signal(SIGPIPE, SIG_IGN);
#endif
        // Qt ends the program with an abort where it finds no display to start on: said as the
        // scanner says any other failed capture, with exit code 1.
        DisplayProbe display(argc, argv);
        if (!display.answers()) {
            printLine(stderr, QStringLiteral("vandofinder-scan: Could not capture the screen: no display could "
                                             "be opened (is DISPLAY or WAYLAND_DISPLAY set?)"));
            return Failure;
        }
        application = std::make_unique<QGuiApplication>(argc, argv); // takes out Qt's own options
        display.release();
    } else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandofinder-scan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDOFINDER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Scans a picture for the objects VANDO Finder knows and writes one line per hit:\n"
            "\"Possible <name> found at <x> <y>\"."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOptions(options);
    const LearnMode learnMode(parser);
    parser.addPositionalArgument(QStringLiteral("PICTURE"),
                                 QStringLiteral("The picture to scan, in any format Qt reads."));

    // From the bytes of the arguments, so that every name reaches the file system as given.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments += fileNameFromBytes(QByteArray(argv[i]));
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments); // prints the help with Qt's own options, and ends with 0
    if (parser.isSet(helpOption)) {
        printLine(stdout, parser.helpText().trimmed());
        return Success;
    }
    if (parser.isSet(versionOption)) {
        printLine(stdout, QStringLiteral("vandofinder-scan %1").arg(QCoreApplication::applicationVersion()));
        return Success;
    }

    // An engine asked for by name that cannot scan here is a usage error, before any work is done.
    const QString engineError = ScanEngines::settingError();
    if (!engineError.isEmpty()) {
        printLine(stderr, QStringLiteral("vandofinder-scan: %1").arg(engineError));
        return UsageError;
    }

    if (learnMode.isSet(parser)) {
        const LearnMode::Outcome learned = learnMode.run(
                parser, parser.isSet(outputOption) ? parser.value(outputOption) : QStringLiteral("-"));
        if (learned.exitCode == UsageError)
            return usageError(learned.message);
        return learned.exitCode == Success ? Success : fail(learned.message);
    }

    const QStringList pictures = parser.positionalArguments();
    const bool capture = parser.isSet(captureOption);
    const bool printSignatures = parser.isSet(printSignaturesOption);
    if (printSignatures && (capture || !pictures.isEmpty()))
        return usageError(QStringLiteral("--print-signatures scans nothing: give no picture and no --capture"));
    QString error;
    SignatureStore signatureSet = SignatureStore::builtIn();
    const QStringList signatureFiles = parser.values(signaturesOption);
    if (!signatureFiles.isEmpty() && !readSignatureFiles(signatureFiles, &signatureSet, &error))
        return fail(error);
    QList<RoleFile> inputs;
    for (const QString &file : signatureFiles)
        inputs.append({QStringLiteral("--signatures"), file});
    if (printSignatures) {
        const QString target = parser.isSet(outputOption) ? parser.value(outputOption) : QStringLiteral("-");
        if (target.isEmpty())
            return usageError(QStringLiteral("--output takes a file name, or - for standard output"));
        if (const QString clash = outputClash(inputs, {{QStringLiteral("-o"), target}}); !clash.isEmpty())
            return usageError(clash);
        if (!writeWholeFile(target, signatureFileText(signatureSet), &error))
            return fail(QStringLiteral("%1: %2").arg(target, error));
        return Success;
    }
    if (capture && !pictures.isEmpty())
        return usageError(QStringLiteral("give either a picture or --capture, not both"));
    if (!capture && pictures.size() != 1)
        return usageError(pictures.isEmpty() ? QStringLiteral("no picture given")
                                             : QStringLiteral("more than one picture given"));
    if (!capture && pictures.first().isEmpty())
        return usageError(QStringLiteral("the picture's name is empty"));
    bool repeatValid = false;
    const int repeat = parser.value(repeatOption).toInt(&repeatValid);
    if (!repeatValid || repeat < 1)
        return usageError(QStringLiteral("--repeat takes a whole number of at least 1"));
    if (parser.value(outputOption).isEmpty())
        return usageError(QStringLiteral("--output takes a file name, or - for standard output"));
    for (const QCommandLineOption *option : {&markedOption, &saveOption}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return usageError(QStringLiteral("--%1 takes a file name").arg(option->names().last()));
    }

    // No output may be read as well, or be written twice: the picture, the signature files and the
    // outputs are compared before anything is read or written.
    if (!capture)
        inputs.append({QStringLiteral("the picture"), pictures.first()});
    QList<RoleFile> outputs{{QStringLiteral("-o"), parser.value(outputOption)}};
    if (parser.isSet(markedOption))
        outputs.append({QStringLiteral("-m"), parser.value(markedOption)});
    if (parser.isSet(saveOption))
        outputs.append({QStringLiteral("-s"), parser.value(saveOption)});
    if (const QString clash = outputClash(inputs, outputs); !clash.isEmpty())
        return usageError(clash);

    return scan(parser, capture ? QString() : pictures.first(), capture, repeat, outputOption,
                markedOption, saveOption, signatureSet);
}
