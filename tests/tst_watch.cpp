// Watch (ScanWatch) on a private X server: the timing rule of its rounds, by itself and on the real
// loop (fast rounds, and rounds longer than the period), and what a round changes: the markers only
// where the objects changed, results.dat only where the hits changed; the screens' changes
// (ScreenChanges, the X server's damage) and the rounds of a still desktop, which grab nothing.

#include "capturetesting.h"
#include "desktopcapture.h"
#include "desktopmarkers.h"
#include "support/pictures.h"
#include "scansession.h"
#include "scanwatch.h"
#include "screenchanges.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <sys/stat.h>

namespace {

const char everythingSet[] = R"({ "version": 1, "scanMargin": 0, "signatures": [
  { "name": "Everything", "requiredHits": 1,
    "tests": [ { "dx": 0, "dy": 0, "red": [-1, 256], "green": [-1, 256], "blue": [-1, 256] } ] } ] })";

// A picture whose background no test admits, with objects of the built-in table planted by name.
struct Planting
{
    const char *name;
    int x;
    int y;
};
QImage plantedPicture(QSize size, std::initializer_list<Planting> plantings, unsigned seed)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(qRgb(20, 240, 250));
    pictures::Random random(seed);
    for (const Planting &planting : plantings) {
        for (const ObjectSignature &signature : Signatures::table) {
            if (QByteArray(signature.name) == planting.name)
                pictures::plant(picture, signature, planting.x, planting.y, random);
        }
    }
    return picture;
}

// Screens that never change, for the watch's own rule: only the first round of a start grabs.
class NeverChanged : public ScreenChanges
{
public:
    explicit NeverChanged(int *looks) : looks(looks) {}
    bool changedSinceLast() override
    {
        ++*looks;
        return false;
    }

private:
    int *looks;
};

// Screens that change when the test says so, and tell it at once, as the X server's damage does.
class ToldChanges : public ScreenChanges
{
public:
    bool changedSinceLast() override
    {
        const bool was = changed;
        changed = false;
        return was;
    }
    void notifyChanges(std::function<void()> told) override { notify = std::move(told); }
    void change()
    {
        changed = true;
        if (notify)
            notify();
    }

private:
    bool changed = false;
    std::function<void()> notify;
};

// Watch at 50 Hz with its rings shown over the desktop, counting the marker updates.
struct ShownWatch
{
    ShownWatch()
    {
        watch.setRate(50);
        watch.setMarkerUpdate([this](const std::vector<FoundObject> &objects) {
            ++updates;
            QVERIFY(markers.update(objects, session.signatureSet().signatures()));
            QGuiApplication::sync();
        });
    }
    ScanSession session;
    ScanWatch watch{&session};
    DesktopMarkers markers;
    int updates = 0;
};

qint64 inodeOf(const QString &fileName)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(fileName).constData(), &status) == 0 ? qint64(status.st_ino) : -1;
}

} // namespace

class WatchTest : public QObject
{
    Q_OBJECT

private slots:
    void delayBeforeNext_data();
    void delayBeforeNext();
    void validRate_data();
    void validRate();
    void roundsKeepTheRule_data();
    void roundsKeepTheRule();
    void changesOnlyWhereTheyChanged();
    void ringsHideNoObject();
    void ownWindowsLeftOut();
    void screenChanges_data();
    void screenChanges();
    void stillDesktopSkipsRounds();
    void skipsOnlyAfterAScanOfThisStart();
    void aReportedChangeIsLookedAtOnce();
    void samePictureIsNotScannedAgain();
};

