// Learning in the window (debug mode): Ctrl+click on a planted object of the shown picture, a name
// in the dialog, then "Find Objects" circles every copy of it in a colour of its own; the set can be
// saved as a signature file; a spot that cannot be learned says why in the status bar. After a
// learning the shown picture marks every place the signature finds; a Ctrl+click on a copy it
// missed learns again from both examples, and Ctrl+Z takes the last example back.

#include "learnloop.h"
#include "samplepicture.h"
#include "signaturefile.h"
#include "support/learnobjects.h"
#include "support/pictures.h"
#include "windowprobe.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The picture is 1280 x 960, shown at 640 x 480: a click on pixel (x, y) of the label stands for
// the 2 x 2 pixels from (2x, 2y), and the window takes the one under the middle, (2x + 1, 2y + 1).
const QList<QPoint> places = {{301, 201}, {901, 601}, {1101, 151}};

// Answers the dialogs that the window opens while it is alive: the name dialog with a name, the
// file dialog with a file (or cancels it); keeps a note of which dialogs it saw.
class DialogAnswers : public QObject
{
public:
    DialogAnswers(const QString &name, const QString &saveAs) : name(name), saveAs(saveAs)
    {
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start(20);
    }

    QStringList seen;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            seen << QStringLiteral("name");
            input->setTextValue(name);
            input->accept();
        } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            seen << QStringLiteral("file");
            if (saveAs.isEmpty()) {
                files->reject();
            } else {
                files->selectFile(saveAs);
                QMetaObject::invokeMethod(files, "accept"); // a protected slot
            }
        }
    }

    QString name;
    QString saveAs;
    QTimer timer;
};

// The pixels of the marker's colour in the square around each place, and in the whole picture.
int colouredAround(const QImage &image, const QPoint &place, QRgb colour)
{
    int count = 0;
    for (int y = place.y() - 24; y <= place.y() + 24; ++y) {
        for (int x = place.x() - 24; x <= place.x() + 24; ++x)
            count += image.pixel(x, y) == colour;
    }
    return count;
}

// The pixels of the colour in the square of `half` pixels either side of (x, y).
int colouredNear(const QImage &image, int x, int y, int half, QRgb colour)
{
    int count = 0;
    for (int v = std::max(0, y - half); v <= std::min(image.height() - 1, y + half); ++v) {
        for (int u = std::max(0, x - half); u <= std::min(image.width() - 1, x + half); ++u)
            count += image.pixel(u, v) == colour;
    }
    return count;
}

int coloured(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour;
    }
    return count;
}

} // namespace

class LearnWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ctrlClickLearns();
    void nameIsNotAFormat();
    void savesTheSet();
    void failureInTheStatusBar();
    void notInNormalMode();
    void relearnLoop();

private:
    std::unique_ptr<VandoFinder> openWithPicture(bool debug);
    void ctrlClick(VandoFinderProbe &probe, const QPoint &place);

    std::unique_ptr<QTemporaryDir> workDir;
    QString startDir;
    QImage picture;
};

void LearnWindowTest::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir->path()));

    pictures::Random random(23);
    const learnobjects::Object object = learnobjects::randomObject(5, random);
    picture = Sample::drawBackground(1280, 960);
    learnobjects::plant(picture, object, places[0].x(), places[0].y(), random);
    learnobjects::plant(picture, object, places[1].x(), places[1].y(), random, 8);
    learnobjects::plant(picture, object, places[2].x(), places[2].y(), random);
    QVERIFY(picture.save(QStringLiteral("screen.png")));
}

void LearnWindowTest::cleanup()
{
    QDir::setCurrent(startDir);
    workDir.reset();
}

// The window with the picture loaded as "Load Screen" does, after a "Take Screen" that shows the
// picture label.
std::unique_ptr<VandoFinder> LearnWindowTest::openWithPicture(bool debug)
{
    auto window = std::make_unique<VandoFinder>(debug ? 2 : 1, debug ? debugArgs : normalArgs);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not exposed");
    VandoFinderProbe probe(*window);
    clickAndSettle(probe.ui().takeButton);
    if (debug) {
        clickAndSettle(probe.ui().debugloadButton);
    } else {
        probe.setPicture(picture);
        probe.ui().screenlabel->setPixmap(probe.screenPixmap().scaled(640, 480));
    }
    return window;
}

