#ifndef VANDOFINDER_SCANSESSION_H
#define VANDOFINDER_SCANSESSION_H

#include "channelbuffer.h"
#include "desktopcapture.h"
#include "foundobjects.h"
#include "objectscan.h"
#include "portalcapture.h"
#include "scanengine.h"
#include "signaturelearner.h"
#include "signaturestore.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class Thumbnail;

// What one Find Objects makes besides the hits. The window asks for the circles, the thumbnail and
// results.dat; the headless scanner for results.dat and, where asked, the two pictures.
struct FindRequest
{
    QString resultsFile = QStringLiteral("results.dat"); // empty: no results file
    bool circles = true;       // the circles go onto markedPicture()
    QSize thumbnailFit;        // the thumbnail of the marked picture, in device pixels; empty: none
    qreal thumbnailRatio = 1;  // the thumbnail's device pixel ratio
    // The hits grouped into objects (groupObjects), in the result.
    bool objects = false;
    // Also a transparent picture of the capture's size with one circle per object (at the object's
    // middle hit, in its signature's colour and style), for the markers over the desktop; the result
    // then holds the objects too. The marked picture keeps one circle a hit.
    bool markerLayer = false;
    QString unmarkedFile;      // also writes the picture unmarked, as PNG; empty: not
    QString markedFile;        // also writes the picture with the circles, as PNG; empty: not
    int repeat = 1;            // scans this often (to measure); everything else happens once
    bool keepHits = false;     // the result keeps the hit list (else only their number)
    // Areas of the picture, in its device pixels, whose hits are left out of everything the scan
    // makes (results.dat, the circles, the count): a hit whose circle's box meets one. A scan asked
    // for from outside leaves out the tool's own window this way.
    QList<QRect> excludedAreas;
};

// Pixels that the tool's own markers cover in a grab of the desktop, and what lay beneath them: a
// grab that holds the markers gets those pixels back, so that a ring never hides an object or makes
// a hit of its own. Not needed by a grab that leaves the markers' windows out.
struct CoveredPixels
{
    struct Run
    {
        int x = 0;
        int y = 0;
        int length = 0;
    };
    QSize size;                // of the picture they were taken from
    std::vector<Run> runs;     // the markers' pixels, in runs along the rows of the picture
    std::vector<QRgb> beneath; // what the picture showed there, run after run
    // Given back to every pixel of the runs, or only to those that a grab left black.
    enum Use { All, WhereBlack };

    // The runs of the rings of these objects (as the marker layer draws them: each signature's
    // colour and style), and the picture's pixels there.
    void setMarkers(const std::vector<FoundObject> &objects, const ObjectSignature *table, const QImage &picture);
};

// What one Find Objects found and did.
struct FindResult
{
    enum Outcome {
        Done,        // scanned; the outputs may still have failed (error says which and why)
        OutOfMemory, // the scan did not fit into memory: nothing was written, the pictures stay
        Stopped,     // stopped before it was over (the session went): nothing was kept
    };

    Outcome outcome = Done;
    qsizetype hitCount = 0;
    HitList hits;            // where asked for
    QString error;           // out of memory: why; else the first picture file that failed: "file: reason"
    bool resultsWritten = false;
    QString resultsError;    // why the results file was not written
    QImage markerLayer;      // where asked for
    std::vector<FoundObject> objects; // where objects or the marker layer were asked for
    qint64 elapsedMs = 0;    // from the start to the end of the whole Find Objects
    double scanMedianMs = 0; // of the repeat scans alone
};

