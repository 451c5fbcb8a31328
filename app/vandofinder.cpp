#include "vandofinder.h"

#include "form/finderform.h"

#include "desktopcapture.h"
#include "desktopmarkers.h"
#include "hitmarker.h"
#include "outputfile.h"
#include "picturefile.h"
#include "resultsfile.h"
#include "scanengine.h"
#include "signaturefile.h"
#include "signaturelearner.h"
#include "thumbnail.h"
#include "translate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const Qt::WindowFlags normalFlags =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

const char resultsFileName[] = "results.dat";
const char screenFileName[] = "screen.png";

// The files of every "--signatures FILE" (or "--signatures=FILE") among the arguments; false when
// the option has no file name.
bool signatureFileArguments(int argc, char *argv[], QStringList *files)
{
    const char option[] = "--signatures";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            if (i + 1 >= argc)
                return false;
            files->append(QString::fromLocal8Bit(argv[++i]));
        } else if (std::strncmp(argv[i], option, sizeof option - 1) == 0 && argv[i][sizeof option - 1] == '=') {
            files->append(QString::fromLocal8Bit(argv[i] + sizeof option));
        }
    }
    return true;
}


} // namespace

VandoFinder::VandoFinder(int argc, char *argv[], QWidget *parent)
    : QMainWindow(parent), desktopMarkers(std::make_unique<DesktopMarkers>()), ui(new FinderForm),
      thumbnail(std::make_unique<Thumbnail>())
{
    setWindowFlags(normalFlags);
    ui->setUp(this);
    setWindowTitle(QStringLiteral("VANDO Finder build 13-11-23"));

    debugMode = argc > 1 && std::strcmp(argv[1], "-d") == 0;
    if (debugMode) {
        ui->notelabel->hide();
        ui->debugloadButton->show();
        ui->debugsaveButton->show();
    } else {
        ui->notelabel->show();
        ui->debugloadButton->hide();
        ui->debugsaveButton->hide();
        ui->fixlabel2->hide();
        ui->timelabel->hide();
    }

    if (debugMode)
        ui->screenlabel->installEventFilter(this); // Ctrl+click learns a signature
    ui->screenlabel->setText(QString());
    ui->screenlabel->hide();
    ui->findButton->hide();
    resize(100, 50);
    bufferWidth = 0;
    bufferHeight = 0;
    scanThread.setMaxThreadCount(1);
    scanThread.setExpiryTimeout(-1); // one thread for every scan: it keeps the scan's tables
    QStringList signatureFiles;
    if (!signatureFileArguments(argc, argv, &signatureFiles))
        signatureFileError = tr("--signatures takes a file name");
    else if (!signatureFiles.isEmpty())
        readSignatureFiles(signatureFiles, &signatureSet, &signatureFileError);
    initSignatures();

    const QString engineError = ScanEngines::settingError();
    if (!engineError.isEmpty())
        reportFailure(tr("%1; scanning with auto").arg(engineError));
}

VandoFinder::~VandoFinder()
{
    delete ui; // the record only: the widgets go with the window
}

bool VandoFinder::start()
{
    if (!signatureFileError.isEmpty()) {
        std::fprintf(stderr, "vandofinder: %s\n", qPrintable(signatureFileError));
        return false;
    }
    show();
    return true;
}

void VandoFinder::initSignatures()
{
    // The built-in table, or the views of the files' set, whose names and tests live in
    // signatureSet, which stays as it is from here on.
    const SignatureSet set = signatureSet.isEmpty() ? SignatureSet() : signatureSet.set();
    scanMargin = set.scanMargin;
    signatureCount = set.signatureCount;
    signatures.reset(new ObjectSignature[size_t(signatureCount)]);
    std::copy(set.signatures, set.signatures + signatureCount, signatures.get());
}

void VandoFinder::on_ontopcheckbox_clicked()
{
    if (ui->ontopcheckbox->isChecked())
        setWindowFlags(Qt::WindowStaysOnTopHint);
    else
        setWindowFlags(normalFlags);
    show(); // new flags hide the window
}

void VandoFinder::on_onscreencheckbox_clicked()
{
    if (!ui->onscreencheckbox->isChecked())
        desktopMarkers->hide();
}

void VandoFinder::closeEvent(QCloseEvent *event)
{
    desktopMarkers->hide();
    QMainWindow::closeEvent(event);
}

void VandoFinder::on_resizeButton_clicked()
{
    desktopMarkers->hide();
    resize(100, 50);
    ui->findButton->hide();
}

void VandoFinder::on_takeButton_clicked()
{
    statusBar()->clearMessage();
    desktopMarkers->hideAndWait(); // never in the capture
    resize(100, 50);
    QString error;
    // The last capture goes first: a grab through shared memory then reuses its memory.
    screenPixmap = QPixmap();
    screenImage = QImage();
    screenPixmap = grabDesktop(&error);
    pictureIsCapture = !screenPixmap.isNull();
    screenImage = toScanImage(screenPixmap.toImage());
    fitBuffer();
    showPicture(true);
    ui->screenlabel->show();
    resize(660, 560);
    ui->findButton->show();
    if (screenPixmap.isNull())
        reportFailure(tr("Could not capture the screen: %1").arg(error));
}

