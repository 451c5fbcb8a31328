#ifndef VANDOFINDER_VANDOFINDER_H
#define VANDOFINDER_VANDOFINDER_H

#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class DesktopMarkers;
class LearnLoop;
class GlobalHotkeys;
class RemoteControl;
class ScanSession;
class ScanWatch;
class AlertSender;
struct FindRequest;
struct FoundObject;
class WindowSettle;
struct FinderForm;

// The tool's one window: it captures the desktop, scans the capture for the known objects, circles
// and counts the hits and writes them to results.dat; in debug mode it also times the scan and saves
// and loads the capture as screen.png. The work itself is the scan session's (see ScanSession); the
// slots hand it on and show what it did.
class VandoFinder : public QMainWindow
{
    Q_OBJECT

public:
    VandoFinder(int argc, char *argv[], QWidget *parent = nullptr);
    ~VandoFinder() override;

    // Why the options could not be used (a bad signature file, --signatures without a file); then
    // the window must not be shown: the program says why and ends. Empty when they could.
    QString signatureError() const { return optionError; }
    // Shows the window; or, when its options could not be used, says why on standard error and
    // shows nothing. Returns whether it was shown.
    bool start();
    // `--scan`, `--hide-markers`, `--watch-on` or `--watch-off`: hands the action to the instance running on this desktop.
    // Returns the program's exit code when that is all there is to do (0 delivered, 1 it could not
    // be, with the reason on standard error); -1 when this window is to start (no instance runs and
    // the action was --scan or --watch-on, which it then does at once, or there was no such option).
    int handOn();
    // Whether a capture, a scan or learning is under way; clicks that would start another meanwhile
    // do nothing.
    bool isWorking() const;

signals:
    // Take Screen, Load Screen, Find Objects and learning announce that they are over, and the
    // window shows what they did.
    void captured();
    void loaded();
    void scanned();
    // A scan asked for from outside (--scan, a hot key, the desktop entry's action) has begun.
    void outsideScanStarted();
    void learned();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_takeButton_clicked();
    void on_resizeButton_clicked();
    void on_debugloadButton_clicked();
    void on_findButton_clicked();
    void on_debugsaveButton_clicked();
    void on_ontopcheckbox_clicked();
    void on_onscreencheckbox_clicked();
    void on_watchcheckbox_clicked();

private:
    void readOptions(int argc, char *argv[]);
    void listenOutside();
    void act(const QString &action);
    void scanFromOutside();
    QRect ownFrame() const;
    FindRequest findRequest() const;
    void captureSettled();
    void captureFinished(bool grabbed, const QString &error);
    void findFinished();
    void learnAt(const QPoint &labelPosition);
    void learnFinished();
    void takeBackExample();
    void showPicture(bool newPicture);
    void reportFailure(const QString &message);
    void setUpWatch();
    void startWatch();
    void stopWatch();
    void watchRoundFinished();
    void showWatchMarkers(const std::vector<FoundObject> &objects);
    bool setUpAlerts(const QStringList &names);
    void showObjectCount(qsizetype objects);

    FinderForm *ui = nullptr;
    ScanSession *session = nullptr;   // a child: goes with the window, after its work has stopped
    WindowSettle *settle = nullptr;   // Take Screen waits for the collapse through it
    ScanWatch *watch = nullptr;       // a child: "watch", --watch, watch-on and watch-off
    std::unique_ptr<DesktopMarkers> desktopMarkers;
    std::unique_ptr<RemoteControl> remote;   // the actions of other processes
    std::unique_ptr<GlobalHotkeys> hotkeys;  // --hotkey and --hide-hotkey, where the desktop grabs keys
    QString requestedAction;                 // --scan, --hide-markers, --watch-on, --watch-off: the action
    bool watchAtStart = false;               // --watch
    bool watchRoundFailed = false;           // the watch's round under way said why it failed
    AlertSender *alertSender = nullptr;      // a child where --alert names objects
    QElapsedTimer alertClock;                // the alerts' time, from the start
    QStringList watchNotes;                  // said beside the object count while watching: what it cannot do here
    QString scanKeys;                        // --hotkey
    QString hideKeys;                        // --hide-hotkey
    bool outsideScan = false;                // the capture and scan under way were asked for from outside
    bool debugMode = false;
    QString optionError;
    QString learningName;
    QPoint learningAt;
    std::unique_ptr<LearnLoop> learnLoop; // the object learned, its examples and places (see learnloop.h)
};

#endif
