#ifndef VANDOFINDER_SCANWATCH_H
#define VANDOFINDER_SCANWATCH_H

#include "foundobjects.h"
#include "scansession.h"
#include "screenchanges.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// Watch: the desktop captured and scanned again and again, so that the markers over the desktop
// follow the objects. Each round takes the steps of a scan from outside, in this order:
//
//   grab      the desktop becomes the session's picture (ScanSession::captureBeneath, told the
//             tool's own windows); where it cannot read all that lies beneath them, the pixels of
//             the watch's own rings in it are given back what lay beneath them in the scan that
//             placed the rings (CoveredPixels), so that a ring neither hides another object nor
//             makes a hit
//   scan      the session's Find Objects, on its threads, with no circles on the window's picture
//   objects   the hits grouped into objects (groupObjects), beside the scan
//   markers   the marker update is called with the new objects, only where they changed (none:
//             no object is left)
//   results   results.dat rewritten whole, beside the GUI thread and the next rounds, only where
//             the hits changed; a write under way is followed by one of the newest hits
//
// A round whose desktop has not changed since its last grab (ScreenChanges: on X11 the X server's
// damage; elsewhere every round sees a change) leaves all of that out and counts as skipped: the
// objects, markers and results.dat stay those of the last scan. So does a round whose grab is the
// picture that the last scan saw (the same pixels, by a hash of them, the same set and areas left
// out: a window drew what it showed before), after its grab. The tool's own windows (those handed
// to the grab) changing is no change: a marker update costs no second round where the window system
// tells whose the changes are (X11).
//
// A round starts no earlier than 1/rate s after the last one started, and never while one (or any
// other work of the session) runs: a round that takes longer than the period delays the next one,
// and none is skipped or run twice. Where the window system reports a change as it happens
// (ScreenChanges::notifyChanges), the round that sees it starts at once, where the last round that
// grabbed started 1/rate s ago or more, instead of at the next look: a still desktop is looked at
// once a period, and a change waits for no look. The grab happens on the GUI thread (about a millisecond through
// MIT-SHM at 1920x1080); everything else beside it. Stopping ends the loop at once; a round under
// way is finished by the session but shows and writes nothing.
class ScanWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr double defaultRate = 10;
    static constexpr double maxRate = 100;

    explicit ScanWatch(ScanSession *session, QObject *parent = nullptr);
    ~ScanWatch() override;

    // Whether a rate (rounds a second) can be used: a number above 0 and at most maxRate.
    static bool validRate(double rate);
    // Sets the rate; one that validRate refuses is ignored. Takes effect from the next round.
    void setRate(double rate);
    double rate() const { return hz; }

    // The timing rule: milliseconds from now until the next round may start, given the milliseconds
    // since the last round started (negative: none yet) and the rate. 0: at once.
    static qint64 delayBeforeNext(qint64 sinceLastStart, double rate);

    // What every round asks for: the results file (empty: none) and the areas left out (the tool's
    // own window). Asked before each round; its marker layer, circles and thumbnail are the watch's.
    void setRequestSource(std::function<FindRequest()> source);
    // The native ids of the tool's own windows, handed to the grab. Asked before each grab.
    void setOwnWindows(std::function<QList<quintptr>()> windows);
    // Shows the markers of the objects over the desktop (none: no markers). Called when the objects
    // changed.
    void setMarkerUpdate(std::function<void(const std::vector<FoundObject> &objects)> update);

    void start();
    void stop();
    bool isRunning() const { return running; }
    // Whether the session's Find Objects under way (or just over) is a round of the watch.
    bool isScanning() const { return scanning; }

    // Rounds finished since the watch was made, and what the last one found.
    qint64 rounds() const { return roundCount; }
    // Of those, the rounds left out because nothing on the screens had changed (nothing drawn, or
    // the same picture grabbed).
    qint64 skippedRounds() const { return skippedCount; }
    // Where the screens' changes come from (for the tests); by default the window system's way,
    // made at the first start().
    void setScreenChanges(std::unique_ptr<ScreenChanges> changes);
    qsizetype hitCount() const { return qsizetype(lastHits.size()); }
    const std::vector<FoundObject> &objects() const { return *lastObjects; }
    // The grab of the last round, in nanoseconds (on the GUI thread).
    qint64 lastGrabNs() const { return grabNs; }
    // Whether results.dat is being written (beside the rounds).
    bool isWritingResults() const { return resultsWatcher.isRunning(); }
    // The whole last round, from its start to its end, in nanoseconds.
    qint64 lastRoundNs() const { return roundNs; }

signals:
    // A round begins: its grab comes next. Its time counts from here.
    void roundStarted();
    // A round is over: its markers shown where they changed; results.dat, where the hits changed,
    // is being written beside the next rounds (the newest hits once the write under way is done).
    void roundFinished();
    // A round could not grab, scan or write results.dat; the watch goes on.
    void roundFailed(const QString &message);
    void runningChanged(bool running);

private:
    void schedule();
    void beginRound();
    void scanDone();
    void writeResults();
    void resultsDone();
    void endRound();
    void changeReported();

    ScanSession *session;
    double hz = defaultRate;
    bool running = false;
    bool scanning = false;
    bool waitingForSession = false; // the timer fired while the session was busy with other work
    QTimer timer;
    QElapsedTimer sinceStart; // since the last round started
    QElapsedTimer sinceGrab;  // since the last round that grabbed started
    std::function<FindRequest()> requestSource;
    std::function<QList<quintptr>()> ownWindows;
    std::function<void(const std::vector<FoundObject> &)> markerUpdate;
    QString resultsFile;      // of the round under way
    HitList lastHits;         // of the last scan
    HitList writtenHits;      // the last written to results.dat, or being written
    bool hitsWritten = false; // whether results.dat holds writtenHits
    bool writeAgain = false;  // newer hits wait for the write under way
    std::shared_ptr<const std::vector<FoundObject>> lastObjects; // whose markers are shown
    bool markersShown = false;
    CoveredPixels covered; // under the markers shown, for the next grab
    bool coveredKnown = false;
    bool grabbedBeneath = false; // this round's grab read all that lies beneath the tool's windows
    qint64 roundCount = 0;
    qint64 skippedCount = 0;
    std::unique_ptr<ScreenChanges> screenChanges;
    bool scannedOnce = false; // the objects are those of a grab of this start: a still round may skip
    bool lastSkipped = false;
    qint64 grabNs = 0;
    qint64 roundNs = 0;
    // What a grab gave a scan to look at; the last scan's, and this round's.
    struct Look
    {
        quint64 hash = 0;
        QSize size;
        QList<QRect> excludedAreas;
        std::shared_ptr<const SignatureStore> set;
        friend bool operator==(const Look &a, const Look &b)
        {
            return a.hash == b.hash && a.size == b.size && a.excludedAreas == b.excludedAreas && a.set == b.set;
        }
    };
    Look scanned;
    Look grabbed;
    QThreadPool writer; // results.dat, one file at a time
    QFutureWatcher<QString> resultsWatcher; // the error, empty when written
};

#endif
