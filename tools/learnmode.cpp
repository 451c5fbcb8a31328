/*
 * Turns the --learn command line into a signature file. The constructor registers the options and
 * so has to run before the parser parses; afterwards isSet tells the caller whether to enter the
 * mode, and run does the work. run goes from cheap to costly: it checks options and examples,
 * compares file names, adds up picture sizes from the headers, and only then loads pictures,
 * learns, reports on standard error and writes the output. Errors are not printed here but
 * returned as an Outcome, whose exit code tells the caller how to present the message.
 */
#include "learnmode.h"

#include "outputfile.h"
#include "picturefile.h"
#include "signaturefile.h"
#include "signaturelearner.h"

#include <QMap>

#include <cstdio>
#include <new>

namespace {

// The caller compares the returned code with its own enum of the same values, so the numbers must
// stay equal in both.
enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

// The pixels of all pictures of one learning together.
constexpr qint64 learnMaxPixels = 2 * pictureMaxPixels;

// For errors in what was typed: with this code the caller adds its hint about --help, which it
// does not do for Failure.
LearnMode::Outcome usage(const QString &message)
{
    return {UsageError, message};
}

// "PICTURE:X,Y", split at the last colon, so that the picture's name may hold colons of its own.
bool parseExample(const QString &text, QString *picture, int *x, int *y)
{
    // "a:b.png:12,34" gives the picture "a:b.png", x 12 and y 34.
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    // -1 means there is no colon, 0 that the picture's name before it is empty; both are refused.
    if (colon <= 0)
        return false;
    const QStringList numbers = text.mid(colon + 1).split(QLatin1Char(','));
    if (numbers.size() != 2)
        return false;
    bool xValid = false;
    bool yValid = false;
    *x = numbers[0].toInt(&xValid);
    *y = numbers[1].toInt(&yValid);
    *picture = text.left(colon);
    // The three outputs are set even when a number is invalid, so they count only after true.
    // Negative numbers pass, as no range is checked here.
    return xValid && yValid;
}

} // namespace

// The defaults given here are the ones in force, not just help text: run reads each number back
// through the parser, which returns the default for an option that was not given. All but the
// tolerance come from LearnSettings, so those cannot drift from the learner's own.
LearnMode::LearnMode(QCommandLineParser &parser)
    : learnOption(QStringLiteral("learn"),
                  QStringLiteral("Learn a signature called NAME from the --example positions and write "
                                 "it as a signature file (to standard output, or -o)."),
                  QStringLiteral("NAME")),
      exampleOption(QStringLiteral("example"),
                    QStringLiteral("With --learn: the object's centre on a picture; repeatable."),
                    QStringLiteral("PICTURE:X,Y")),
      avoidOption(QStringLiteral("avoid"),
                  QStringLiteral("With --learn: a picture on which the object must not be found; repeatable."),
                  QStringLiteral("PICTURE")),
      sizeOption(QStringLiteral("size"),
                 QStringLiteral("With --learn: the object is S x S pixels (odd, 1 to 2M + 1)."),
                 QStringLiteral("S"), QString::number(LearnSettings().size)),
      toleranceOption(QStringLiteral("tolerance"),
                      QStringLiteral("With --learn: copies whose colours differ by up to T per channel are "
                                     "found too (0 to 64)."),
                      QStringLiteral("T"), QStringLiteral("8")),
      maxTestsOption(QStringLiteral("max-tests"),
                     QStringLiteral("With --learn: at most N pixel tests (1 to 64)."), QStringLiteral("N"),
                     QString::number(LearnSettings().maxTests)),
      marginOption(QStringLiteral("margin"),
                   QStringLiteral("With --learn: the set's scan margin (0 to 32)."), QStringLiteral("M"),
                   QString::number(LearnSettings().margin)),
      copySizeOption(QStringLiteral("copy-size"),
                     QStringLiteral("With --learn: the other copies on the example pictures are searched for "
                                    "by the C x C pixels around the centre (at most S; 0: S)."),
                     QStringLiteral("C"), QString::number(LearnSettings().copySize)),
      onlyExamplesOption(QStringLiteral("only-examples"),
                         QStringLiteral("With --learn: the examples are the only copies on their pictures; "
                                        "anything else found there is a false hit."))
{
    parser.addOptions({learnOption, exampleOption, avoidOption, sizeOption, toleranceOption,
                       maxTestsOption, marginOption, copySizeOption, onlyExamplesOption});
}