// One road for every scan, taken by the window, the headless scanner and the benchmarks alike: the
// signature set in use with its scanner, the pictures (the capture as the scan reads it, and the same
// with the circles of every scan since), the channel buffer and the thumbnail, and the steps of a
// click on them:
//
//   capture / load   the desktop (startCapture: the desktop portal's answer comes through the event
//                    loop), or a stored picture, becomes the picture; the buffer fits its size
//   find             the buffer filled and the picture scanned, then results.dat written beside the
//                    circles (onto the marked picture, and a layer of their own for the markers over
//                    the desktop) and the thumbnail; in that order, always
//   learn            a signature learned from examples on the picture, added to the set in use
//
// Find and learn run on the session's own threads: startFind and startLearn return at once and
// announce their end with findFinished and learnFinished, delivered through the event loop of the
// session's thread. While one runs, the session is busy and starts nothing else (the calls return
// false). The work holds its own share of everything it reads and writes, which it hands back when it
// is over, so the session's pictures are not touched meanwhile. Destroying the session stops the work
// at its next step and waits for it; whatever it had not finished is not kept (results.dat stays as
// it was).
//
// find() is the same work, waited for in place: for a program without an event loop.
class ScanSession : public QObject
{
    Q_OBJECT

public:
    explicit ScanSession(QObject *parent = nullptr);
    ~ScanSession() override;

    // The set in use: the built-in table until signature files or a learned signature replace it.
    const SignatureStore &signatureSet() const { return *signatures; }
    // The same, shared: it stays this set while held, whatever replaces it in the session.
    std::shared_ptr<const SignatureStore> sharedSignatureSet() const { return signatures; }
    // Reads the files' sets, joined in the order given, as the set in use; on failure says why and
    // keeps the set as it was.
    bool readSignatureFiles(const QStringList &fileNames, QString *error);
    void setSignatureSet(const SignatureStore &set);

    // Grabs the desktop as the picture, in every way the capture has (see DesktopGrabber), the
    // desktop portal's included; captureFinished says when the picture is in (or why it is not: the
    // picture is then empty): before this returns where the grab answers at once, through the event
    // loop where the portal answers later (the session is busy until then). False and the reason in
    // *error where it cannot start (the session is busy); captureFinished then does not come.
    bool startCapture(QString *error = nullptr);
    // The same grab, done in place, for the ways that answer at once: where only the desktop portal
    // could take the picture, a failure that says so. On failure the picture is empty and *error
    // says why.
    bool capture(QString *error);
    // The same grab, told which windows are the tool's own (native window ids: the window's, the
    // markers'), for a grab that leaves them out. This is the one place where such a grab plugs in;
    // until the grabber has one, it is the normal grab.
    // With covered, the pixels of the markers are those beneath them (see CoveredPixels).
    // The tool's own windows (the markers over the desktop, the window) are left out of the picture
    // where the grab can (DesktopGrabber::grabBeneath: X11 with Composite); covered then is not
    // needed. Where it cannot, or pixels beneath could not be read, beneathShortfall() says why.
    bool captureBeneath(const QList<quintptr> &ownWindows, QString *error, const CoveredPixels *covered = nullptr);
    // Whether captureBeneath leaves the own windows out here; sets up what it needs for that (call it
    // before those windows are shown). False and the reason in *reason where it cannot.
    bool canLeaveOutOwnWindows(QString *reason = nullptr);
    // Why the last captureBeneath with windows did not leave them out entirely; empty when it did.
    const QString &beneathShortfall() const { return lastShortfall; }
    // A stored picture as the picture; on failure the picture stays and *error says why.
    bool load(const QString &fileName, QString *error);
    // Writes the unmarked picture as PNG.
    bool save(const QString &fileName, QString *error) const;
    // A picture made elsewhere (a test's, a benchmark's) as the picture, as if it had been captured.
    void setPicture(const QImage &picture, bool isCapture);

    // The picture as the scan reads it, unmarked.
    const QImage &screenImage() const { return picture; }
    // pictureDigest of the picture, where the last capture took it on the grab's way over the
    // pixels; empty otherwise (another capture way, pixels written since, a loaded picture).
    std::optional<quint64> screenDigest() const { return grabDigest; }
    // The same picture with the circles of every scan since it was taken.
    const QImage &markedPicture() const { return marked; }
    // Marks of the caller's own on the marked picture (of the picture's size); the next scan draws
    // its circles over them. The thumbnail shows them where it is scaled again.
    void setMarkedPicture(const QImage &picture);
    // Whether the picture is the live desktop's (not a stored one).
    bool pictureIsCapture() const { return isCapture; }
    const ChannelBuffer &channels() const { return buffer; }
    int bufferWidth() const { return buffer.width(); }
    int bufferHeight() const { return buffer.height(); }

