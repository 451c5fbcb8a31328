#include "scansession.h"

#include "desktopcapture.h"
#include "foundobjects.h"
#include "hitmarker.h"
#include "picturefile.h"
#include "resultsfile.h"
#include "signaturefile.h"
#include "thumbnail.h"
#include "timingsummary.h"
#include "translate.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <map>
#include <atomic>
#include <new>
#include <vector>

// Everything one Find Objects reads and writes, shared by the session and its work until the work
// is over; then the session takes back what is its own.
struct ScanSession::FindJob
{
    FindRequest request;
    std::shared_ptr<const SignatureStore> signatures;
    QImage picture;  // shares the session's pixels: read only
    QImage marked;   // the session's marked picture, handed over: the circles go onto it
    ChannelBuffer buffer;
    ObjectScanner scanner;
    std::unique_ptr<Thumbnail> thumbnail;
    QThreadPool *pool = nullptr;
    std::atomic<bool> stop{false};
};

struct ScanSession::LearnJob
{
    QByteArray name;
    std::vector<LearnPicture> pictures;
    std::vector<LearnExample> examples;
    LearnSettings settings;
    bool relearn = false;
    LearnResult result;
};

namespace {

// Every this many circles the work looks whether it is to stop.
constexpr qsizetype circlesBetweenLooks = 16384;

// One circle for each of the items (hits or objects: a place and a signature), in its signature's
// colour and style; drawn(x, y) for each that changed a pixel. Every circlesBetweenLooks circles it
// looks whether to stop; false when it stopped.
template<typename Items, typename Drawn>
bool drawMarkerCircles(QPainter &painter, const Items &items, const ObjectSignature *table,
                       const std::atomic<bool> &stop, Drawn drawn)
{
    QPen pen(QColor(255, 0, 0, 255));
    pen.setWidth(markerPenWidth);
    painter.setPen(pen);
    MarkerStamps stamps;
    qsizetype count = 0;
    for (const auto &item : items) {
        const ObjectSignature &signature = table[item.signature];
        if (drawHitMarker(stamps, painter, pen, item.x, item.y, signature.markColor, Qt::PenStyle(signature.markStyle)))
            drawn(item.x, item.y);
        if (++count % circlesBetweenLooks == 0 && stop)
            return false;
    }
    return true;
}

QString outputError(const QString &fileName, const QString &reason)
{
    return QStringLiteral("%1: %2").arg(fileName, reason);
}

} // namespace

ScanSession::ScanSession(QObject *parent)
    : QObject(parent), signatures(std::make_shared<const SignatureStore>(SignatureStore::builtIn())),
      shownThumbnail(std::make_unique<Thumbnail>())
{
    // One thread scans and draws, the second writes results.dat beside it. They end when idle, and
    // keep nothing between two scans that the session does not hold itself.
    pool.setMaxThreadCount(2);
    connect(&findWatcher, &QFutureWatcher<FindResult>::finished, this, &ScanSession::findDone);
    connect(&learnWatcher, &QFutureWatcher<void>::finished, this, &ScanSession::learnDone);
    connect(&portal, &PortalScreenshot::finished, this, &ScanSession::portalDone);
}

ScanSession::~ScanSession()
{
    stopWork();
}

void ScanSession::stopWork()
{
    if (findJob)
        findJob->stop = true;
    findWatcher.waitForFinished();
    learnWatcher.waitForFinished();
    pool.waitForDone();
}

bool ScanSession::readSignatureFiles(const QStringList &fileNames, QString *error)
{
    SignatureStore joined;
    if (!::readSignatureFiles(fileNames, &joined, error))
        return false;
    setSignatureSet(joined);
    return true;
}

void ScanSession::setSignatureSet(const SignatureStore &set)
{
    signatures = std::make_shared<const SignatureStore>(set);
}

void ScanSession::fitBuffer()
{
    fitChannelBuffer(buffer, picture.width(), picture.height());
}

bool ScanSession::capture(QString *error)
{
    return captureBeneath({}, error);
}