bool LearnMode::isSet(const QCommandLineParser &parser) const
{
    // The parser's isSet ignores default values, so --size and the others count only when they
    // were really typed.
    for (const QCommandLineOption &option : {learnOption, exampleOption, avoidOption, sizeOption,
                                             toleranceOption, maxTestsOption, marginOption,
                                             copySizeOption, onlyExamplesOption}) {
        if (parser.isSet(option))
            return true;
    }
    return false;
}

LearnMode::Outcome LearnMode::run(const QCommandLineParser &parser, const QString &output) const
{
    if (!parser.isSet(learnOption))
        return usage(QStringLiteral("--example, --avoid, --size, --tolerance, --max-tests, --margin, "
                                    "--copy-size and --only-examples go with --learn NAME"));
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("--learn takes its pictures from --example and --avoid, not as arguments"));
    // These options belong to the caller and are known here only by name, so a renamed one must be
    // renamed here too. -o is missing on purpose, since this mode uses it for its own output.
    for (const char *other : {"capture", "signatures", "print-signatures", "marked", "save", "repeat"}) {
        if (parser.isSet(QString::fromLatin1(other)))
            return usage(QStringLiteral("--%1 does not go with --learn").arg(QString::fromLatin1(other)));
    }
    if (output.isEmpty())
        return usage(QStringLiteral("--output takes a file name, or - for standard output"));

    LearnSettings settings;
    // Pairs each numeric option with the field it fills, so that one loop parses them all and
    // names the offending option in its message.
    const std::pair<const QCommandLineOption *, int *> numbers[] = {
            {&sizeOption, &settings.size}, {&toleranceOption, &settings.tolerance},
            {&maxTestsOption, &settings.maxTests}, {&marginOption, &settings.margin},
            {&copySizeOption, &settings.copySize}};
    for (const auto &[option, value] : numbers) {
        bool valid = false;
        *value = parser.value(*option).toInt(&valid);
        // Only the form is checked, so "12x" stops here; ranges wait until all the numbers are
        // known.
        if (!valid)
            return usage(QStringLiteral("--%1 takes a whole number, not \"%2\"")
                                 .arg(option->names().constFirst(), parser.value(*option)));
    }
    settings.onlyExamples = parser.isSet(onlyExamplesOption);
    const QByteArray name = parser.value(learnOption).toUtf8();
    // Called once every setting is filled in, because some limits depend on others: the size is
    // bounded by the margin, and the copy size by the size.
    const QString problem = learnRequestProblem(name, settings);
    if (!problem.isEmpty())
        return usage(problem);

    struct Wanted
    {
        // Kept as a name, because an index into the loaded pictures does not exist until loading.
        QString picture;
        int x = 0;
        int y = 0;
    };
    std::vector<Wanted> wanted;
    for (const QString &text : parser.values(exampleOption)) {
        Wanted example;
        if (!parseExample(text, &example.picture, &example.x, &example.y))
            return usage(QStringLiteral("--example takes PICTURE:X,Y (X and Y whole numbers), not \"%1\"").arg(text));
        wanted.push_back(example);
    }
    if (wanted.empty())
        return usage(QStringLiteral("--learn needs at least one --example PICTURE:X,Y"));
    const QStringList avoidFiles = parser.values(avoidOption);
    for (const QString &file : avoidFiles) {
        // The examples need no such check, since parseExample already refuses an empty picture
        // name.
        if (file.isEmpty())
            return usage(QStringLiteral("--avoid takes a picture"));
    }

    // The output replaces none of the pictures it learns from.
    QList<RoleFile> inputs;
    for (const Wanted &example : wanted)
        inputs.append({QStringLiteral("--example"), example.picture});
    for (const QString &file : avoidFiles)
        inputs.append({QStringLiteral("--avoid"), file});
    if (const QString clash = outputClash(inputs, {{QStringLiteral("-o"), output}}); !clash.isEmpty())
        return usage(clash);

    // Learning holds every picture in memory at once (about 6 bytes a pixel with the learner's own
    // tables): the pictures together may have at most learnMaxPixels, told from their headers
    // before any is read.
    {
        QStringList distinct;
        for (const Wanted &example : wanted) {
            if (!distinct.contains(example.picture))
                distinct.append(example.picture);
        }
        // Avoid pictures are added without removing repeats, because the loading below also reads
        // them once per mention. The sum thus matches what will be held in memory.
        distinct += avoidFiles;
        qint64 pixels = 0;
        for (const QString &file : distinct) {
            const QSize size = pictureHeaderSize(file);
            // A picture whose header gives no size adds nothing here; if it cannot be read, load
            // reports it by name. The product is taken in 64 bits because 65536 x 65536 would
            // already overflow an int.
            if (size.isValid())
                pixels += qint64(size.width()) * size.height();
        }
        if (pixels > learnMaxPixels)
            return {Failure, QStringLiteral("the pictures have %1 pixels together; learning reads at most %2 "
                                            "(two pictures of 8192 x 8192, sixteen of 3840 x 2160): give fewer "
                                            "or smaller --avoid pictures")
                                     .arg(pixels)
                                     .arg(learnMaxPixels)};
    }

    // each example picture read once, however many examples it has
    std::vector<LearnPicture> pictures;
    std::vector<LearnExample> examples;
    // Maps a picture's name to its index in pictures. The key is the name as typed, so two
    // spellings of one file are loaded twice.
    QMap<QString, int> read;
    QString error;
    // Returns the new picture's index, or -1 with the reason in error. Pictures are only ever
    // appended, so indexes handed out earlier stay valid.
    auto load = [&](const QString &file, bool avoid) -> int {
        LearnPicture picture;
        picture.name = file;
        picture.avoid = avoid;
        if (!loadPicture(file, &picture.image, &error)) {
            error = QStringLiteral("%1: %2").arg(file, error);
            return -1;
        }
        pictures.push_back(std::move(picture));
        return int(pictures.size()) - 1;
    };
    for (const Wanted &example : wanted) {
        // The default is -1 because 0 is a valid index.
        int index = read.value(example.picture, -1);
        if (index < 0) {
            index = load(example.picture, false);
            if (index < 0)
                return {Failure, error};
            read.insert(example.picture, index);
        }
        // Examples on a.png, b.png and a.png again give the indexes 0, 1 and 0, with two pictures
        // loaded.
        examples.push_back(LearnExample{index, example.x, example.y});
    }
    for (const QString &file : avoidFiles) {
        if (load(file, true) < 0)
            return {Failure, error};
    }

    LearnResult result;
    try {
        result = learnSignature(name, pictures, examples, settings);
    } catch (const std::bad_alloc &) {
        return {Failure, QStringLiteral("Not enough memory to learn from these pictures")};
    }
    // A request the learner itself turns down is a usage error like those above, while finding no
    // signature is a plain failure with exit code 1.
    if (result.outcome == LearnResult::BadRequest)
        return usage(result.message);
    if (result.outcome == LearnResult::NotFound)
        return {Failure, result.message};

    const int testCount = int(result.tests.size());
    // front() needs at least one entry in the store, which holds only once the two outcomes above
    // have been ruled out.
    const int required = result.store.entries().front().requiredHits;
    // With 9 tests of which 7 are required, the line ends in "9 tests, 7 of them needed:"; when
    // all are required, the addition is left out.
    const QString needed = required < testCount ? QStringLiteral(", %1 of them needed").arg(required) : QString();
    std::fprintf(stderr, "vandofinder-scan: learned \"%s\" on a %d x %d object (tolerance %d, margin %d), "
                         "%d %s%s:\n",
                 name.constData(), settings.size, settings.size, settings.tolerance, settings.margin,
                 testCount, testCount == 1 ? "test" : "tests", qPrintable(needed));
    for (const QString &line : learnReport(result))
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    const QString elsewhere = learnElsewhere(result, pictures);
    if (!elsewhere.isEmpty())
        std::fprintf(stderr, "vandofinder-scan: %s\n", qPrintable(elsewhere));
    // The report goes to standard error because standard output may carry the signature file;
    // flushing puts it out before that text.
    std::fflush(stderr);
    // Writing comes last, so a failure in any earlier step leaves an existing output file as it
    // was.
    if (!writeWholeFile(output, signatureFileText(result.store), &error))
        return {Failure, QStringLiteral("%1: %2").arg(output, error)};
    return {Success, QString()};
}
