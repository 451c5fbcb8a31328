#include "vandofinder.h"

#include "form/finderform.h"

#include "desktopcapture.h"
#include "hitmarker.h"
#include "outputfile.h"
#include "picturefile.h"
#include "resultsfile.h"
#include "scanengine.h"
#include "signaturefile.h"
#include "signaturelearner.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMouseEvent>
#include <QStyle>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
    : QMainWindow(parent), ui(new FinderForm)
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

void VandoFinder::on_resizeButton_clicked()
{
    resize(100, 50);
    ui->findButton->hide();
}

void VandoFinder::on_takeButton_clicked()
{
    statusBar()->clearMessage();
    resize(100, 50);
    QString error;
    screenPixmap = grabDesktop(&error);
    screenImage = toScanImage(screenPixmap.toImage());
    fitBuffer();
    showPicture();
    ui->screenlabel->show();
    resize(660, 560);
    ui->findButton->show();
    if (screenPixmap.isNull())
        reportFailure(tr("Could not capture the screen: %1").arg(error));
}

void VandoFinder::on_findButton_clicked()
{
    statusBar()->clearMessage();
    scanTimer.start();
    resultsFile = std::make_unique<OutputFile>(QString::fromLatin1(resultsFileName));
    QString fileError;
    bool written = resultsFile->open(&fileError);
    found = 0;

    fitBuffer(); // a loaded picture may have another size than the last capture
    const HitList hitList =
            scanPicture(screenImage, channels, SignatureSet{signatures.get(), signatureCount, scanMargin});
    if (written)
        written = resultsFile->write(resultsText(hitList, signatures.get()), &fileError);

    if (!screenPixmap.isNull()) {
        painter.begin(&screenPixmap);
        pen.setColor(QColor(255, 0, 0, 255));
        pen.setWidth(markerPenWidth);
        painter.setPen(pen);
        for (const ScanHit &hit : hitList) {
            const ObjectSignature &signature = signatures[hit.signature];
            markHit(hit.x, hit.y, signature.markColor, Qt::PenStyle(signature.markStyle));
        }
        painter.end();
    }
    showPicture();
    ui->countlabel->setText(QStringLiteral("%1").arg(found));
    if (debugMode)
        ui->timelabel->setText(QStringLiteral("%1").arg(scanTimer.elapsed()));

    if (written)
        written = resultsFile->commit(&fileError);
    resultsFile.reset();
    if (!written)
        reportFailure(tr("Could not write results.dat: %1").arg(fileError));
}

void VandoFinder::markHit(int x, int y, QColor color, Qt::PenStyle style)
{
    ++found;
    drawHitMarker(painter, pen, x, y, color, style);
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
        pixmap = QPixmap::fromImage(picture);
        if (pixmap.isNull())
            error = tr("Not enough memory for a picture of %1 x %2 pixels")
                            .arg(picture.width())
                            .arg(picture.height());
    }
    if (!pixmap.isNull()) {
        screenImage = picture;
        screenPixmap = pixmap;
    }
    showPicture(); // on failure the previous picture, shown again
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

void VandoFinder::showPicture()
{
    ui->screenlabel->setPixmap(screenPixmap.scaled(ui->screenlabel->size(), Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation));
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
        reportFailure(tr("Could not learn \"%1\" at %2 %3: %4").arg(name).arg(x).arg(y).arg(error));
        return;
    }
    signatureSet = std::move(inUse);
    initSignatures();
    statusBar()->showMessage(tr("Learned \"%1\" at %2 %3 with %4 tests")
                                     .arg(name)
                                     .arg(x)
                                     .arg(y)
                                     .arg(learned.tests.size()));

    const QString fileName = QFileDialog::getSaveFileName(
            this, tr("Save the signature set with \"%1\"").arg(name), QStringLiteral("signatures.json"),
            tr("Signature files (*.json)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!fileName.isEmpty() && !writeWholeFile(fileName, signatureFileText(signatureSet), &error))
        reportFailure(tr("Could not save %1: %2").arg(fileName, error));
}