bool ScanSession::startCapture(QString *error)
{
    if (isBusy()) {
        if (error)
            *error = ::tr("A scan is still running");
        return false;
    }
    picture = QImage();
    marked = QImage();
    QString reason;
    bool portalNeeded = false;
    const QPixmap grabbed = grabber.grab(&reason, &portalNeeded);
    capturing = true;
    if (portalNeeded) {
        portalOtherReason = reason;
        if (portal.start(&reason))
            return true;
        reason = portalCaptureError(portalOtherReason, reason);
        takeGrab(QPixmap(), std::nullopt, &reason);
    } else {
        takeGrab(grabbed, grabber.lastDigest(), &reason);
    }
    endCapture(reason);
    return true;
}

void ScanSession::portalDone()
{
    QString reason;
    if (portal.picture().isNull())
        reason = portalCaptureError(portalOtherReason, portal.errorString());
    takeGrab(QPixmap::fromImage(portal.picture()), std::nullopt, &reason);
    endCapture(reason);
}

void ScanSession::endCapture(const QString &error)
{
    capturing = false;
    emit captureFinished(!picture.isNull(), error);
}

bool ScanSession::canLeaveOutOwnWindows(QString *reason)
{
    return grabber.canLeaveOut(reason);
}

bool ScanSession::captureBeneath(const QList<quintptr> &ownWindows, QString *error, const CoveredPixels *covered)
{
    if (isBusy()) {
        *error = ::tr("A scan is still running");
        return false;
    }
    // The last capture goes first: a grab through shared memory then reuses its memory.
    picture = QImage();
    marked = QImage();
    if (ownWindows.isEmpty()) {
        const QPixmap grabbed = grabber.grab(error);
        return takeGrab(grabbed, grabber.lastDigest(), error, covered);
    }
    QList<WId> windows;
    for (const quintptr window : ownWindows)
        windows.append(WId(window));
    // Where the grab leaves the windows out, it shows what lies beneath the rings now; what lay
    // beneath them at the last scan is the fallback where it cannot, and for the pixels that it
    // could not read beneath them (left black: bare root window without a desktop picture).
    QString shortfall;
    const bool leftOut = grabber.canLeaveOut();
    const QPixmap grabbed = grabber.grabBeneath(windows, error, &shortfall);
    lastShortfall = shortfall;
    if (shortfall.isEmpty())
        return takeGrab(grabbed, grabber.lastDigest(), error);
    return takeGrab(grabbed, grabber.lastDigest(), error, covered,
                    leftOut ? CoveredPixels::WhereBlack : CoveredPixels::All);
}

bool ScanSession::takeGrab(const QPixmap &grabbed, std::optional<quint64> digest, QString *error,
                           const CoveredPixels *covered, CoveredPixels::Use use)
{
    const QImage image = grabbed.toImage();
    picture = toScanImage(image);
    // the grab's digest holds for the pixels as it took them: not once converted or written over
    grabDigest = picture.constBits() == image.constBits() ? digest : std::nullopt;
    if (picture.isNull() && !grabbed.isNull())
        *error = ::tr("Not enough memory for a picture of %1 x %2 pixels").arg(grabbed.width()).arg(grabbed.height());
    if (covered && !picture.isNull() && covered->size == picture.size()) {
        grabDigest.reset();
        // before the marked picture shares the pixels: written in place
        uchar *bits = picture.bits();
        const QRgb *under = covered->beneath.data();
        for (const CoveredPixels::Run &run : covered->runs) {
            auto *row = reinterpret_cast<QRgb *>(bits + run.y * picture.bytesPerLine()) + run.x;
            if (use == CoveredPixels::All) {
                std::memcpy(row, under, size_t(run.length) * 4);
            } else {
                for (int i = 0; i < run.length; ++i) {
                    if (row[i] == qRgb(0, 0, 0))
                        row[i] = under[i];
                }
            }
            under += run.length;
        }
    }
    marked = picture; // shares the pixels until the first circle
    isCapture = !picture.isNull();
    fitBuffer();
    return !picture.isNull();
}

