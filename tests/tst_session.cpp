// The scan session as the window and the scanner share it: a click while it works does nothing, the
// work is the scanner's own scan, and a window that goes while it works (the application told to
// quit) stops the work and leaves results.dat as it was.

#include "resultsfile.h"
#include "samplepicture.h"
#include "scansession.h"
#include "support/pictures.h"
#include "support/files.h"
#include "windowprobe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {


void writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void findIsTheScan();
    void clicksWhileBusyDoNothing();
    void quitDuringFind();
    void excludedAreasLeaveTheirHitsOut_data();
    void excludedAreasLeaveTheirHitsOut();

private:
    std::unique_ptr<QTemporaryDir> directory;
};

void SessionTest::init()
{
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(directory->path()));
}

// The session's Find Objects on its own thread finds what the scan finds, writes it, and announces
// its end once; the window's count follows it.
void SessionTest::findIsTheScan()
{
    const Sample::SamplePicture sample = Sample::makeSamplePicture();
    VandoFinder window(1, normalArgs);
    VandoFinderProbe probe(window);
    probe.setPicture(sample.picture);
    QSignalSpy scanned(&window, &VandoFinder::scanned);
    QSignalSpy finished(&probe.session(), &ScanSession::findFinished);
    probe.ui().findButton->click();
    QVERIFY(window.isWorking());
    QVERIFY(scanned.wait(30000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(probe.found(), int(sample.planted.size()));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(sample.planted.size()));
    QCOMPARE(readFile("results.dat"), resultsText(sample.planted, Signatures::table));
    QVERIFY(!window.isWorking());
}

// While a scan runs, Find Objects, Take Screen and Load Screen do nothing: one scan, one end.
void SessionTest::clicksWhileBusyDoNothing()
{
    VandoFinder window(2, debugArgs);
    VandoFinderProbe probe(window);
    probe.setPicture(pictures::floodPicture(2048, 2048));
    QSignalSpy scanned(&window, &VandoFinder::scanned);
    QSignalSpy captured(&window, &VandoFinder::captured);
    QSignalSpy loaded(&window, &VandoFinder::loaded);
    probe.ui().findButton->click();
    QVERIFY(probe.session().isBusy());
    probe.ui().findButton->click();
    probe.ui().takeButton->click();
    probe.ui().debugloadButton->click();
    QVERIFY(!probe.session().startFind(FindRequest()));
    QVERIFY(probe.waitIdle(120000));
    QTest::qWait(50); // anything started meanwhile would have announced itself by now
    QCOMPARE(scanned.size(), 1);
    QCOMPARE(captured.size(), 0);
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(probe.found(), 2042 * 1021);
}

// QCoreApplication::quit during a Find Objects of a flood: the event loop ends, the window goes,
// its session stops the work at its next step and waits for it, and results.dat is as it was.
void SessionTest::quitDuringFind()
{
    writeFile("results.dat", "Possible Kessel found at 1 2\n");
    auto window = std::make_unique<VandoFinder>(1, normalArgs);
    VandoFinderProbe probe(*window);
    probe.setPicture(pictures::floodPicture(8192, 4096));
    probe.ui().findButton->click();
    QVERIFY(window->isWorking());
    QElapsedTimer sinceQuit;
    QTimer::singleShot(300, qApp, [&sinceQuit] {
        sinceQuit.start();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QVERIFY(window->isWorking()); // the scan of 16 million hits is far from over
    window.reset();
    qInfo("the window went %lld ms after the quit", sinceQuit.elapsed());
    QVERIFY(sinceQuit.elapsed() < 2000); // guards against waiting for the whole work
    QCOMPARE(readFile("results.dat"), QByteArray("Possible Kessel found at 1 2\n"));
    QVERIFY(QDir().entryList({"results.dat?*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A hit whose circle's box (40 pixels across: x - 20 to x + 19) meets an excluded area is left out
// of the count, results.dat and the circles; a box that only borders the area is kept. On a busy
// 1920x1080 game-like picture, around its first hit.
void SessionTest::excludedAreasLeaveTheirHitsOut_data()
{
    QTest::addColumn<QRect>("area"); // relative to the first hit
    QTest::addColumn<bool>("firstLeftOut");
    QTest::newRow("left of the box, bordering it") << QRect(-60, -5, 40, 10) << false;
    QTest::newRow("left, meeting its first column") << QRect(-60, -5, 41, 10) << true;
    QTest::newRow("right of the box, bordering it") << QRect(20, -5, 30, 10) << false;
    QTest::newRow("right, meeting its last column") << QRect(19, -5, 30, 10) << true;
    QTest::newRow("above, bordering it") << QRect(-5, -60, 10, 40) << false;
    QTest::newRow("below, meeting its last row") << QRect(-5, 19, 10, 30) << true;
    QTest::newRow("a window around the hit") << QRect(-50, -25, 100, 50) << true;
}

void SessionTest::excludedAreasLeaveTheirHitsOut()
{
    QFETCH(QRect, area);
    QFETCH(bool, firstLeftOut);
    ScanSession session;
    session.setPicture(pictures::gamePicture(1920, 1080, 7), true);
    FindRequest request;
    request.keepHits = true;
    request.resultsFile.clear();
    const HitList all = session.find(request).hits;
    QVERIFY(all.size() > 100);
    const QRect excluded = area.translated(all.front().x, all.front().y);

    request.resultsFile = QStringLiteral("results.dat");
    request.excludedAreas = {excluded};
    const FindResult result = session.find(request);
    HitList kept;
    for (const ScanHit &hit : all) {
        if (!QRect(hit.x - 20, hit.y - 20, 40, 40).intersects(excluded))
            kept.push_back(hit);
    }
    const ScanHit first = all.front();
    const bool firstKept = std::any_of(result.hits.begin(), result.hits.end(), [&first](const ScanHit &hit) {
        return hit.x == first.x && hit.y == first.y && hit.signature == first.signature;
    });
    QCOMPARE(firstKept, !firstLeftOut);
    QCOMPARE(result.hitCount, qsizetype(kept.size()));
    QCOMPARE(resultsText(result.hits, Signatures::table), resultsText(kept, Signatures::table));
    QVERIFY(result.resultsWritten);
    QCOMPARE(readFile("results.dat"), resultsText(kept, Signatures::table));
}

QTEST_MAIN(SessionTest)
#include "tst_session.moc"
