#ifndef VANDOFINDER_TESTS_SCANNER_H
#define VANDOFINDER_TESTS_SCANNER_H

// Running the built headless scanner vandofinder-scan, whose path CTest gives the suites that use it
// in VANDOFINDER_SCAN (vandofinder_test(... SCANNER) in tests/CMakeLists.txt).

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

inline QString scannerProgram()
{
    return qEnvironmentVariable("VANDOFINDER_SCAN");
}

struct ScannerRun
{
    bool finished = false; // false: it did not end within two minutes and was killed
    int exitCode = -1;     // -1 also where it crashed
    QByteArray output;     // standard output
    QString errors;        // standard error
    qint64 milliseconds = 0;
};

// Runs the scanner with the arguments. `environment` changes the test's environment for it (NAME=VALUE,
// or NAME= to remove NAME); `directory` is its working directory (empty: the test's own); standard
// output goes to `standardOutputFile`, or where that is empty into ScannerRun::output.
inline ScannerRun runScanner(const QStringList &arguments, const QStringList &environment = {},
                             const QString &directory = {}, const QString &standardOutputFile = {})
{
    QProcessEnvironment changed = QProcessEnvironment::systemEnvironment();
    for (const QString &change : environment) {
        const QString name = change.section(QLatin1Char('='), 0, 0);
        const QString value = change.section(QLatin1Char('='), 1);
        if (value.isEmpty())
            changed.remove(name);
        else
            changed.insert(name, value);
    }
    QProcess scanner;
    scanner.setProcessEnvironment(changed);
    if (!directory.isEmpty())
        scanner.setWorkingDirectory(directory);
    if (!standardOutputFile.isEmpty())
        scanner.setStandardOutputFile(standardOutputFile);
    QElapsedTimer timer;
    timer.start();
    scanner.start(scannerProgram(), arguments);
    ScannerRun run;
    run.finished = scanner.waitForFinished(120000); // a guard against a hang, not a speed goal
    run.milliseconds = timer.elapsed();
    if (!run.finished) {
        scanner.kill();
        scanner.waitForFinished();
    }
    run.exitCode = run.finished && scanner.exitStatus() == QProcess::NormalExit ? scanner.exitCode() : -1;
    run.output = scanner.readAllStandardOutput();
    run.errors = QString::fromLocal8Bit(scanner.readAllStandardError());
    if (!run.finished)
        run.errors.prepend(QStringLiteral("the scanner did not finish: %1\n").arg(scanner.errorString()));
    return run;
}

#endif