void VandoFinder::on_findButton_clicked()
{
    scanTimer.start();
    found = 0;
    const QString size = tr("%1 x %2 pixels").arg(screenImage.width()).arg(screenImage.height());
    // The scan and the writing of results.dat run beside the window, which keeps repainting and
    // says what it is doing meanwhile; clicks take effect once the scan is over. results.dat is
    // written while the circles are drawn, and not touched before its whole text is ready.
    statusBar()->showMessage(tr("Finding objects in the picture of %1...").arg(size));
    HitList hitList;
    bool outOfMemory = false;
    startBeside([&] {
        try {
            fitBuffer(); // a loaded picture may have another size than the last capture
            hitList = scanPicture(screenImage, channels,
                                  SignatureSet{signatures.get(), signatureCount, scanMargin});
        } catch (const std::bad_alloc &) {
            bufferWidth = channels.width();
            bufferHeight = channels.height();
            hitList = HitList();
            outOfMemory = true;
        }
    });
    // Meanwhile the circles' picture becomes the pixmap's own: after a capture it shares its pixels
    // with screenImage, which the scan reads and which stays without circles.
    const bool painting = !screenPixmap.isNull() && painter.begin(&screenPixmap);
    finishBeside();
    if (outOfMemory) {
        if (painting)
            painter.end();
        showPicture(false);
        reportFailure(tr("Not enough memory for the scan of a picture of %1; the picture stays, "
                         "results.dat is as it was").arg(size));
        return;
    }
    bool written = false;
    QString fileError;
    startBeside([&] {
        try {
            written = writeResultsFile(QString::fromLatin1(resultsFileName), hitList,
                                       signatures.get(), &fileError);
        } catch (const std::bad_alloc &) {
            fileError = tr("Not enough memory for its text");
        }
    });

    // Over the desktop too: the circles drawn once into a layer of the picture's size, which then
    // goes onto the picture with the same pixels as drawing each circle on it.
    desktopMarkers->hide();
    const bool overDesktop =
            ui->onscreencheckbox->isChecked() && pictureIsCapture && !screenPixmap.isNull();
    QImage markerLayer;
    if (overDesktop) {
        markerLayer = DesktopMarkers::markerLayer(screenPixmap.size(), hitList, signatures.get());
        desktopMarkers->show(markerLayer);
    }
    if (painting && !markerLayer.isNull()) {
        painter.drawImage(QPoint(0, 0), markerLayer);
    } else if (painting) {
        pen.setColor(QColor(255, 0, 0, 255));
        pen.setWidth(markerPenWidth);
        painter.setPen(pen);
        qsizetype drawn = 0;
        for (const ScanHit &hit : hitList) {
            const ObjectSignature &signature = signatures[hit.signature];
            markHit(hit.x, hit.y, signature.markColor, Qt::PenStyle(signature.markStyle));
            if (++drawn % 65536 == 0) // a flood of circles: keep repainting
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    if (painting)
        painter.end();
    found = int(hitList.size());
    showPicture(!markerLayer.isNull()); // the layer may touch the whole picture: scaled anew
    ui->countlabel->setText(QStringLiteral("%1").arg(found));
    finishBeside(); // results.dat
    hitList = HitList();
    if (debugMode)
        ui->timelabel->setText(QStringLiteral("%1").arg(scanTimer.elapsed()));

    statusBar()->clearMessage();
    if (!written)
        reportFailure(tr("Could not write results.dat: %1").arg(fileError));
}

void VandoFinder::markHit(int x, int y, QColor color, Qt::PenStyle style)
{
    ++found;
    if (drawHitMarker(painter, pen, x, y, color, style))
        thumbnail->touch(hitMarkerBounds(x, y)); // the label's copy is scaled again there
}

void VandoFinder::on_debugsaveButton_clicked()
{
    statusBar()->clearMessage();
    QString error;
    if (!savePicture(screenImage, QString::fromLatin1(screenFileName), &error))
        reportFailure(tr("Could not save screen.png: %1").arg(error));
}

void VandoFinder::on_debugloadButton_clicked()
{
    statusBar()->clearMessage();
    QString error;
    QImage picture;
    QPixmap pixmap;
    if (loadPicture(QString::fromLatin1(screenFileName), &picture, &error)) {
        try {
            pixmap = QPixmap::fromImage(picture);
        } catch (const std::bad_alloc &) {
            pixmap = QPixmap();
        }
        if (pixmap.isNull())
            error = tr("Not enough memory for a picture of %1 x %2 pixels")
                            .arg(picture.width())
                            .arg(picture.height());
    }
    desktopMarkers->hide(); // the positions of a stored picture need not be the desktop's
    if (!pixmap.isNull()) {
        screenImage = picture;
        screenPixmap = pixmap;
        pictureIsCapture = false;
    }
    showPicture(!pixmap.isNull()); // on failure the previous picture, shown again
    if (pixmap.isNull())
        reportFailure(tr("Could not load screen.png: %1; the previous picture stays").arg(error));
}

void VandoFinder::fitBuffer()
{
    if (fitChannelBuffer(channels, screenImage.width(), screenImage.height())) {
        bufferWidth = channels.width();
        bufferHeight = channels.height();
    }
}

void VandoFinder::startBeside(std::function<void()> work)
{
    besideDone = false;
    scanThread.start([this, work = std::move(work)] {
        work();
        besideDone = true;
        QMetaObject::invokeMethod(this, [this] {
            if (besideLoop && besideDone) // not a late call of an earlier work
                besideLoop->quit();
        }, Qt::QueuedConnection);
    });
}

void VandoFinder::finishBeside()
{
    // Once the work is done, its thread touches nothing of the caller's any more: it need not be
    // waited for until it is back in its pool.
    if (!besideDone) {
        QEventLoop loop;
        besideLoop = &loop;
        if (!besideDone)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        besideLoop = nullptr;
    }
    // The loop also ends when the application quits meanwhile (its window was closed, or destroyed
    // from outside): the work writes into the caller's locals, so it is waited for all the same.
    if (!besideDone)
        scanThread.waitForDone();
}

// The label shows screenPixmap smooth-scaled to its size at the screen's device resolution, so that
// on a high-DPI screen the thumbnail is as sharp as the screen. A new picture is scaled whole; after a
// scan only the parts that the circles touched are scaled again (see Thumbnail).
void VandoFinder::showPicture(bool newPicture)
{
    const qreal ratio = ui->screenlabel->devicePixelRatio();
    const QSize fit = ui->screenlabel->size() * ratio;
    const QImage picture = screenPixmap.toImage(); // shares the pixmap's pixels
    if (newPicture || !thumbnail->madeFor(picture.size(), fit, ratio))
        thumbnail->make(picture, fit, ratio);
    else
        thumbnail->update(picture);
    ui->screenlabel->setPixmap(QPixmap::fromImage(thumbnail->image()));
}

void VandoFinder::reportFailure(const QString &message)
{
    statusBar()->showMessage(message);
}

bool VandoFinder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->screenlabel && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)) {
            learnAt(mouse->position().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Ctrl+click in debug mode: learns a signature for the object at that spot of the full-resolution
// picture, adds it to the set in use and offers to save the set.
void VandoFinder::learnAt(const QPoint &labelPosition)
{
    statusBar()->clearMessage();
    // where the label draws its scaled copy of the picture, and the pixel of the picture under the
    // middle of the clicked pixel of that copy
    const QLabel *label = ui->screenlabel;
    const QPixmap shown = label->pixmap();
    const QRect drawn = QStyle::alignedRect(label->layoutDirection(),
                                            QStyle::visualAlignment(label->layoutDirection(), label->alignment()),
                                            shown.deviceIndependentSize().toSize(), label->contentsRect());
    if (screenImage.isNull() || drawn.isEmpty() || !drawn.contains(labelPosition)) {
        reportFailure(tr("Ctrl+click on the picture to learn the object there"));
        return;
    }
    const int x = int(std::floor((labelPosition.x() - drawn.x() + 0.5) * screenImage.width() / drawn.width()));
    const int y = int(std::floor((labelPosition.y() - drawn.y() + 0.5) * screenImage.height() / drawn.height()));

    bool named = false;
    const QString name = QInputDialog::getText(this, tr("Learn a signature"),
                                               tr("Name of the object at %1 %2:").arg(x).arg(y),
                                               QLineEdit::Normal, QString(), &named);
    if (!named || name.isEmpty())
        return;
    const LearnResult learned = learnSignature(name.toUtf8(), {{screenImage, tr("the picture"), false}}, {{0, x, y}});
    QString error = learned.message;
    // The set in use: the files' set, or the built-in table it stands for when there is none.
    SignatureStore inUse = signatureSet.isEmpty() ? SignatureStore::builtIn() : signatureSet;
    if (learned.outcome != LearnResult::Learned || !addLearnedSignature(&inUse, learned.store, &error)) {
        // The name and the reason are the user's text: filled in with one call, never read as place holders.
        reportFailure(tr("Could not learn \"%1\" at %2 %3: %4")
                              .arg(name, QString::number(x), QString::number(y), error));
        return;
    }
    signatureSet = std::move(inUse);
    initSignatures();
    statusBar()->showMessage(::tr("Learned \"%1\" at %2 %3 with %n test(s)", int(learned.tests.size()))
                                     .arg(name, QString::number(x), QString::number(y)));

    const QString fileName = QFileDialog::getSaveFileName(
            this, tr("Save the signature set with \"%1\"").arg(name), QStringLiteral("signatures.json"),
            tr("Signature files (*.json)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!fileName.isEmpty() && !writeWholeFile(fileName, signatureFileText(signatureSet), &error))
        reportFailure(tr("Could not save %1: %2").arg(fileName, error));
}
