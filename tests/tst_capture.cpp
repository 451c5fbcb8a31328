// "Take Screen", "Find Objects", "Save Screen" and "Load Screen" in the window, clicked with the
// mouse, on the offscreen platform. The screen shows a known picture: a frameless window that
// covers it, which the offscreen grab composes like any other window. The tool's window stands
// beside the screen, so that it does not hide part of that picture.

#include "support/files.h"
#include "windowprobe.h"

#include "hitmarker.h"
#include "objectscan.h"
#include "resultsfile.h"
#include "samplepicture.h"
#include "signaturefile.h"
#include "thumbnail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

struct Plant
{
    int x;
    int y;
    int signature;
};

// Kept in scan order. "Scarecrow" at x = 3 has its circle cut by the left edge.
const Plant screenPlants[] = {
    {3, 300, 0},   // Scarecrow, red, solid
    {200, 150, 8}, // Kuerbis, gold, solid
    {400, 400, 1}, // Foodcart, red, dotted
    {600, 100, 2}, // Herbs
};

QImage plantedPicture(QSize size, const Plant *plants, int count, HitList *planted = nullptr)
{
    QImage picture = Sample::drawBackground(size.width(), size.height());
    for (int i = 0; i < count; ++i) {
        Sample::plantSignature(picture, plants[i].x, plants[i].y,
                               Signatures::table[plants[i].signature]);
        if (planted)
            planted->push_back({plants[i].x, plants[i].y, plants[i].signature});
    }
    return picture;
}

QImage asImage(const QPixmap &pixmap)
{
    return toScanImage(pixmap.toImage());
}

// The top of the circle around a hit, on its outline (a dotted circle may have a gap there).
QRgb circleTop(const QPixmap &pixmap, const ScanHit &hit)
{
    return pixmap.toImage().pixel(hit.x, hit.y - markerDiameter / 2);
}

// What the label must show: the thumbnail of the picture as it is now, made anew.
QImage freshThumbnail(const QPixmap &pixmap)
{
    Thumbnail thumbnail;
    thumbnail.make(pixmap.toImage(), QSize(640, 480), 1);
    return thumbnail.image();
}

// The picture on the screen.
class Scene
{
public:
    Scene()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        size = screen->geometry().size() * screen->devicePixelRatio();
        picture = plantedPicture(size, screenPlants, int(std::size(screenPlants)), &planted);
        label.setWindowFlags(Qt::FramelessWindowHint);
        label.setPixmap(QPixmap::fromImage(picture));
        label.setGeometry(screen->geometry());
        label.show();
    }

    QSize size;
    QImage picture;
    HitList planted;
    QLabel label;
};

} // namespace

class CaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void takeScreen();
    void secondCaptureReusesTheBuffer();
    void findObjects_data();
    void findObjects();
    void repeatedScans();
    void labelShowsTheCircles();
    void saveWritesNoCircles();
    void saveBeforeCapture();
    void loadFailure_data();
    void loadFailure();
    void loadAnotherSize_data();
    void loadAnotherSize();
    void smallestPictures_data();
    void smallestPictures();
    void resultsFileUnwritable();
    void signatureFile();

private:
    std::unique_ptr<VandoFinder> openWindow(bool debug);
    std::unique_ptr<VandoFinder> openWindow(int argc, char *argv[]);
    void click(QWidget *widget) { clickAndSettle(widget); }

    std::unique_ptr<Scene> scene;
    std::unique_ptr<QTemporaryDir> workDir;
    QString startDir;
};

void CaptureTest::initTestCase()
{
    scene = std::make_unique<Scene>();
    QVERIFY(QTest::qWaitForWindowExposed(&scene->label));
    QVERIFY2(scene->size.width() >= 640 && scene->size.height() >= 480,
             "the offscreen screen is too small for the scene");
    startDir = QDir::currentPath();
}

// Each test in a directory of its own: the window writes results.dat and screen.png where it runs.
void CaptureTest::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    QVERIFY(QDir::setCurrent(workDir->path()));
}

void CaptureTest::cleanup()
{
    QDir::setCurrent(startDir);
    workDir.reset();
}

std::unique_ptr<VandoFinder> CaptureTest::openWindow(bool debug)
{
    return openWindow(debug ? 2 : 1, debug ? debugArgs : normalArgs);
}

std::unique_ptr<VandoFinder> CaptureTest::openWindow(int argc, char *argv[])
{
    auto window = std::make_unique<VandoFinder>(argc, argv);
    window->move(QGuiApplication::primaryScreen()->geometry().topRight() + QPoint(100, 0));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not exposed");
    return window;
}

