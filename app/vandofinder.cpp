#include "vandofinder.h"

#include "form/finderform.h"

#include "desktopcapture.h"
#include "hitmarker.h"
#include "outputfile.h"
#include "picturefile.h"
#include "resultsfile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const Qt::WindowFlags normalFlags =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

const char resultsFileName[] = "results.dat";
const char screenFileName[] = "screen.png";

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

    ui->screenlabel->setText(QString());
    ui->screenlabel->hide();
    ui->findButton->hide();
    resize(100, 50);
    bufferWidth = 0;
    bufferHeight = 0;
    scanThread.setMaxThreadCount(1);
    scanThread.setExpiryTimeout(-1); // one thread for every scan: it keeps the scan's tables
    initSignatures();
}

VandoFinder::~VandoFinder()
{
    delete ui; // the record only: the widgets go with the window
}

void VandoFinder::initSignatures()
{
    scanMargin = Signatures::scanMargin;
    signatureCount = Signatures::signatureCount;
    signatures.reset(new ObjectSignature[signatureCount]);
    std::copy(Signatures::table, Signatures::table + signatureCount, signatures.get());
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
    scanTimer.start();
    found = 0;
    const QString size = tr("%1 x %2 pixels").arg(screenImage.width()).arg(screenImage.height());
    // The scan and the writing of results.dat run beside the window, which keeps repainting and
    // says what it is doing meanwhile; clicks take effect once the scan is over. results.dat is
    // not touched before its whole text is ready.
    statusBar()->showMessage(tr("Finding objects in the picture of %1...").arg(size));
    HitList hitList;
    bool outOfMemory = false;
    bool written = false;
    QString fileError;
    whileRepainting([&] {
        try {
            fitBuffer(); // a loaded picture may have another size than the last capture
            hitList = scanPicture(screenImage, channels,
                                  SignatureSet{signatures.get(), signatureCount, scanMargin});
        } catch (const std::bad_alloc &) {
            bufferWidth = channels.width();
            bufferHeight = channels.height();
            hitList = HitList();
            outOfMemory = true;
            return;
        }
        try {
            written = writeResultsFile(QString::fromLatin1(resultsFileName), hitList,
                                       signatures.get(), &fileError);
        } catch (const std::bad_alloc &) {
            fileError = tr("Not enough memory for its text");
        }
    });
    if (outOfMemory) {
        showPicture();
        reportFailure(tr("Not enough memory for the scan of a picture of %1; the picture stays, "
                         "results.dat is as it was").arg(size));
        return;
    }

    if (!screenPixmap.isNull()) {
        painter.begin(&screenPixmap);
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
        painter.end();
    }
    found = int(hitList.size());
    hitList = HitList();
    showPicture();
    ui->countlabel->setText(QStringLiteral("%1").arg(found));
    if (debugMode)
        ui->timelabel->setText(QStringLiteral("%1").arg(scanTimer.elapsed()));

    statusBar()->clearMessage();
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

void VandoFinder::whileRepainting(const std::function<void()> &work)
{
    QEventLoop loop;
    scanThread.start([&work, &loop] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    scanThread.waitForDone();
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