    // The thumbnail of the marked picture for a fit in device pixels: made whole where the picture or
    // the fit is new (or `whole`), else scaled again only where circles were drawn since.
    QImage thumbnail(QSize fit, qreal ratio, bool whole = false);

    bool isBusy() const { return busy || capturing; }

    // Starts a Find Objects on the picture; false (and nothing started) while busy.
    bool startFind(const FindRequest &request);
    // The last Find Objects' result, once findFinished has been emitted.
    const FindResult &lastFind() const { return findResult; }
    // A Find Objects waited for; an empty result with outcome Stopped while busy.
    FindResult find(const FindRequest &request);

    // Starts learning a signature called name from examples on the given pictures (see
    // learnSignature); false while busy. On success the signature joins the set in use; with
    // `relearn`, it takes the place (and the colour) of the set's signature of that name, which an
    // earlier learning from fewer examples made (see replaceLearnedSignature).
    bool startLearn(const QByteArray &name, const std::vector<LearnPicture> &pictures,
                    const std::vector<LearnExample> &examples, const LearnSettings &settings = LearnSettings(),
                    bool relearn = false);
    const LearnResult &lastLearn() const { return learnResult; }
    // Why the last learned signature could not join the set (a name the set has, a set too large);
    // empty when it joined, or when nothing was learned.
    const QString &lastLearnError() const { return learnError; }

    // Writes the hits as results file whole (see writeResultsFile); a failed allocation is a failure
    // too. *error says why it was not written.
    static bool writeResults(const QString &fileName, const HitList &hits, const ObjectSignature *table,
                             QString *error, const std::atomic<bool> *stop = nullptr);

signals:
    void captureFinished(bool captured, const QString &error);
    void findFinished();
    void learnFinished();

private:
    struct FindJob;
    struct LearnJob;

    void fitBuffer();
    bool takeGrab(const QPixmap &grabbed, std::optional<quint64> digest, QString *error,
                  const CoveredPixels *covered = nullptr, CoveredPixels::Use use = CoveredPixels::All);
    static void drawLayer(FindJob &job, FindResult &result);
    std::shared_ptr<FindJob> prepareFind(const FindRequest &request);
    static FindResult runFind(FindJob &job);
    static void leaveOut(HitList &hits, const QList<QRect> &areas);
    static void drawCircles(FindJob &job, FindResult &result);
    static FindResult &finished(FindJob &job, FindResult &result);
    void takeBack(FindJob &job);
    void portalDone();
    void endCapture(const QString &error);
    void findDone();
    void learnDone();
    void stopWork();

    std::shared_ptr<const SignatureStore> signatures;
    QImage picture;
    QImage marked;
    bool isCapture = false;
    ChannelBuffer buffer;
    ObjectScanner scanner;    // the engine's tables, kept from one scan to the next
    DesktopGrabber grabber;   // the grab's memory, kept from one capture to the next
    PortalScreenshot portal;  // where only the desktop portal can take the picture
    QString portalOtherReason; // why the other ways could not, for the portal's failure
    std::unique_ptr<Thumbnail> shownThumbnail;
    QElapsedTimer findTimer;
    bool busy = false;
    bool capturing = false;   // from startCapture until captureFinished
    QString lastShortfall;    // of the last captureBeneath with windows
    std::optional<quint64> grabDigest; // of the picture, where the grab took it
    FindResult findResult;
    LearnResult learnResult;
    QString learnError;
    std::shared_ptr<FindJob> findJob;
    std::shared_ptr<LearnJob> learnJob;
    QThreadPool pool; // after what its work uses: the work is stopped and waited for first
    QFutureWatcher<FindResult> findWatcher;
    QFutureWatcher<void> learnWatcher;
};

#endif