void LearnWindowTest::ctrlClick(VandoFinderProbe &probe, const QPoint &place)
{
    QLabel *label = probe.ui().screenlabel;
    QVERIFY(label->isVisible());
    QCOMPARE(label->pixmap().size(), QSize(640, 480));
    QCOMPARE(label->size(), QSize(640, 480));
    QTest::mouseClick(label, Qt::LeftButton, Qt::ControlModifier, QPoint(place.x() / 2, place.y() / 2));
    QVERIFY(probe.waitIdle());
}

void LearnWindowTest::ctrlClickLearns()
{
    const auto window = openWithPicture(true);
    VandoFinderProbe probe(*window);
    QCOMPARE(probe.screenImage(), toScanImage(picture));
    DialogAnswers answers(QStringLiteral("Lantern"), QString());
    ctrlClick(probe, places[0]);
    QCOMPARE(answers.seen, (QStringList{"name", "file"}));
    QVERIFY2(window->statusBar()->currentMessage().startsWith("Learned \"Lantern\" at 301 201"),
             qPrintable(window->statusBar()->currentMessage()));
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount + 1);
    const ObjectSignature &learned = probe.signatures()[Signatures::signatureCount];
    QCOMPARE(QByteArray(learned.name), QByteArray("Lantern"));
    for (int k = 0; k < Signatures::signatureCount; ++k)
        QVERIFY(probe.signatures()[k].markColor != learned.markColor);

    clickAndSettle(probe.ui().findButton);
    QCOMPARE(probe.found(), int(places.size()));
    QFile results(QStringLiteral("results.dat"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (const QPoint &place : learnobjects::sorted({places.begin(), places.end()}))
        expected += QStringLiteral("Possible Lantern found at %1 %2\n").arg(place.x()).arg(place.y()).toUtf8();
    QCOMPARE(results.readAll(), expected);

    // a circle of the new colour around every copy, and none elsewhere
    const QImage marked = probe.screenPixmap().toImage();
    const QRgb colour = learned.markColor.rgb();
    int around = 0;
    for (const QPoint &place : places) {
        const int count = colouredAround(marked, place, colour);
        QVERIFY2(count > 200, qPrintable(QStringLiteral("%1 pixels of the colour at %2 %3")
                                                 .arg(count).arg(place.x()).arg(place.y())));
        around += count;
    }
    QCOMPARE(coloured(marked, colour), around);
}

// Saved from the file dialog: the built-in set and the learned signature, readable as a file.
void LearnWindowTest::savesTheSet()
{
    const auto window = openWithPicture(true);
    VandoFinderProbe probe(*window);
    const QString saveAs = workDir->filePath(QStringLiteral("mine.json"));
    DialogAnswers answers(QStringLiteral("Lantern"), saveAs);
    ctrlClick(probe, places[1]);
    QCOMPARE(answers.seen, (QStringList{"name", "file"}));
    SignatureStore store;
    QString error;
    QVERIFY2(readSignatureFile(saveAs, &store, &error), qPrintable(error));
    QCOMPARE(store.size(), Signatures::signatureCount + 1);
    QCOMPARE(store.entries().back().name, QByteArray("Lantern"));
    QCOMPARE(store.entries().back().markColor, probe.signatures()[Signatures::signatureCount].markColor);
    QCOMPARE(store.indexOf("Kessel"), 5);

    // after Find Objects a Ctrl+click learns a new object: a second of the same name is refused, and
    // the set stays
    clickAndSettle(probe.ui().findButton);
    ctrlClick(probe, places[2]);
    QCOMPARE(answers.seen, (QStringList{"name", "file", "name"}));
    QCOMPARE(window->statusBar()->currentMessage(),
             QString("Could not learn \"Lantern\" at 1101 151: a signature called \"Lantern\" is already in use"));
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount + 1);
}