void CaptureTest::takeScreen()
{
    const auto window = openWindow(false);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);

    QCOMPARE(probe.screenImage(), scene->picture);
    QCOMPARE(asImage(probe.screenPixmap()), scene->picture);
    QCOMPARE(probe.bufferWidth(), scene->size.width());
    QCOMPARE(probe.bufferHeight(), scene->size.height());
    const ChannelBuffer &channels = probe.channels();
    QCOMPARE(QSize(channels.width(), channels.height()), scene->size);
    const qint32 *values = channels.data();
    QVERIFY(std::all_of(values, values + qsizetype(channels.width()) * channels.height() * 3,
                        [](qint32 value) { return value == 0; }));

    QCOMPARE(window->size(), QSize(660, 560));
    QVERIFY(probe.ui().findButton->isVisible());
    QVERIFY(probe.ui().screenlabel->isVisible());
    QCOMPARE(probe.ui().screenlabel->pixmap().size(),
             scene->size.scaled(640, 480, Qt::KeepAspectRatio));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

// A second capture of the same screen keeps the buffer and the values of the last scan in it, while
// the new picture carries none of that scan's circles.
void CaptureTest::secondCaptureReusesTheBuffer()
{
    const auto window = openWindow(false);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().findButton);
    const qint32 *cells = probe.channels().data();
    const ScanHit hit = scene->planted.front();
    QCOMPARE(probe.channels()[hit.x][hit.y][0], qRed(scene->picture.pixel(hit.x, hit.y)));
    QVERIFY(asImage(probe.screenPixmap()) != scene->picture);

    click(probe.ui().resizeButton);
    QCOMPARE(window->size(), QSize(100, 50));
    click(probe.ui().takeButton);
    QCOMPARE(probe.channels().data(), cells);
    QCOMPARE(probe.channels()[hit.x][hit.y][0], qRed(scene->picture.pixel(hit.x, hit.y)));
    QCOMPARE(asImage(probe.screenPixmap()), scene->picture);
    QCOMPARE(window->size(), QSize(660, 560));
    QVERIFY(probe.ui().findButton->isVisible());
}

void CaptureTest::findObjects_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("normal") << false;
    QTest::newRow("debug") << true;
}

void CaptureTest::findObjects()
{
    QFETCH(bool, debug);
    const auto window = openWindow(debug);
    VandoFinderProbe probe(*window);
    probe.ui().timelabel->setText("untouched");
    click(probe.ui().takeButton);
    click(probe.ui().findButton);

    // The library's scan of the same picture, which is the picture on the screen.
    ChannelBuffer channels;
    fitChannelBuffer(channels, probe.screenImage().width(), probe.screenImage().height());
    const HitList hitList = scanPicture(probe.screenImage(), channels);
    QVERIFY(hitList == scene->planted);
    QCOMPARE(readFile("results.dat"), resultsText(hitList, Signatures::table));
    QVERIFY(readFile("results.dat").startsWith("Possible Scarecrow found at 3 300\n"));

    QCOMPARE(probe.found(), int(hitList.size()));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(hitList.size()));
    if (debug) {
        bool isNumber = false;
        QVERIFY(probe.ui().timelabel->text().toInt(&isNumber) >= 0);
        QVERIFY(isNumber);
    } else {
        QCOMPARE(probe.ui().timelabel->text(), QString("untouched"));
    }

    // Circles on the pixmap at full resolution, in each signature's colour; the image stays clean.
    for (const ScanHit &hit : hitList) {
        const QColor color = Signatures::table[hit.signature].markColor;
        if (Signatures::table[hit.signature].markStyle == Qt::SolidLine)
            QCOMPARE(QColor(circleTop(probe.screenPixmap(), hit)), color);
    }
    QCOMPARE(probe.screenImage(), scene->picture);
    QCOMPARE(probe.ui().screenlabel->pixmap().size(),
             scene->size.scaled(640, 480, Qt::KeepAspectRatio));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

// Each scan writes the same file and count again and paints onto the picture that the earlier scans
// painted on.
void CaptureTest::repeatedScans()
{
    const auto window = openWindow(false);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().findButton);
    const QByteArray first = readFile("results.dat");
    const QImage firstMarked = asImage(probe.screenPixmap());
    // stands for a marker no later scan would draw
    probe.paintMarked([](QPainter &painter) { painter.fillRect(700, 700, 4, 4, Qt::blue); });

    click(probe.ui().findButton);
    QCOMPARE(readFile("results.dat"), first);
    QCOMPARE(probe.ui().countlabel->text(), QString::number(scene->planted.size()));
    const QImage secondMarked = asImage(probe.screenPixmap());
    QCOMPARE(QColor(secondMarked.pixel(701, 701)), QColor(Qt::blue));
    QCOMPARE(secondMarked.copy(0, 0, 640, 480), firstMarked.copy(0, 0, 640, 480));
    QCOMPARE(probe.screenImage(), scene->picture);
}

