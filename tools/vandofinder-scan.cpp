// vandofinder-scan: the tool's scan for scripts, tests and benchmarks, on a stored picture or on a
// fresh grab of the desktop.

#include "desktopcapture.h"
#include "hitmarker.h"
#include "learnmode.h"
#include "objectscan.h"
#include "outputfile.h"
#include "picturefile.h"
#include "resultsfile.h"
#include "scanengine.h"
#include "signaturefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", qPrintable(text));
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

// The capture needs a GUI application, which needs a display; a stored picture needs neither.
bool wantsCapture(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--capture") == 0)
            return true;
    }
    return false;
}

// Qt ends the program when it finds no display to start on; say so as the scanner does for any
// other failed capture, with exit code 1, instead of aborting.
QtMessageHandler defaultMessageHandler = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        defaultMessageHandler(type, context, message);
        return;
    }
    Q_UNUSED(context);
    Q_UNUSED(message); // Qt's own advice, to reinstall, does not fit here
    printLine(stderr, QStringLiteral("vandofinder-scan: Could not capture the screen: no display could "
                                     "be opened (is DISPLAY or WAYLAND_DISPLAY set?)"));
    std::_Exit(Failure);
}

} // namespace

int main(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> application;
    if (wantsCapture(argc, argv)) {
        defaultMessageHandler = qInstallMessageHandler(startupMessageHandler);
        application = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(defaultMessageHandler);
    }
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandofinder-scan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDOFINDER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Scans a picture for the objects VANDO Finder knows and writes one line per hit:\n"
            "\"Possible <name> found at <x> <y>\"."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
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
            QStringLiteral("Scan N times (to measure); the results are written once."),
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
    parser.addOptions({captureOption, outputOption, markedOption, saveOption, repeatOption,
                       signaturesOption, printSignaturesOption});
    const LearnMode learnMode(parser);
    parser.addPositionalArgument(QStringLiteral("PICTURE"),
                                 QStringLiteral("The picture to scan, in any format Qt reads."));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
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
    if (printSignatures) {
        const QString target = parser.isSet(outputOption) ? parser.value(outputOption) : QStringLiteral("-");
        if (target.isEmpty())
            return usageError(QStringLiteral("--output takes a file name, or - for standard output"));
        if (!writeWholeFile(target, signatureFileText(signatureSet), &error))
            return fail(QStringLiteral("%1: %2").arg(target, error));
        return Success;
    }
    if (capture && !pictures.isEmpty())
        return usageError(QStringLiteral("give either a picture or --capture, not both"));
    if (!capture && pictures.size() != 1)
        return usageError(pictures.isEmpty() ? QStringLiteral("no picture given")
                                             : QStringLiteral("more than one picture given"));
    bool repeatValid = false;
    const int repeat = parser.value(repeatOption).toInt(&repeatValid);
    if (!repeatValid || repeat < 1)
        return usageError(QStringLiteral("--repeat takes a whole number of at least 1"));
    const QString outputFile = parser.value(outputOption);
    if (outputFile.isEmpty())
        return usageError(QStringLiteral("--output takes a file name, or - for standard output"));

    QImage picture;
    if (capture) {
        const QPixmap grabbed = grabDesktop(&error);
        if (grabbed.isNull())
            return fail(QStringLiteral("Could not capture the screen: %1").arg(error));
        picture = toScanImage(grabbed.toImage());
    } else if (!loadPicture(pictures.first(), &picture, &error)) {
        return fail(QStringLiteral("%1: %2").arg(pictures.first(), error));
    }

    ChannelBuffer channels;
    fitChannelBuffer(channels, picture.width(), picture.height());
    HitList hitList;
    std::vector<qint64> times;
    times.reserve(size_t(std::min(repeat, 1000))); // a huge count must not allocate at once
    for (int run = 0; run < repeat; ++run) {
        QElapsedTimer timer;
        timer.start();
        hitList = scanPicture(picture, channels, signatureSet.set());
        times.push_back(timer.nsecsElapsed());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double medianMs = double(times[times.size() / 2]) / 1e6;

    if (parser.isSet(saveOption) && !savePicture(picture, parser.value(saveOption), &error))
        return fail(QStringLiteral("%1: %2").arg(parser.value(saveOption), error));
    if (parser.isSet(markedOption)) {
        QImage marked = picture;
        QPainter painter(&marked);
        drawHitMarkers(painter, hitList, signatureSet.signatures());
        painter.end();
        if (!savePicture(marked, parser.value(markedOption), &error))
            return fail(QStringLiteral("%1: %2").arg(parser.value(markedOption), error));
    }
    if (!writeResultsFile(outputFile, hitList, signatureSet.signatures(), &error))
        return fail(QStringLiteral("%1: %2").arg(outputFile, error));

    printLine(stderr, QStringLiteral("%1 hits in %2 ms").arg(hitList.size()).arg(medianMs, 0, 'f', 3));
    return Success;
}