// A spot next to the picture's edge lies outside the margin: the status bar says so, and neither
// the set nor any file changes.
void LearnWindowTest::failureInTheStatusBar()
{
    const auto window = openWithPicture(true);
    VandoFinderProbe probe(*window);
    DialogAnswers answers(QStringLiteral("Edge"), workDir->filePath(QStringLiteral("edge.json")));
    ctrlClick(probe, QPoint(1, 500));
    QCOMPARE(answers.seen, QStringList{"name"});
    QCOMPARE(window->statusBar()->currentMessage(),
             QString("Could not learn \"Edge\" at 1 501: example 1 (the picture 1,501) lies outside the "
                     "picture's margin: x must be from 3 to 1276 and y from 3 to 956"));
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount);
    QVERIFY(!QFileInfo::exists(workDir->filePath(QStringLiteral("edge.json"))));
}

// Without -d a Ctrl+click is an ordinary click on the label: no dialog, nothing learned.
void LearnWindowTest::notInNormalMode()
{
    const auto window = openWithPicture(false);
    VandoFinderProbe probe(*window);
    DialogAnswers answers(QStringLiteral("Lantern"), QString());
    ctrlClick(probe, places[0]);
    QTest::qWait(100);
    QCOMPARE(answers.seen, QStringList());
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount);
}

// A name with place holders of QString::arg and printf goes into the status bar as it is, and the
// count of tests in its plural form.
void LearnWindowTest::nameIsNotAFormat()
{
    const auto window = openWithPicture(true);
    VandoFinderProbe probe(*window);
    const QString name = QStringLiteral("%2 %1 %s");
    DialogAnswers answers(name, QString());
    ctrlClick(probe, places[0]);
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount + 1);
    const int tests = probe.signatures()[Signatures::signatureCount].testCount;
    QCOMPARE(window->statusBar()->currentMessage(),
             "Learned \"" + name + "\" at 301 201 with " + QString::number(tests)
                     + (tests == 1 ? " test" : " tests")
                     + "; it finds 3 places on the picture (the squares); Ctrl+click a copy it missed to add "
                       "it, Ctrl+Z takes back the last example");
    QCOMPARE(QByteArray(probe.signatures()[Signatures::signatureCount].name), name.toUtf8());
}

