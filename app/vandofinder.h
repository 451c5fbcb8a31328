#ifndef VANDOFINDER_VANDOFINDER_H
#define VANDOFINDER_VANDOFINDER_H

#include "channelbuffer.h"
#include "objectsignature.h"
#include "objectscan.h"
#include "scanengine.h"
#include "signaturestore.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class DesktopMarkers;
class QEventLoop;
class Thumbnail;
struct FinderForm;

// The tool's one window: it captures the desktop, scans the capture for the known objects, circles
// and counts the hits and writes them to results.dat; in debug mode it also times the scan and saves
// and loads the capture as screen.png.
class VandoFinder : public QMainWindow
{
    Q_OBJECT

public:
    VandoFinder(int argc, char *argv[], QWidget *parent = nullptr);
    ~VandoFinder() override;

    // Why the signature files given with --signatures could not be used (then the window must not
    // be shown: the program says why and ends); empty when they could, or when none were given.
    QString signatureError() const { return signatureFileError; }
    // Shows the window; or, when its signature files could not be used, says why on standard error
    // and shows nothing. Returns whether it was shown.
    bool start();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_takeButton_clicked();
    void on_resizeButton_clicked();
    void on_debugloadButton_clicked();
    void on_findButton_clicked();
    void on_debugsaveButton_clicked();
    void on_ontopcheckbox_clicked();
    void on_onscreencheckbox_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct VandoFinderProbe; // lets the tests look inside

    void initSignatures();
    void markHit(int x, int y, QColor color, Qt::PenStyle style);
    void fitBuffer();
    void showPicture(bool newPicture);
    void reportFailure(const QString &message);
    // Runs work on scanThread beside the window; finishBeside then waits for it while the window
    // repaints and handles every event but the user's input.
    void startBeside(std::function<void()> work);
    void finishBeside();
    void learnAt(const QPoint &labelPosition);

    SignatureStore signatureSet; // the files' sets joined; empty: the built-in table
    QString signatureFileError;
    std::unique_ptr<ObjectSignature[]> signatures;
    int signatureCount = 0;
    QPixmap screenPixmap;
    QImage screenImage;
    QPainter painter;
    QPen pen;
    int found = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    int scanMargin = 0;
    ChannelBuffer channels;
    ObjectScanner scanner; // keeps the engine's tables from one Find Objects to the next
    std::atomic<bool> besideDone{true};
    QEventLoop *besideLoop = nullptr;
    QThreadPool scanThread; // after what its work uses: waits for it when the window goes
    bool debugMode = false;
    QElapsedTimer scanTimer;
    std::unique_ptr<DesktopMarkers> desktopMarkers;
    bool pictureIsCapture = false; // the picture is the live desktop's, not one from Load Screen
    FinderForm *ui = nullptr;
    std::unique_ptr<Thumbnail> thumbnail; // what screenlabel shows, kept to redo only what circles touch
};

#endif
