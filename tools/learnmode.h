#ifndef VANDOFINDER_LEARNMODE_H
#define VANDOFINDER_LEARNMODE_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

// vandofinder-scan --learn NAME --example PICTURE:X,Y [--example ...]... [--avoid PICTURE]...
// [--size S] [--tolerance T] [--max-tests N] [--margin M] [--only-examples] [-o FILE]: learns a signature from the
// examples and writes it as a signature file (standard output by default); what was chosen goes to
// standard error.
class LearnMode
{
public:
    // Adds the mode's options to the parser.
    explicit LearnMode(QCommandLineParser &parser);

    // Whether any of the mode's options is given (an --example without --learn is a usage error).
    bool isSet(const QCommandLineParser &parser) const;

    struct Outcome
    {
        int exitCode = 0;   // 0 written, 1 no signature or a file that cannot be read or written, 2 usage
        QString message;    // why, when not 0
    };
    // Runs the mode; output is the -o file, or - for standard output.
    Outcome run(const QCommandLineParser &parser, const QString &output) const;

private:
    QCommandLineOption learnOption;
    QCommandLineOption exampleOption;
    QCommandLineOption avoidOption;
    QCommandLineOption sizeOption;
    QCommandLineOption toleranceOption;
    QCommandLineOption maxTestsOption;
    QCommandLineOption marginOption;
    QCommandLineOption copySizeOption;
    QCommandLineOption onlyExamplesOption;
};

#endif
