#include "scanwatch.h"

#include "picturedigest.h"
#include "signaturestore.h"
#include "translate.h"

#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <optional>

// One line per round (QT_LOGGING_RULES="vandofinder.watch.debug=true"): the soak test counts them.
Q_LOGGING_CATEGORY(watchLog, "vandofinder.watch", QtWarningMsg)

ScanWatch::ScanWatch(ScanSession *session, QObject *parent)
    : QObject(parent), session(session), lastObjects(std::make_shared<const std::vector<FoundObject>>())
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    writer.setMaxThreadCount(1);
    connect(&timer, &QTimer::timeout, this, &ScanWatch::beginRound);
    connect(session, &ScanSession::findFinished, this, &ScanWatch::scanDone);
    // Other work of the session delays a round; it starts once the session is free.
    const auto sessionFree = [this] {
        if (waitingForSession && !scanning)
            beginRound();
    };
    connect(session, &ScanSession::findFinished, this, sessionFree);
    connect(session, &ScanSession::learnFinished, this, sessionFree);
    connect(&resultsWatcher, &QFutureWatcher<QString>::finished, this, &ScanWatch::resultsDone);
}

ScanWatch::~ScanWatch()
{
    running = false;
    resultsWatcher.waitForFinished();
    writer.waitForDone();
}

bool ScanWatch::validRate(double rate)
{
    return std::isfinite(rate) && rate > 0 && rate <= maxRate;
}

void ScanWatch::setRate(double rate)
{
    if (validRate(rate))
        hz = rate;
}

qint64 ScanWatch::delayBeforeNext(qint64 sinceLastStart, double rate)
{
    if (sinceLastStart < 0)
        return 0;
    const qint64 period = qint64(std::ceil(1000.0 / rate));
    return sinceLastStart >= period ? 0 : period - sinceLastStart;
}

void ScanWatch::setRequestSource(std::function<FindRequest()> source)
{
    requestSource = std::move(source);
}

void ScanWatch::setOwnWindows(std::function<QList<quintptr>()> windows)
{
    ownWindows = std::move(windows);
}

void ScanWatch::setMarkerUpdate(std::function<void(const std::vector<FoundObject> &)> update)
{
    markerUpdate = std::move(update);
}

void ScanWatch::setScreenChanges(std::unique_ptr<ScreenChanges> changes)
{
    screenChanges = std::move(changes);
}

void ScanWatch::start()
{
    if (running)
        return;
    running = true;
    if (!screenChanges)
        screenChanges = makeScreenChanges();
    scannedOnce = false;
    // What the last watch showed and wrote may have been replaced since: shown and written anew.
    markersShown = false;
    coveredKnown = false;
    hitsWritten = false;
    screenChanges->notifyChanges([this] { changeReported(); });
    emit runningChanged(true);
    if (!scanning)
        schedule();
}

void ScanWatch::stop()
{
    if (!running)
        return;
    running = false;
    waitingForSession = false;
    timer.stop();
    screenChanges->notifyChanges({});
    emit runningChanged(false);
}

void ScanWatch::schedule()
{
    if (!running)
        return;
    const qint64 since = sinceStart.isValid() ? sinceStart.elapsed() : -1;
    timer.start(int(delayBeforeNext(since, hz)));
}

// A change on the screens while the watch waits for its next look: that look comes as soon as the
// rate allows (a round under way schedules the next one itself when it ends).
void ScanWatch::changeReported()
{
    if (!running || !timer.isActive())
        return;
    const qint64 delay = delayBeforeNext(sinceGrab.isValid() ? sinceGrab.elapsed() : -1, hz);
    if (delay < timer.remainingTime())
        timer.start(int(delay));
}

