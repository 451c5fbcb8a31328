// Learning in the window (debug mode): Ctrl+click on a planted object of the shown picture, a name
// in the dialog, then "Find Objects" circles every copy of it in a colour of its own; the set can be
// saved as a signature file; a spot that cannot be learned says why in the status bar.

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

    // a second object of the same name is refused, and the set stays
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
                     + (tests == 1 ? " test" : " tests"));
    QCOMPARE(QByteArray(probe.signatures()[Signatures::signatureCount].name), name.toUtf8());
}

QTEST_MAIN(LearnWindowTest)
#include "tst_learnwindow.moc"