void WatchTest::delayBeforeNext_data()
{
    QTest::addColumn<qint64>("since");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("delay");
    QTest::newRow("no round yet") << qint64(-1) << 10.0 << qint64(0);
    QTest::newRow("just started") << qint64(0) << 10.0 << qint64(100);
    QTest::newRow("1 ms in") << qint64(1) << 10.0 << qint64(99);
    QTest::newRow("1 ms before the period") << qint64(99) << 10.0 << qint64(1);
    QTest::newRow("at the period") << qint64(100) << 10.0 << qint64(0);
    QTest::newRow("a long round") << qint64(5000) << 10.0 << qint64(0);
    QTest::newRow("3 Hz: the period rounded up") << qint64(0) << 3.0 << qint64(334);
    QTest::newRow("3 Hz, 333 ms in") << qint64(333) << 3.0 << qint64(1);
    QTest::newRow("3 Hz, at the period") << qint64(334) << 3.0 << qint64(0);
    QTest::newRow("100 Hz") << qint64(4) << 100.0 << qint64(6);
    QTest::newRow("0.5 Hz") << qint64(0) << 0.5 << qint64(2000);
}

void WatchTest::delayBeforeNext()
{
    QFETCH(qint64, since);
    QFETCH(double, rate);
    QFETCH(qint64, delay);
    QCOMPARE(ScanWatch::delayBeforeNext(since, rate), delay);
}

void WatchTest::validRate_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("valid");
    QTest::newRow("10") << 10.0 << true;
    QTest::newRow("0.1") << 0.1 << true;
    QTest::newRow("100") << 100.0 << true;
    QTest::newRow("0") << 0.0 << false;
    QTest::newRow("-1") << -1.0 << false;
    QTest::newRow("100.01") << 100.01 << false;
    QTest::newRow("nan") << std::nan("") << false;
    QTest::newRow("infinity") << HUGE_VAL << false;
}

void WatchTest::validRate()
{
    QFETCH(double, rate);
    QFETCH(bool, valid);
    QCOMPARE(ScanWatch::validRate(rate), valid);
    ScanSession session;
    ScanWatch watch(&session);
    watch.setRate(rate);
    QCOMPARE(watch.rate(), valid ? rate : ScanWatch::defaultRate);
}

// The real loop: a round starts no earlier than the period after the last one started, and never
// before the last one is over; with rounds longer than the period, each starts once the last is over.
void WatchTest::roundsKeepTheRule_data()
{
    QTest::addColumn<bool>("flood");
    QTest::addColumn<double>("rate");
    QTest::newRow("rounds shorter than the period (20 Hz)") << false << 20.0;
    QTest::newRow("rounds longer than the period (a flood at 100 Hz)") << true << 100.0;
}