void CoveredPixels::setMarkers(const std::vector<FoundObject> &objects, const ObjectSignature *table,
                              const QImage &picture)
{
    runs.clear();
    beneath.clear();
    size = picture.size();
    if (picture.depth() != 32)
        return;
    // Each signature's ring once: the runs of its stamp's pixels, from the stamp's corner.
    std::map<int, std::vector<MarkerRun>> stampRuns;
    for (const FoundObject &object : objects) {
        auto found = stampRuns.find(object.signature);
        if (found == stampRuns.end()) {
            const ObjectSignature &signature = table[object.signature];
            QPen pen(signature.markColor);
            pen.setWidth(markerPenWidth);
            pen.setStyle(Qt::PenStyle(signature.markStyle));
            found = stampRuns.emplace(object.signature, markerRuns(hitMarkerStamp(pen))).first;
        }
        const int cornerX = object.x - markerStampOrigin;
        const int cornerY = object.y - markerStampOrigin;
        for (const MarkerRun &run : found->second) {
            const int y = cornerY + run.y;
            const int left = std::max(0, cornerX + run.x);
            const int right = std::min(size.width(), cornerX + run.x + run.length);
            if (y < 0 || y >= size.height() || right <= left)
                continue;
            runs.push_back({left, y, right - left});
            const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            beneath.insert(beneath.end(), line + left, line + right);
        }
    }
}

bool ScanSession::load(const QString &fileName, QString *error)
{
    if (isBusy()) {
        *error = ::tr("A scan is still running");
        return false;
    }
    QImage loaded;
    if (!loadPicture(fileName, &loaded, error))
        return false;
    setPicture(loaded, false);
    return true;
}

void ScanSession::setPicture(const QImage &newPicture, bool capture)
{
    picture = toScanImage(newPicture);
    grabDigest.reset();
    marked = picture;
    isCapture = capture && !picture.isNull();
}

void ScanSession::setMarkedPicture(const QImage &picture)
{
    if (busy || picture.size() != this->picture.size())
        return;
    marked = picture.convertToFormat(this->picture.format());
}

bool ScanSession::save(const QString &fileName, QString *error) const
{
    return savePicture(picture, fileName, error);
}

QImage ScanSession::thumbnail(QSize fit, qreal ratio, bool whole)
{
    if (busy) // the work holds the thumbnail: the last one shown stands
        return QImage();
    if (whole || !shownThumbnail->madeFor(marked.size(), fit, ratio))
        shownThumbnail->make(marked, fit, ratio);
    else
        shownThumbnail->update(marked);
    return shownThumbnail->image();
}

std::shared_ptr<ScanSession::FindJob> ScanSession::prepareFind(const FindRequest &request)
{
    auto job = std::make_shared<FindJob>();
    job->request = request;
    job->request.repeat = std::max(1, request.repeat);
    job->signatures = signatures;
    job->picture = picture;
    job->marked = std::move(marked);
    marked = QImage();
    job->buffer = std::move(buffer);
    buffer = ChannelBuffer();
    job->scanner = std::move(scanner);
    job->thumbnail = std::move(shownThumbnail);
    job->pool = &pool;
    return job;
}

void ScanSession::takeBack(FindJob &job)
{
    marked = std::move(job.marked);
    buffer = std::move(job.buffer);
    scanner = std::move(job.scanner);
    shownThumbnail = std::move(job.thumbnail);
    if (!shownThumbnail)
        shownThumbnail = std::make_unique<Thumbnail>();
}

