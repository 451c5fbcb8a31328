#ifndef VANDOFINDER_SIGNATURELEARNER_H
#define VANDOFINDER_SIGNATURELEARNER_H

#include "objectsignature.h"
#include "signaturename.h"
#include "signaturestore.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <vector>

// Learning a signature from examples: point at an object on one or more pictures, get a signature
// that finds it there, finds nothing else on those pictures nor on the pictures to avoid, and still
// finds copies whose colours differ by up to the tolerance.
//
// The learned signature (size S, tolerance T, margin M) keeps these rules on the given pictures:
// 1. every example is found: on its picture there is a hit exactly at its position;
// 2. nothing else is found: no hit at all on an avoid picture, and on an example picture every hit
//    lies within 2 pixels (in x and in y) of one of its examples or is a copy of the object: a
//    position whose S x S pixels equal those of an example within T in every channel;
// 3. every test admits at least the examples' values at its offset +/- T in every channel, and as
//    much more as rule 2 still allows;
// 4. every test lies on the S x S object centred on the example; at most the given number of tests,
//    all of them needed (requiredHits is their number), the first one the most selective.
// Rules 1 to 3 are checked by the scan itself (scanPicture) with the learned set before it is
// handed out.

// One picture to learn from: an example picture, or one on which the object must not be found.
struct LearnPicture
{
    QImage image;
    QString name; // how messages name it, e.g. its file name
    bool avoid = false;
};

// One example: the object's centre on pictures[picture].
struct LearnExample
{
    int picture = 0;
    int x = 0;
    int y = 0;
};

struct LearnSettings
{
    // For objects of zoomed game art (about 15 to 40 pixels across): tests on 15 x 15 pixels, up to
    // 16 of them, margin 7, copies searched for by the 13 x 13 around the centre, tolerance 12 from
    // one example (what learnbench's real-art figures use).
    static LearnSettings forGameArt()
    {
        LearnSettings settings;
        settings.size = 15;
        settings.maxTests = 16;
        settings.margin = 7;
        settings.copySize = 13;
        settings.singleExampleTolerance = 12;
        return settings;
    }

    static constexpr int maxTolerance = 64;
    static constexpr int maxMargin = SignatureLimits::maxScanMargin;
    static constexpr int maxTestLimit = SignatureLimits::maxTests;
    static constexpr int maxNameLength = SignatureLimits::maxNameCharacters;

    int size = 5;      // the tests lie on size x size pixels, size odd, from 1 to 2 * margin + 1
    int tolerance = 8; // 0 to maxTolerance
    int maxTests = 8;  // 1 to maxTestLimit
    int margin = 3;    // the set's scan margin, 0 to maxMargin
    // The tolerance where there is only one example: its copy resampled over the phase shows less of
    // how copies at other phases look (a zoom's smoothing sharper or softer there) than several
    // examples do. -1: the tolerance above; else 0 to maxTolerance.
    int singleExampleTolerance = -1;
    // The copies of the object on the example pictures are searched for by the copySize x copySize
    // pixels around the centre (at most size; 0 or less: size): the pixels at the border of a
    // larger window tell look-alikes apart as tests, but are mostly background or edges, which
    // hide copies from the search.
    int copySize = 0;
    // The examples are the only copies on their pictures: every other hit there is a false hit
    // (apart from those within 2 pixels of an example and exact copies, within the tolerance).
    bool onlyExamples = false;
};

// A position on one of the pictures.
struct LearnPosition
{
    int picture = 0;
    int x = 0;
    int y = 0;
};

struct LearnedTest
{
    PixelTest test;
    qint64 admitted = 0; // positions of the given pictures that this test alone admits
};

struct LearnResult
{
    enum Outcome {
        Learned,    // store holds the signature
        NotFound,   // no signature within the limits keeps the rules; message says why
        BadRequest, // the settings, the name or an example are wrong; message says which
    };