void WatchTest::roundsKeepTheRule()
{
    QFETCH(bool, flood);
    QFETCH(double, rate);
    QTemporaryDir directory;
    ScanSession session;
    if (flood) {
        QFile file(directory.filePath("everything.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(everythingSet);
        file.close();
        QString error;
        QVERIFY2(session.readSignatureFiles({file.fileName()}, &error), qPrintable(error));
    }
    ScanWatch watch(&session);
    watch.setRate(rate);
    watch.setRequestSource([&directory] {
        FindRequest request;
        request.resultsFile = directory.filePath("results.dat");
        return request;
    });
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> starts;
    std::vector<qint64> ends;
    bool overlapped = false;
    connect(&watch, &ScanWatch::roundStarted, this, [&] {
        overlapped = overlapped || starts.size() != ends.size();
        starts.push_back(clock.nsecsElapsed());
    });
    connect(&watch, &ScanWatch::roundFinished, this, [&] {
        overlapped = overlapped || ends.size() + 1 != starts.size();
        ends.push_back(clock.nsecsElapsed());
    });
    QString failure;
    connect(&watch, &ScanWatch::roundFailed, this, [&failure](const QString &message) { failure = message; });
    watch.start();
    QVERIFY(QTest::qWaitFor([&] { return ends.size() >= 12; }, 60000));
    watch.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!overlapped);
    const qint64 periodNs = qint64(std::ceil(1000.0 / rate)) * 1000000;
    qint64 longest = 0;
    for (size_t i = 1; i < ends.size(); ++i) {
        QVERIFY2(starts[i] - starts[i - 1] >= periodNs - 1000000,
                 qPrintable(QString("round %1 started %2 ms after the last").arg(i).arg((starts[i] - starts[i - 1]) / 1e6)));
        QVERIFY(starts[i] >= ends[i - 1]);
        longest = std::max(longest, ends[i - 1] - starts[i - 1]);
    }
    if (flood) // the case is what it says
        QVERIFY2(longest > periodNs, qPrintable(QString("the longest round took %1 ms").arg(longest / 1e6)));
    // None is lost: the rounds counted are those begun and finished.
    QCOMPARE(watch.rounds(), qint64(ends.size()));
    // Stopped: no round starts any more.
    const size_t startedBefore = starts.size();
    QTest::qWait(int(3 * periodNs / 1000000) + 50);
    QCOMPARE(starts.size(), startedBefore);
}

// On an unchanged desktop the markers are updated once and results.dat written once; when the
// object moves, both change again, and results.dat holds its new place.
void WatchTest::changesOnlyWhereTheyChanged()
{
    QTemporaryDir directory;
    const QString results = directory.filePath("results.dat");
    PictureWindow object(plantedPicture(QSize(60, 60), {{"Kessel", 30, 30}}, 7), QRect(200, 100, 60, 60));
    object.show();
    QVERIFY(QTest::qWaitForWindowExposed(&object));
    QGuiApplication::sync();

    ScanSession session;
    ScanWatch watch(&session);
    watch.setRate(50);
    watch.setRequestSource([&results] {
        FindRequest request;
        request.resultsFile = results;
        return request;
    });
    std::vector<std::vector<FoundObject>> updates;
    watch.setMarkerUpdate([&updates](const std::vector<FoundObject> &objects) { updates.push_back(objects); });
    watch.start();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= 8; }, 30000));
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(updates[0].size(), size_t(1));
    QCOMPARE(watch.objects().size(), size_t(1));
    QCOMPARE(QPoint(watch.objects()[0].x, watch.objects()[0].y), QPoint(230, 130));
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Possible Kessel found at 230 130\n"));
    file.close();
    const qint64 inode = inodeOf(results);
    const QDateTime written = QFileInfo(results).lastModified();
    const qint64 roundsStill = watch.rounds();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= roundsStill + 8; }, 30000));
    QCOMPARE(inodeOf(results), inode);
    QCOMPARE(QFileInfo(results).lastModified(), written);
    QCOMPARE(updates.size(), size_t(1));

    object.setPosition(260, 140);
    QGuiApplication::sync();
    QVERIFY(QTest::qWaitFor([&] { return updates.size() == 2 && inodeOf(results) != inode; }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= roundsStill + 24; }, 30000));
    QCOMPARE(updates.size(), size_t(2));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Possible Kessel found at 290 170\n"));
    file.close();

    // The object gone: no object takes the markers away, and results.dat is empty.
    object.hide();
    QGuiApplication::sync();
    QVERIFY(QTest::qWaitFor([&] { return updates.size() == 3; }, 30000));
    QVERIFY(updates[2].empty());
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(results).size() == 0; }, 30000));
    watch.stop();
}

// The rings over the desktop are in the grabs of the rounds after them; a ring over a neighbouring
// object must not hide it (nor make a hit of its own): on a still desktop the objects, and with them
// the markers, stay as the first round found them.
void WatchTest::ringsHideNoObject()
{
    // A Kuerbis at (20, 30) and a Kessel at (40, 30): each lies under the other's ring.
    PictureWindow neighbours(plantedPicture(QSize(80, 60), {{"Kuerbis", 20, 30}, {"Kessel", 40, 30}}, 11),
                             QRect(200, 100, 80, 60));
    neighbours.show();
    QVERIFY(QTest::qWaitForWindowExposed(&neighbours));
    QGuiApplication::sync();

    ShownWatch shown;
    ScanWatch &watch = shown.watch;
    const int &updates = shown.updates;
    watch.start();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= 15; }, 30000));
    watch.stop();
    QVERIFY(shown.markers.isShown());
    QCOMPARE(watch.objects().size(), size_t(2));
    QCOMPARE(watch.hitCount(), qsizetype(2));
    QCOMPARE(updates, 1);
}