// The steps of every Find Objects, in their order. On the work's thread: it touches nothing but the
// job. A failed allocation in the scan is out of memory; in an output, that output's failure.
FindResult ScanSession::runFind(FindJob &job)
{
    FindResult result;
    const FindRequest &request = job.request;
    const SignatureSet set = job.signatures->set();
    const ObjectSignature *table = job.signatures->signatures();
    const QString size = ::tr("%1 x %2 pixels").arg(job.picture.width()).arg(job.picture.height());

    // The circles' picture becomes the marked picture's own beside the scan: after a capture it
    // shares its pixels with the unmarked picture, which the scan reads and which stays without them.
    const bool drawing = (request.circles || !request.markedFile.isEmpty()) && job.thumbnail;
    QFuture<void> ownCopy;
    if (drawing && !job.marked.isNull())
        ownCopy = QtConcurrent::run(job.pool, [&job] { job.marked.detach(); });
    try {
        fitChannelBuffer(job.buffer, job.picture.width(), job.picture.height());
        job.scanner.setStopFlag(&job.stop);
        TimingSummary times;
        for (int run = 0; run < request.repeat && !job.stop; ++run) {
            result.hits = HitList(); // the hits of one scan at a time
            QElapsedTimer timer;
            timer.start();
            result.hits = job.scanner.scan(job.picture, job.buffer, set);
            times.add(timer.nsecsElapsed());
        }
        job.scanner.setStopFlag(nullptr);
        leaveOut(result.hits, request.excludedAreas);
        result.scanMedianMs = times.medianMilliseconds();
    } catch (const std::bad_alloc &) {
        ownCopy.waitForFinished();
        result.outcome = FindResult::OutOfMemory;
        result.hits = HitList();
        result.error = ::tr("Not enough memory for the scan of a picture of %1").arg(size);
        return result;
    }
    ownCopy.waitForFinished();
    if (drawing && !job.marked.isNull() && job.marked.constBits() == job.picture.constBits()) {
        // the copy did not fit into memory
        const QString reason = ::tr("Not enough memory for the marked picture of %1").arg(size);
        result.error = request.markedFile.isEmpty() ? reason : outputError(request.markedFile, reason);
        return finished(job, result);
    }
    if (job.stop) {
        result.outcome = FindResult::Stopped;
        return result;
    }

    const auto writeResults = [&job, &result, table] {
        QString error;
        result.resultsWritten = ScanSession::writeResults(job.request.resultsFile, result.hits, table, &error, &job.stop);
        if (!result.resultsWritten)
            result.resultsError = error;
    };
    // Each picture file first where one is asked for, so that a failure there leaves results.dat as
    // it was; otherwise results.dat is written beside the circles.
    const bool pictureFiles = !request.unmarkedFile.isEmpty() || !request.markedFile.isEmpty();
    QString error;
    if (!request.unmarkedFile.isEmpty() && !savePicture(job.picture, request.unmarkedFile, &error)) {
        result.error = outputError(request.unmarkedFile, error);
        return finished(job, result);
    }
    QFuture<void> resultsBeside;
    if (!request.resultsFile.isEmpty() && !pictureFiles)
        resultsBeside = QtConcurrent::run(job.pool, writeResults);

    if (request.objects || request.markerLayer) {
        try {
            result.objects = groupObjects(result.hits);
            if (request.markerLayer)
                drawLayer(job, result);
        } catch (const std::bad_alloc &) {
            result.error = ::tr("Not enough memory for the circles of %1 hits").arg(result.hits.size());
        }
    }
    if (drawing && !job.marked.isNull() && result.error.isEmpty()) {
        try {
            drawCircles(job, result);
        } catch (const std::bad_alloc &) {
            result.error = ::tr("Not enough memory for the circles of %1 hits").arg(result.hits.size());
        }
        if (!request.markedFile.isEmpty() && result.error.isEmpty() && !job.stop
            && !savePicture(job.marked, request.markedFile, &error))
            result.error = outputError(request.markedFile, error);
    }
    resultsBeside.waitForFinished();
    if (!request.resultsFile.isEmpty() && pictureFiles && result.error.isEmpty() && !job.stop)
        writeResults();
    return finished(job, result);
}

bool ScanSession::writeResults(const QString &fileName, const HitList &hits, const ObjectSignature *table,
                               QString *error, const std::atomic<bool> *stop)
{
    try {
        return writeResultsFile(fileName, hits, table, error, stop);
    } catch (const std::bad_alloc &) {
        *error = ::tr("Not enough memory for the results text");
        return false;
    }
}

// Drops the hits whose circle's box (markerDiameter across, centred on the hit) meets one of the areas, keeping the others in their order.
void ScanSession::leaveOut(HitList &hits, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return;
    const auto excluded = [&areas](const ScanHit &hit) {
        const QRect box(hit.x - markerDiameter / 2, hit.y - markerDiameter / 2, markerDiameter, markerDiameter);
        return std::any_of(areas.begin(), areas.end(), [&box](const QRect &area) { return area.intersects(box); });
    };
    hits.erase(std::remove_if(hits.begin(), hits.end(), excluded), hits.end());
}

