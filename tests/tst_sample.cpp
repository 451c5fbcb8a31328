// The sample picture: its background gives no hit, and the committed data/sample.png is the
// generated picture and scans to exactly the planted hits.

#include "picturefile.h"
#include "samplepicture.h"
#include "scanfixtures.h"

#include <QSet>
#include <QTest>

class SampleTest : public QObject
{
    Q_OBJECT

private slots:
    void backgroundPassesNoTest();
    void sampleHasEveryObject();
    void committedSampleScansToThePlantedHits();
};

void SampleTest::backgroundPassesNoTest()
{
    const QImage background = Sample::drawBackground();
    QCOMPARE(background.size(), QSize(Sample::width, Sample::height));
    QVERIFY(ScanFixtures::scan(background).isEmpty());

    // Stronger: no colour of it passes any single test, so planted pixels never pair up with it.
    QSet<QRgb> colors;
    for (int y = 0; y < background.height(); ++y) {
        for (int x = 0; x < background.width(); ++x)
            colors.insert(background.pixel(x, y));
    }
    QVERIFY(colors.size() > 20); // textured, not flat
    for (const ObjectSignature &signature : Signatures::table) {
        for (int t = 0; t < signature.testCount; ++t) {
            const ScanFixtures::OneTestSet one(signature.tests[t]);
            for (const QRgb color : std::as_const(colors)) {
                QVERIFY2(!one.passes(color),
                         qPrintable(QStringLiteral("%1 test %2 passes #%3")
                                            .arg(signature.name).arg(t).arg(color, 6, 16)));
            }
        }
    }
}

void SampleTest::sampleHasEveryObject()
{
    const Sample::SamplePicture sample = Sample::makeSamplePicture();
    QList<int> perSignature(Signatures::signatureCount, 0);
    for (const ScanHit &hit : sample.planted)
        ++perSignature[hit.signature];
    for (int k = 0; k < Signatures::signatureCount; ++k)
        QVERIFY2(perSignature[k] >= 1, Signatures::table[k].name);
    QCOMPARE(perSignature[2], 3); // "Herbs" with all tests, tests 0 and 2, tests 1 and 2
    QCOMPARE(ScanFixtures::scan(sample.picture), ScanFixtures::toList(sample.planted));
}

void SampleTest::committedSampleScansToThePlantedHits()
{
    const QString fileName = qEnvironmentVariable("SAMPLE_PICTURE");
    QVERIFY2(!fileName.isEmpty(), "SAMPLE_PICTURE is not set");
    QImage committed;
    QString error;
    QVERIFY2(loadPicture(fileName, &committed, &error), qPrintable(error));

    const Sample::SamplePicture sample = Sample::makeSamplePicture();
    // After a change of the generator: build/tools/make-sample data/sample.png
    QVERIFY2(committed == sample.picture, "data/sample.png is not what make-sample draws");
    QCOMPARE(ScanFixtures::scan(committed), ScanFixtures::toList(sample.planted));
}

QTEST_GUILESS_MAIN(SampleTest)
#include "tst_sample.moc"