// With the markers' windows handed to the grab, what lies beneath a ring is read as it is now: a
// Kessel that comes in under the Kuerbis's ring after that ring is shown is found (what lay beneath
// the ring at the last scan did not have it), and the picture of the round, which Save Screen
// writes, holds no ring pixel.
void WatchTest::ownWindowsLeftOut()
{
    const QRect place(200, 100, 120, 100); // the rings lie inside it
    PictureWindow alone(plantedPicture(place.size(), {{"Kuerbis", 40, 50}}, 11), place);
    alone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&alone));
    QGuiApplication::sync();

    ScanSession session;
    QString reason;
    QVERIFY2(session.canLeaveOutOwnWindows(&reason), qPrintable(reason));
    ScanWatch watch(&session);
    watch.setRate(50);
    DesktopMarkers markers;
    watch.setOwnWindows([&markers] {
        QList<quintptr> windows;
        for (const QWidget *marker : markers.windows())
            windows.append(quintptr(marker->winId()));
        return windows;
    });
    watch.setMarkerUpdate([&markers, &session](const std::vector<FoundObject> &objects) {
        QVERIFY(markers.update(objects, session.signatureSet().signatures()));
        QGuiApplication::sync();
    });
    watch.start();
    QVERIFY(QTest::qWaitFor([&] { return markers.isShown() && watch.objects().size() == 1; }, 30000));
    const qint64 shownAt = watch.rounds();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= shownAt + 3; }, 30000));

    PictureWindow joined(plantedPicture(place.size(), {{"Kuerbis", 40, 50}, {"Kessel", 60, 50}}, 11), place);
    joined.show();
    QVERIFY(QTest::qWaitForWindowExposed(&joined));
    QGuiApplication::sync();
    QVERIFY(QTest::qWaitFor([&] { return watch.objects().size() == 2; }, 10000));
    watch.stop();
    QVERIFY(QTest::qWaitFor([&] { return !session.isBusy(); }, 30000));
    QVERIFY(markers.isShown());
    QCOMPARE(watch.hitCount(), qsizetype(2));
    QVERIFY(session.beneathShortfall().isEmpty());
    QVERIFY(sameColours(session.screenImage().copy(place), joined.shown()));
}

// What the X server's damage counts as a change: anything drawn on the screen, and nothing else.
enum class ScreenAction { Nothing, Move, MoveCovering, Repaint, RepaintCovering, Map, Unmap };
Q_DECLARE_METATYPE(ScreenAction)

void WatchTest::screenChanges_data()
{
    QTest::addColumn<ScreenAction>("action");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("changed");
    // Also with the windows redirected off the screen, as watch's grab beneath its markers has them.
    for (const bool redirected : {false, true}) {
        const char *how = redirected ? ", redirected" : "";
        QTest::addRow("nothing drawn%s", how) << ScreenAction::Nothing << redirected << false << false;
        QTest::addRow("a window moved by a pixel%s", how) << ScreenAction::Move << redirected << false << true;
        QTest::addRow("a window over the whole screen moved by a pixel%s", how)
                << ScreenAction::MoveCovering << redirected << false << true;
        QTest::addRow("a window repainted in place%s", how) << ScreenAction::Repaint << redirected << false << true;
        QTest::addRow("a window mapped%s", how) << ScreenAction::Map << redirected << false << true;
        QTest::addRow("a window unmapped%s", how) << ScreenAction::Unmap << redirected << false << true;
        // The tool's own windows (the markers as they are updated) are no change, nor is the
        // drawing of the screen for them.
        QTest::addRow("an own window repainted in place%s", how) << ScreenAction::Repaint << redirected << true << false;
        QTest::addRow("an own window mapped%s", how) << ScreenAction::Map << redirected << true << false;
        QTest::addRow("an own window over the whole screen repainted%s", how)
                << ScreenAction::RepaintCovering << redirected << true << false;
    }
}

