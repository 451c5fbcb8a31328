// The window with VANDOFINDER_ENGINE set to a name that is no engine (see CMakeLists.txt): it says so
// in the status bar, naming the value and the engines available, and scans with auto.

#include "samplepicture.h"
#include "scanengine.h"
#include "windowprobe.h"

#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

class EngineSettingTest : public QObject
{
    Q_OBJECT

private slots:
    void unknownEngine();
};

void EngineSettingTest::unknownEngine()
{
    QCOMPARE(qEnvironmentVariable("VANDOFINDER_ENGINE"), QString("avx521"));
    QCOMPARE(ScanEngines::processEngine(), QString("auto"));
    QTemporaryDir directory;
    QVERIFY(QDir::setCurrent(directory.path()));

    VandoFinder window(1, normalArgs);
    VandoFinderProbe probe(window);
    const QString message = window.statusBar()->currentMessage();
    QVERIFY2(message.startsWith("VANDOFINDER_ENGINE=avx521 "), qPrintable(message));
    QVERIFY2(message.contains(ScanEngines::available().join(", ")), qPrintable(message));
    QVERIFY2(message.contains("auto"), qPrintable(message));

    const Sample::SamplePicture sample = Sample::makeSamplePicture();
    probe.setPicture(sample.picture);
    probe.ui().findButton->click();
    settle(probe.ui().findButton);
    QCOMPARE(probe.found(), int(sample.planted.size()));
    QVERIFY(window.statusBar()->currentMessage().isEmpty()); // a scan clears it, as any other message
}

QTEST_MAIN(EngineSettingTest)
#include "tst_enginesetting.moc"