// The label's thumbnail, after a capture and after each scan (only what the circles touched is
// scaled again), has the pixels of the thumbnail of the picture made anew; a new capture shows the
// picture without circles.
void CaptureTest::labelShowsTheCircles()
{
    const auto window = openWindow(false);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    const QImage unmarked = probe.ui().screenlabel->pixmap().toImage();
    QCOMPARE(unmarked, freshThumbnail(QPixmap::fromImage(scene->picture)));
    for (int scan = 0; scan < 3; ++scan) {
        if (scan == 2) {
            // Part of one circle painted over, below its first rows: the next scan draws the circle
            // anew there, and the label shows it.
            const ScanHit &hit = scene->planted.front();
            probe.paintMarked([&hit](QPainter &painter) { painter.fillRect(hit.x - 4, hit.y + 16, 8, 8, Qt::black); });
        }
        click(probe.ui().findButton);
        const QImage shown = probe.ui().screenlabel->pixmap().toImage();
        QVERIFY(shown != unmarked);
        QCOMPARE(shown, freshThumbnail(probe.screenPixmap()));
    }
    click(probe.ui().takeButton);
    QCOMPARE(probe.ui().screenlabel->pixmap().toImage(), unmarked);
}

void CaptureTest::saveWritesNoCircles()
{
    const auto window = openWindow(true);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().findButton);
    click(probe.ui().debugsaveButton);
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(toScanImage(QImage("screen.png")), scene->picture);

    click(probe.ui().findButton); // more circles, then the stored picture replaces them all
    click(probe.ui().debugloadButton);
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(probe.screenImage(), scene->picture);
    QCOMPARE(asImage(probe.screenPixmap()), scene->picture);
}

void CaptureTest::saveBeforeCapture()
{
    const auto window = openWindow(true);
    VandoFinderProbe probe(*window);
    click(probe.ui().debugsaveButton);
    QVERIFY(!QFile::exists("screen.png"));
    QVERIFY(!window->statusBar()->currentMessage().isEmpty());
}

void CaptureTest::loadFailure_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("this is not a PNG file\n");
    QTest::newRow("truncated PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

void CaptureTest::loadFailure()
{
    QFETCH(QByteArray, content);
    if (!content.isNull()) {
        QFile file("screen.png");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const auto window = openWindow(true);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().findButton);
    const QImage marked = asImage(probe.screenPixmap());

    click(probe.ui().debugloadButton);
    QCOMPARE(probe.screenImage(), scene->picture);
    QCOMPARE(asImage(probe.screenPixmap()), marked);
    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.startsWith("Could not load screen.png: ") && message.size() > 27,
             qPrintable(message));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(scene->planted.size()));

    // A good file afterwards loads and clears the message.
    QVERIFY(scene->picture.save("screen.png"));
    click(probe.ui().debugloadButton);
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(asImage(probe.screenPixmap()), scene->picture);
}

// A stored picture of another size than the capture: the buffer follows it and the scan covers all
// of it, up to the last position in each direction.
void CaptureTest::loadAnotherSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(640, 360);
    QTest::newRow("1280 x 1024") << QSize(1280, 1024) << QSize(600, 480);
    QTest::newRow("300 x 200") << QSize(300, 200) << QSize(300, 200).scaled(640, 480, Qt::KeepAspectRatio);
}

void CaptureTest::loadAnotherSize()
{
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    const int lastX = size.width() - 4;
    const int lastY = size.height() - 4;
    const Plant plants[] = {
        {3, 3, 2},         // Herbs: test 2 reads (1, 2)
        {lastX / 2, lastY / 2, 9},
        {lastX, lastY, 7}, // Bronzekessel: test 4 reads (width - 2, height - 1)
    };
    HitList planted;
    const QImage picture = plantedPicture(size, plants, 3, &planted);
    QVERIFY(picture.save("screen.png"));

    const auto window = openWindow(true);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().debugloadButton);
    QCOMPARE(probe.ui().screenlabel->pixmap().size(), shown);
    click(probe.ui().findButton);

    QCOMPARE(probe.bufferWidth(), size.width());
    QCOMPARE(probe.bufferHeight(), size.height());
    QCOMPARE(readFile("results.dat"), resultsText(planted, Signatures::table));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(planted.size()));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

// A 7 x 7 picture has one position to examine, a 6 pixels wide or high one none: an empty file and
// the count 0.
void CaptureTest::smallestPictures_data()
{
    // Every pixel of the planted signature lies inside the picture; only the margin can lose it.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("signature");
    QTest::addColumn<QByteArray>("results");
    QTest::newRow("7 x 7") << QSize(7, 7) << 7 << QByteArray("Possible Bronzekessel found at 3 3\n");
    QTest::newRow("6 x 7") << QSize(6, 7) << 7 << QByteArray(""); // Bronzekessel: up to (5, 6)
    QTest::newRow("7 x 6") << QSize(7, 6) << 10 << QByteArray(""); // Gingerbread: up to (5, 3)
}