void ScanWatch::beginRound()
{
    waitingForSession = false;
    if (!running || scanning)
        return;
    if (session->isBusy()) {
        waitingForSession = true;
        return;
    }
    sinceStart.start();
    emit roundStarted();
    // Nothing changed on the screens since the last grab (the tool's own windows aside): its scan
    // stands.
    const QList<quintptr> own = ownWindows ? ownWindows() : QList<quintptr>();
    screenChanges->setOwnWindows(own);
    const bool changed = screenChanges->changedSinceLast();
    lastSkipped = scannedOnce && !changed;
    if (lastSkipped) {
        ++skippedCount;
        grabNs = 0;
        endRound();
        return;
    }
    FindRequest request = requestSource ? requestSource() : FindRequest();
    resultsFile = request.resultsFile;
    request.resultsFile.clear(); // written here, where the hits changed
    request.circles = false;
    request.thumbnailFit = QSize();
    request.unmarkedFile.clear();
    request.markedFile.clear();
    request.repeat = 1;
    request.keepHits = true;
    request.objects = true;

    QString error;
    QElapsedTimer grabTimer;
    grabTimer.start();
    const bool captured = session->captureBeneath(own, &error, coveredKnown ? &covered : nullptr);
    grabNs = grabTimer.nsecsElapsed();
    grabbedBeneath = captured && !own.isEmpty() && session->beneathShortfall().isEmpty();
    sinceGrab = sinceStart;
    const bool wasScanned = scannedOnce;
    scannedOnce = false; // until this round's scan is in
    if (!captured) {
        qCDebug(watchLog, "round %lld: no capture", roundCount + 1);
        emit roundFailed(::tr("Could not capture the screen: %1").arg(error));
        endRound();
        return;
    }
    // A window that drew its pixels again as they were (a game repaints what the rings uncovered,
    // say) changes nothing that a scan would find: the same picture, set and areas left out.
    const QImage &picture = session->screenImage();
    const std::optional<quint64> taken = session->screenDigest(); // by the grab, on its way
    grabbed.hash = taken ? *taken : pictureDigest(picture);
    grabbed.size = picture.size();
    grabbed.excludedAreas = request.excludedAreas;
    grabbed.set = session->sharedSignatureSet();
    if (wasScanned && grabbed == scanned) {
        scannedOnce = true;
        lastSkipped = true;
        ++skippedCount;
        endRound();
        return;
    }
    scanning = session->startFind(request);
    if (!scanning)
        endRound();
}

void ScanWatch::scanDone()
{
    if (!scanning)
        return; // the session's own Find Objects
    scanning = false;
    const FindResult &result = session->lastFind();
    if (!running || result.outcome == FindResult::Stopped) {
        endRound();
        return;
    }
    if (result.outcome == FindResult::OutOfMemory) {
        emit roundFailed(result.error);
        endRound();
        return;
    }
    if (!result.error.isEmpty())
        emit roundFailed(result.error);
    scannedOnce = true;
    scanned = grabbed;
    // The markers first, where the objects changed.
    if (!markersShown || result.objects != *lastObjects) {
        if (markerUpdate)
            markerUpdate(result.objects);
        lastObjects = std::make_shared<const std::vector<FoundObject>>(result.objects);
        markersShown = true;
        coveredKnown = false;
    }
    // What lies beneath the rings shown, for a grab that cannot read it all: not where this round's
    // grab read everything beneath the tool's windows, as the next one will (saving a pass over the
    // rings' pixels a round).
    if (!coveredKnown && !grabbedBeneath && !lastObjects->empty()) {
        covered.setMarkers(*lastObjects, session->signatureSet().signatures(), session->screenImage());
        coveredKnown = true;
    }
    // Then results.dat, where the hits changed: written beside the next rounds, which need not wait
    // for the disk.
    lastHits = result.hits;
    if (!resultsFile.isEmpty() && !(hitsWritten && writtenHits == lastHits)) {
        if (resultsWatcher.isRunning())
            writeAgain = true; // once the write under way is done, the newest hits
        else
            writeResults();
    }
    endRound();
}

void ScanWatch::writeResults()
{
    writeAgain = false;
    hitsWritten = false;
    writtenHits = lastHits;
    const QString fileName = resultsFile;
    const HitList hits = lastHits;
    const std::shared_ptr<const SignatureStore> set = session->sharedSignatureSet();
    resultsWatcher.setFuture(QtConcurrent::run(&writer, [fileName, hits, set] {
        QString error;
        if (ScanSession::writeResults(fileName, hits, set->signatures(), &error))
            return QString();
        return error.isEmpty() ? ::tr("unknown error") : error;
    }));
}

void ScanWatch::resultsDone()
{
    const QString error = resultsWatcher.result();
    hitsWritten = error.isEmpty();
    if (!hitsWritten && running)
        emit roundFailed(::tr("Could not write results.dat: %1").arg(error));
    // The newest hits, also where the watch stopped meanwhile: results.dat holds the last scan's.
    const bool again = writeAgain;
    writeAgain = false;
    if (again && !(hitsWritten && writtenHits == lastHits))
        writeResults();
}

void ScanWatch::endRound()
{
    ++roundCount;
    roundNs = sinceStart.nsecsElapsed();
    qCDebug(watchLog, "round %lld: %zu hits, %zu objects; grab %.2f ms, round %.2f ms%s", roundCount, lastHits.size(),
            lastObjects->size(), double(grabNs) / 1e6, double(roundNs) / 1e6,
            !lastSkipped ? "" : grabNs == 0 ? "; the screens unchanged: no grab, no scan" : "; the picture unchanged: no scan");
    emit roundFinished();
    schedule();
}