void WatchTest::screenChanges()
{
    QFETCH(ScreenAction, action);
    QFETCH(bool, redirected);
    QFETCH(bool, own);
    QFETCH(bool, changed);
    DesktopGrabber grabber;
    if (redirected)
        QVERIFY(grabber.canLeaveOut());
    PictureWindow shown(plantedPicture(QSize(40, 30), {}, 3), QRect(100, 100, 40, 30));
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    PictureWindow hidden(plantedPicture(QSize(30, 20), {}, 4), QRect(300, 200, 30, 20));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    PictureWindow covering(pictures::gamePicture(screen.width() + 8, screen.height() + 8, 5),
                           QRect(QPoint(0, 0), screen + QSize(8, 8)));
    if (action == ScreenAction::MoveCovering || action == ScreenAction::RepaintCovering) {
        covering.show();
        QVERIFY(QTest::qWaitForWindowExposed(&covering));
    }
    QGuiApplication::sync();
    QTest::qWait(50);
    QGuiApplication::sync();

    const std::unique_ptr<ScreenChanges> changes = makeScreenChanges();
    if (own)
        changes->setOwnWindows({quintptr(shown.winId()), quintptr(hidden.winId()), quintptr(covering.winId())});
    QVERIFY(changes->changedSinceLast()); // the first look
    QVERIFY(!changes->changedSinceLast()); // nothing since
    switch (action) {
    case ScreenAction::Nothing:
        break;
    case ScreenAction::Move:
        shown.setPosition(101, 100);
        break;
    case ScreenAction::MoveCovering:
        covering.setPosition(-1, 0);
        break;
    case ScreenAction::Repaint:
        shown.update();
        break;
    case ScreenAction::RepaintCovering:
        covering.update();
        break;
    case ScreenAction::Map:
        hidden.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hidden));
        break;
    case ScreenAction::Unmap:
        shown.hide();
        break;
    }
    QTest::qWait(50); // a window shown paints once it is exposed
    QGuiApplication::sync();
    QCOMPARE(changes->changedSinceLast(), changed);
    // Counted once: the next look, with nothing drawn since, sees no change; a window new on the
    // screen counts at the look after too (its damage starts as its whole area).
    QGuiApplication::sync();
    if (action == ScreenAction::Map)
        changes->changedSinceLast();
    QCOMPARE(changes->changedSinceLast(), false);
}

// On a still desktop with its marker over it, only the first rounds grab and scan (the first, and
// the one after its marker update, which the markers' drawing makes); every later round is left out,
// its object and marker kept. A move of the object is seen by the next round.
void WatchTest::stillDesktopSkipsRounds()
{
    PictureWindow object(plantedPicture(QSize(60, 60), {{"Kessel", 30, 30}}, 7), QRect(200, 100, 60, 60));
    object.show();
    QVERIFY(QTest::qWaitForWindowExposed(&object));
    QGuiApplication::sync();

    ShownWatch shown;
    ScanSession &session = shown.session;
    ScanWatch &watch = shown.watch;
    const int &updates = shown.updates;
    watch.start();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= 5; }, 30000));
    const qint64 rounds = watch.rounds();
    const qint64 skipped = watch.skippedRounds();
    QVERIFY2(skipped >= rounds - 3, qPrintable(QString("%1 of %2 rounds skipped").arg(skipped).arg(rounds)));
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= rounds + 10; }, 30000));
    QCOMPARE(watch.skippedRounds() - skipped, watch.rounds() - rounds);
    QCOMPARE(updates, 1);
    QCOMPARE(watch.objects().size(), size_t(1));
    QCOMPARE(QPoint(watch.objects()[0].x, watch.objects()[0].y), QPoint(230, 130));

    // The move: the round that starts next grabs, finds the object at its new place and moves the
    // marker (the round under way at the move, if any, is left out of the count).
    const qint64 roundsBefore = watch.rounds() + (session.isBusy() ? 1 : 0);
    object.setPosition(260, 140);
    QGuiApplication::sync();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= roundsBefore + 1; }, 30000));
    QCOMPARE(updates, 2);
    QCOMPARE(QPoint(watch.objects()[0].x, watch.objects()[0].y), QPoint(290, 170));
    watch.stop();
}