// The markers over the desktop: one circle per object, at its middle hit, drawn into a
// transparent layer of the picture's size.
void ScanSession::drawLayer(FindJob &job, FindResult &result)
{
    const ObjectSignature *table = job.signatures->signatures();
    QImage layer(job.picture.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        throw std::bad_alloc();
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    if (!drawMarkerCircles(painter, result.objects, table, job.stop, [](int, int) {}))
        return;
    painter.end();
    result.markerLayer = layer;
}

// The circles of the hits onto the marked picture, and the thumbnail scaled again where they are.
void ScanSession::drawCircles(FindJob &job, FindResult &result)
{
    const FindRequest &request = job.request;
    const ObjectSignature *table = job.signatures->signatures();
    QPainter painter(&job.marked);
    Thumbnail &thumbnail = *job.thumbnail;
    if (!drawMarkerCircles(painter, result.hits, table, job.stop,
                           [&thumbnail](int x, int y) { thumbnail.touch(hitMarkerBounds(x, y)); }))
        return;
    painter.end();
    if (!request.thumbnailFit.isValid())
        return;
    if (!job.thumbnail->madeFor(job.marked.size(), request.thumbnailFit, request.thumbnailRatio))
        job.thumbnail->make(job.marked, request.thumbnailFit, request.thumbnailRatio);
    else
        job.thumbnail->update(job.marked);
}

FindResult &ScanSession::finished(FindJob &job, FindResult &result)
{
    if (job.stop)
        result.outcome = FindResult::Stopped;
    result.hitCount = qsizetype(result.hits.size());
    if (!job.request.keepHits)
        result.hits = HitList();
    return result;
}

bool ScanSession::startFind(const FindRequest &request)
{
    if (isBusy())
        return false;
    busy = true;
    findTimer.start();
    findJob = prepareFind(request);
    std::shared_ptr<FindJob> job = findJob;
    findWatcher.setFuture(QtConcurrent::run(&pool, [job] { return runFind(*job); }));
    return true;
}

void ScanSession::findDone()
{
    if (!findJob)
        return;
    findResult = findWatcher.result();
    takeBack(*findJob);
    findJob.reset();
    findResult.elapsedMs = findTimer.elapsed();
    busy = false;
    emit findFinished();
}

FindResult ScanSession::find(const FindRequest &request)
{
    if (isBusy()) {
        FindResult none;
        none.outcome = FindResult::Stopped;
        return none;
    }
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<FindJob> job = prepareFind(request);
    FindResult result = runFind(*job);
    takeBack(*job);
    result.elapsedMs = timer.elapsed();
    findResult = result;
    return result;
}

bool ScanSession::startLearn(const QByteArray &name, const std::vector<LearnPicture> &pictures,
                             const std::vector<LearnExample> &examples, const LearnSettings &settings,
                             bool relearn)
{
    if (isBusy())
        return false;
    busy = true;
    learnError.clear();
    learnJob = std::make_shared<LearnJob>();
    learnJob->name = name;
    learnJob->pictures = pictures;
    learnJob->examples = examples;
    learnJob->settings = settings;
    learnJob->relearn = relearn;
    std::shared_ptr<LearnJob> job = learnJob;
    learnWatcher.setFuture(QtConcurrent::run(&pool, [job] {
        try {
            job->result = learnSignature(job->name, job->pictures, job->examples, job->settings);
        } catch (const std::bad_alloc &) {
            job->result = LearnResult();
            job->result.outcome = LearnResult::NotFound;
            job->result.message = ::tr("Not enough memory to learn from these pictures");
        }
    }));
    return true;
}

void ScanSession::learnDone()
{
    if (!learnJob)
        return;
    learnResult = std::move(learnJob->result);
    const bool relearn = learnJob->relearn;
    learnJob.reset();
    busy = false;
    if (learnResult.outcome == LearnResult::Learned) {
        SignatureStore inUse = *signatures;
        if (relearn ? replaceLearnedSignature(&inUse, learnResult.store, &learnError)
                    : addLearnedSignature(&inUse, learnResult.store, &learnError))
            setSignatureSet(inUse);
    }
    emit learnFinished();
}