// The re-learn loop on a picture where one example misses copies: A and B are copies within the
// tolerance, C and D a copy of A with every channel 24 higher, which a signature from A alone must
// not find (on the example's picture it is no copy of it). Learned from A, the squares mark A and
// B; a Ctrl+click on C learns again from A and C (no name asked, the same signature in its
// colour), and the squares mark all four; Ctrl+Z goes back to A's signature and places, a second
// Ctrl+Z to the set without the object. Clicks while it learns do nothing; the marks stay off the
// picture itself.
void LearnWindowTest::relearnLoop()
{
    const QPoint a(301, 201), b(901, 601), c(1101, 151), d(501, 701);
    {
        pictures::Random random(29);
        const learnobjects::Object object = learnobjects::randomObject(5, random);
        QImage scene = Sample::drawBackground(1280, 960);
        learnobjects::plant(scene, object, a.x(), a.y(), random);
        learnobjects::plant(scene, object, b.x(), b.y(), random, 6);
        learnobjects::plant(scene, object, c.x(), c.y(), random, 0, 24);
        learnobjects::plant(scene, object, d.x(), d.y(), random, 0, 24);
        QVERIFY(scene.save(QStringLiteral("screen.png")));
        picture = scene;
    }
    const auto window = openWithPicture(true);
    VandoFinderProbe probe(*window);
    QLabel *label = probe.ui().screenlabel;
    DialogAnswers answers(QStringLiteral("Lantern"), QString());
    const QRgb mark = LearnLoop::markColour;
    // marked on the shown picture (half the size) near the place, or not
    auto marked = [&](const QPoint &place) {
        return colouredNear(label->pixmap().toImage(), place.x() / 2, place.y() / 2, 6, mark) >= 12;
    };
    auto message = [&] { return window->statusBar()->currentMessage(); };

    ctrlClick(probe, a);
    QVERIFY2(message().startsWith("Learned \"Lantern\" at 301 201 with "), qPrintable(message()));
    QVERIFY2(message().contains("it finds 2 places on the picture (the squares); Ctrl+click a copy it missed to "
                                "add it, Ctrl+Z takes back the last example"),
             qPrintable(message()));
    QVERIFY(marked(a) && marked(b));
    QVERIFY(!marked(c) && !marked(d));
    QCOMPARE(coloured(probe.session().markedPicture(), mark), 0);
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount + 1);
    const SignatureStore::Entry first = probe.signatureSet().entries().back();

    // a copy that cannot be an example (outside the margin): the status bar says why, and the
    // signature and its places stay
    ctrlClick(probe, QPoint(1, 500));
    QCOMPARE(message(), QString("Could not learn \"Lantern\" again with the copy at 1 501: example 2 (the picture "
                                "1,501) lies outside the picture's margin: x must be from 3 to 1276 and y from 3 "
                                "to 956; it keeps its 1 example"));
    QVERIFY(marked(a) && marked(b));
    QCOMPARE(probe.signatureSet().entries().back().tests.size(), first.tests.size());

    // the copy it missed; clicks meanwhile do nothing
    QTest::mouseClick(label, Qt::LeftButton, Qt::ControlModifier, QPoint(c.x() / 2, c.y() / 2));
    QVERIFY(probe.busy());
    QVERIFY(message().startsWith("Learning \"Lantern\" again with the copy at 1101 151, from 2 examples"));
    QTest::mouseClick(label, Qt::LeftButton, Qt::ControlModifier, QPoint(d.x() / 2, d.y() / 2));
    label->setFocus();
    QTest::keyClick(label, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(probe.waitIdle());
    QCOMPARE(answers.seen, (QStringList{"name", "file", "file"}));
    QVERIFY2(message().startsWith("Learned \"Lantern\" again with the copy at 1101 151, from 2 examples with "),
             qPrintable(message()));
    QVERIFY2(message().contains("it finds 4 places"), qPrintable(message()));
    for (const QPoint &place : {a, b, c, d})
        QVERIFY2(marked(place), qPrintable(QStringLiteral("no square at %1 %2").arg(place.x()).arg(place.y())));
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount + 1);
    const SignatureStore::Entry second = probe.signatureSet().entries().back();
    QCOMPARE(second.name, QByteArray("Lantern"));
    QCOMPARE(second.markColor, first.markColor);
    QCOMPARE(learnobjects::hitsOf(picture, probe.signatureSet()).size(), size_t(4));

    // taken back: the first signature and its places again
    label->setFocus();
    QTest::keyClick(label, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(message().startsWith("Took back the example at 1101 151: \"Lantern\" is learned from 1 example again "
                                  "with "),
             qPrintable(message()));
    QVERIFY2(message().contains("it finds 2 places"), qPrintable(message()));
    QVERIFY(marked(a) && marked(b));
    QVERIFY(!marked(c) && !marked(d));
    const SignatureStore::Entry back = probe.signatureSet().entries().back();
    QCOMPARE(back.name, first.name);
    QCOMPARE(back.requiredHits, first.requiredHits);
    QCOMPARE(back.markColor, first.markColor);
    QCOMPARE(back.tests.size(), first.tests.size());
    for (size_t k = 0; k < first.tests.size(); ++k)
        QVERIFY(std::memcmp(&back.tests[k], &first.tests[k], sizeof(PixelTest)) == 0);

    // the first example taken back too: the object is not learned, and the next Ctrl+click asks for
    // a name again
    QTest::keyClick(label, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(message(), QString("Took back the example at 301 201: \"Lantern\" is not learned any more"));
    QCOMPARE(probe.signatureCount(), Signatures::signatureCount);
    QCOMPARE(coloured(label->pixmap().toImage(), mark), 0);
    ctrlClick(probe, c);
    QCOMPARE(answers.seen, (QStringList{"name", "file", "file", "name", "file"}));
    QVERIFY2(message().startsWith("Learned \"Lantern\" at 1101 151 with "), qPrintable(message()));
    QVERIFY(marked(c) && marked(d) && !marked(a));

    // Find Objects circles the result and the squares go
    clickAndSettle(probe.ui().findButton);
    QCOMPARE(probe.found(), 2);
    QCOMPARE(coloured(label->pixmap().toImage(), mark), 0);
}

QTEST_MAIN(LearnWindowTest)
#include "tst_learnwindow.moc"