    Outcome outcome = BadRequest;
    SignatureStore store;            // on success: one signature, with the settings' margin
    std::vector<LearnedTest> tests;  // the tests chosen; when not found, those of the best attempt
    qint64 positions = 0;            // the positions of the given pictures inside the margin
    qint64 falseHits = 0;            // when not found: the best attempt's hits that break rule 2
    std::vector<LearnPosition> firstFalseHits; // the first few of them, in scan order
    // Where the learned signature (or the best attempt) finds something on the example pictures, in
    // scan order: the examples and the other copies (at most maxFound places are kept).
    static constexpr int maxFound = 100000;
    std::vector<LearnPosition> found;
    qint64 otherPlaces = 0;          // the hits on the example pictures farther than the size from every example
    std::vector<LearnPosition> firstOtherPlaces; // the first few of them, in scan order
    QString message;                 // the reason, when not learned
};

// What is wrong with the name or the settings (for a person), or an empty text when nothing is.
QString learnRequestProblem(const QByteArray &name, const LearnSettings &settings);

// Learns one signature called name (UTF-8, 1 to 64 characters, no control characters) from the
// examples. A picture that is not in scan form is converted first (see toScanImage).
LearnResult learnSignature(const QByteArray &name, const std::vector<LearnPicture> &pictures,
                           const std::vector<LearnExample> &examples,
                           const LearnSettings &settings = LearnSettings());

// What was chosen, one line a test, for a person: offsets, ranges as the signature file writes
// them and how many positions each test alone admits.
QStringList learnReport(const LearnResult &result);

// Where else the learned signature finds something on the example pictures, for a person: "also
// finds 22 other places on the example pictures, the first at shot.png 420,300", or an empty text.
QString learnElsewhere(const LearnResult &result, const std::vector<LearnPicture> &pictures);

// A marker colour that no signature of the set uses yet.
QColor unusedMarkColor(const SignatureStore &set);

// Learning in steps, as the window does it: examples are added and taken back one at a time on one
// picture (and any pictures to avoid), and each learn() starts afresh from all of them. learn() is
// const and touches nothing else, so a copy of the session may learn on a worker thread while the
// window keeps its own.
class LearnSession
{
public:
    explicit LearnSession(const QImage &picture, const QString &name = QString(),
                          const LearnSettings &settings = LearnSettings());

    void addAvoidPicture(const QImage &picture, const QString &name = QString());
    // Adds an example at (x, y) of the picture and returns its index.
    int addExample(int x, int y);
    // Takes back an example, by its index, or the one nearest (x, y) within `within` pixels (in x
    // and y); false when there is none.
    bool removeExample(int index);
    bool removeExampleNear(int x, int y, int within);
    const std::vector<LearnExample> &examples() const { return exampleList; }
    const LearnSettings &settings() const { return learnSettings; }
    void setSettings(const LearnSettings &settings) { learnSettings = settings; }

    // Learns from every example so far; the result's `found` lists every place that the new
    // signature finds on the picture (the examples among them), to be shown.
    LearnResult learn(const QByteArray &name) const;

private:
    std::vector<LearnPicture> pictures; // the picture first, then those to avoid
    std::vector<LearnExample> exampleList;
    LearnSettings learnSettings;
};

// Adds the learned signature to the set in use, in a colour of its own; refuses a name that the set
// already has (and then leaves the set as it was).
bool addLearnedSignature(SignatureStore *set, const SignatureStore &learned, QString *error);

// The learned signature learned again (from more examples, or fewer): it takes the place of the
// set's signature of the same name, in that one's colour and style; without one of that name it is
// added as addLearnedSignature adds it. Refuses a set beyond the limits (and then leaves it as it was).
bool replaceLearnedSignature(SignatureStore *set, const SignatureStore &learned, QString *error);

// The places of a learning result's hits on one picture: hits within `within` pixels (in x and y)
// of a place found before them in scan order belong to it (the object found at neighbouring
// positions is one place). In scan order.
std::vector<QPoint> learnedPlaces(const LearnResult &result, int picture, int within);

#endif