// The watch's own rule, with screens that never change: the first round of every start grabs and
// scans (what was shown and written before may have been replaced meanwhile), the rest are skipped.
void WatchTest::skipsOnlyAfterAScanOfThisStart()
{
    ScanSession session;
    ScanWatch watch(&session);
    watch.setRate(50);
    int looks = 0;
    watch.setScreenChanges(std::make_unique<NeverChanged>(&looks));
    int updates = 0;
    watch.setMarkerUpdate([&updates](const std::vector<FoundObject> &) { ++updates; });
    for (int start = 1; start <= 2; ++start) {
        const qint64 rounds = watch.rounds();
        const qint64 skipped = watch.skippedRounds();
        watch.start();
        QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= rounds + 6; }, 30000));
        watch.stop();
        QVERIFY(QTest::qWaitFor([&] { return !session.isBusy(); }, 30000));
        QCOMPARE(watch.skippedRounds() - skipped, watch.rounds() - rounds - 1);
        QCOMPARE(updates, start); // each start shows its markers once
    }
    QCOMPARE(qint64(looks), watch.rounds());
}

// A change that the window system reports starts the round that looks at it at once, where the
// last grab began a period ago or more, instead of at the next look; and never sooner than that.
void WatchTest::aReportedChangeIsLookedAtOnce()
{
    ScanSession session;
    ScanWatch watch(&session);
    watch.setRate(1); // looks a second apart
    auto owned = std::make_unique<ToldChanges>();
    ToldChanges *changes = owned.get();
    watch.setScreenChanges(std::move(owned));
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> started;
    connect(&watch, &ScanWatch::roundStarted, [&] { started.push_back(clock.elapsed()); });
    watch.start();
    // The first round grabs; the look a second later finds nothing.
    QVERIFY(QTest::qWaitFor([&] { return watch.skippedRounds() == 1; }, 30000));
    const qint64 told = clock.elapsed();
    changes->change();
    QVERIFY(QTest::qWaitFor([&] { return started.size() == 3; }, 30000));
    QVERIFY2(started[2] - told < 500, qPrintable(QString::number(started[2] - told)));
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() == 3; }, 30000));
    QVERIFY(watch.lastGrabNs() > 0); // it grabbed
    // Told again right after that grab: the rate holds, the next round waits for its period.
    changes->change();
    QVERIFY(QTest::qWaitFor([&] { return started.size() == 4; }, 30000));
    QVERIFY2(started[3] - started[2] >= 1000, qPrintable(QString::number(started[3] - started[2])));
    watch.stop();
    QVERIFY(QTest::qWaitFor([&] { return !session.isBusy(); }, 30000));
}

// Screens said to change at every look, but nothing on them does (a window repainting the same
// pixels): every round grabs, and only the first scans; a real change is scanned again.
void WatchTest::samePictureIsNotScannedAgain()
{
    const QRect place(200, 100, 200, 120);
    PictureWindow object(plantedPicture(place.size(), {{"Kessel", 30, 30}}, 9), place);
    object.show();
    QVERIFY(QTest::qWaitForWindowExposed(&object));
    ScanSession session;
    ScanWatch watch(&session);
    watch.setRate(50);
    auto owned = std::make_unique<ToldChanges>();
    ToldChanges *changes = owned.get();
    watch.setScreenChanges(std::move(owned));
    int scans = 0;
    connect(&session, &ScanSession::findFinished, [&scans] { ++scans; });
    connect(&watch, &ScanWatch::roundStarted, [changes] { changes->change(); });
    watch.start();
    QVERIFY(QTest::qWaitFor([&] { return watch.rounds() >= 8; }, 30000));
    QCOMPARE(scans, 1);
    QCOMPARE(watch.skippedRounds(), watch.rounds() - 1);
    QCOMPARE(watch.objects().size(), size_t(1));
    object.setPosition(250, 130);
    QGuiApplication::sync();
    QVERIFY(QTest::qWaitFor([&] { return watch.objects().size() == 1 && watch.objects()[0].x == 280; }, 30000));
    QCOMPARE(scans, 2);
    watch.stop();
    QVERIFY(QTest::qWaitFor([&] { return !session.isBusy(); }, 30000));
}

QTEST_MAIN(WatchTest)
#include "tst_watch.moc"