void CaptureTest::smallestPictures()
{
    QFETCH(QSize, size);
    QFETCH(int, signature);
    QFETCH(QByteArray, results);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::black);
    Sample::plantSignature(picture, 3, 3, Signatures::table[signature]);
    QVERIFY(picture.save("screen.png"));

    const auto window = openWindow(true);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().findButton); // results.dat for the capture
    click(probe.ui().debugloadButton);
    click(probe.ui().findButton);
    QCOMPARE(readFile("results.dat"), results);
    QCOMPARE(probe.ui().countlabel->text(), QString::number(results.count('\n')));
    QCOMPARE(probe.bufferWidth(), size.width());
}

// The file cannot be written: the scan still marks and counts, and the status bar says why.
void CaptureTest::resultsFileUnwritable()
{
    QVERIFY(QDir().mkdir("results.dat"));
    const auto window = openWindow(false);
    VandoFinderProbe probe(*window);
    click(probe.ui().takeButton);
    click(probe.ui().findButton);

    QCOMPARE(probe.ui().countlabel->text(), QString::number(scene->planted.size()));
    const ScanHit &hit = scene->planted.front();
    QCOMPARE(QColor(circleTop(probe.screenPixmap(), hit)), Signatures::table[hit.signature].markColor);
    const QString message = window->statusBar()->currentMessage();
    const QString prefix = "Could not write results.dat: ";
    QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));
    QVERIFY(QFileInfo("results.dat").isDir());
}

// Started with a signature file, the window finds that file's objects, and only those, with the
// file's names, margin, colours and styles: three of the screen's objects renamed and recoloured,
// in another order, with a margin of 5 that leaves out "Scarecrow" at x = 3.
void CaptureTest::signatureFile()
{
    SignatureStore store;
    store.setScanMargin(5);
    const auto renamed = [](int signature, const char *name, QColor color, Qt::PenStyle style) {
        SignatureStore::Entry entry = SignatureStore::builtIn().entries()[size_t(signature)];
        entry.name = name;
        entry.markColor = color;
        entry.markStyle = style;
        return entry;
    };
    store.add(renamed(2, "Weeds", QColor(0, 0, 255), Qt::SolidLine));
    store.add(renamed(8, "Pumpkin", QColor(0, 192, 0), Qt::DashLine));
    store.add(renamed(0, "Strawman", QColor(255, 0, 255), Qt::SolidLine));
    QFile file("mine.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(signatureFileText(store));
    file.close();

    QByteArray fileName = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    char program[] = "vandofinder";
    char option[] = "--signatures";
    char *args[] = {program, windowDebugFlag, option, fileName.data(), nullptr};
    const auto window = openWindow(4, args);
    VandoFinderProbe probe(*window);
    QVERIFY(window->signatureError().isEmpty());
    QVERIFY(probe.debugMode());
    QCOMPARE(probe.signatureCount(), 3);
    QCOMPARE(probe.scanMargin(), 5);
    click(probe.ui().takeButton);
    click(probe.ui().findButton);

    QCOMPARE(readFile("results.dat"),
             QByteArray("Possible Pumpkin found at 200 150\nPossible Weeds found at 600 100\n"));
    QCOMPARE(probe.ui().countlabel->text(), QString("2"));
    const ScanHit pumpkin{200, 150, 1};
    const ScanHit weeds{600, 100, 0};
    QCOMPARE(QColor(circleTop(probe.screenPixmap(), weeds)), QColor(0, 0, 255));
    // The dashed circle: the file's colour, with gaps where the solid one has none.
    const QImage marked = probe.screenPixmap().toImage();
    const auto pixelsOf = [&](const ScanHit &hit, QColor color) {
        int count = 0;
        for (int y = hit.y - 24; y <= hit.y + 24; ++y)
            for (int x = hit.x - 24; x <= hit.x + 24; ++x)
                count += marked.valid(x, y) && QColor(marked.pixel(x, y)) == color ? 1 : 0;
        return count;
    };
    const int solid = pixelsOf(weeds, QColor(0, 0, 255));
    const int dashed = pixelsOf(pumpkin, QColor(0, 192, 0));
    QVERIFY2(dashed > solid / 3 && dashed < solid * 9 / 10,
             qPrintable(QStringLiteral("%1 pixels of the dashed circle, %2 of the solid one").arg(dashed).arg(solid)));
    QVERIFY(pixelsOf({3, 300, 0}, QColor(255, 0, 255)) == 0);
    QVERIFY(pixelsOf({400, 400, 0}, QColor(255, 0, 0)) == 0); // "Foodcart" is not in the file
}

QTEST_MAIN(CaptureTest)
#include "tst_capture.moc"
