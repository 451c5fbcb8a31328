// The built-in signature table: the invariants the scan relies on.

#include "objectsignature.h"

#include <QSet>
#include <QTest>

#include <cstdlib>
#include <cstring>

// Walks Signatures::table row by row and holds its numbers against the constants of Signatures:
// the count of signatures, the total of tests and the scan margin. The slots share no state and
// change nothing, so their order does not matter. Where a check passes the signature's name as its
// text, a failure tells which row is wrong.
class SignatureTableTest : public QObject
{
    Q_OBJECT

private slots:
    void tableShape();
    void offsetsStayInsideTheMargin();
    void testsAdmitValues();
};

void SignatureTableTest::tableShape()
{
    int tests = 0;
    QSet<QByteArray> names;
    for (const ObjectSignature &signature : Signatures::table) {
        // Comes before the other checks because they use the name as their failure text; a failed
        // QVERIFY leaves the method.
        QVERIFY(signature.name && *signature.name);
        names.insert(signature.name);
        QVERIFY2(signature.testCount >= 2 && signature.testCount <= 5, signature.name);
        QVERIFY2(signature.requiredHits >= 1 && signature.requiredHits <= signature.testCount,
                 signature.name);
        QVERIFY(signature.tests);
        QCOMPARE(signature.markColor.alpha(), 255);
        QVERIFY(signature.markStyle == Qt::SolidLine || signature.markStyle == Qt::DotLine);
        tests += signature.testCount;
        for (int t = 0; t < signature.testCount; ++t)
            QVERIFY2(!signature.tests[t].exclude, signature.name);
    }
    // The set drops duplicates, so the sizes match only while each name is used once.
    QCOMPARE(names.size(), Signatures::signatureCount);
    QCOMPARE(tests, Signatures::testTotal);
    QCOMPARE(Signatures::scanMargin, 3);
    // Indexes 0 and 11 pin the order too: a signature inserted between them moves Bell off 11.
    QCOMPARE(QByteArray(Signatures::table[0].name), QByteArray("Scarecrow"));
    QCOMPARE(QByteArray(Signatures::table[11].name), QByteArray("Bell"));
}

void SignatureTableTest::offsetsStayInsideTheMargin()
{
    // Farthest offset on either axis over the whole table. The last check demands equality, so
    // offsets that reached only 2 would fail against a margin of 3.
    int largest = 0;
    for (const ObjectSignature &signature : Signatures::table) {
        QCOMPARE(signature.tests[0].dx, 0);
        QCOMPARE(signature.tests[0].dy, 0);
        QSet<QPair<int, int>> offsets;
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &test = signature.tests[t];
            QVERIFY2(std::abs(test.dx) <= Signatures::scanMargin, signature.name);
            QVERIFY2(std::abs(test.dy) <= Signatures::scanMargin, signature.name);
            largest = qMax(largest, qMax(std::abs(test.dx), std::abs(test.dy)));
            offsets.insert({test.dx, test.dy});
        }
        QVERIFY2(offsets.size() == signature.testCount, signature.name); // no shared offsets
    }
    QCOMPARE(largest, Signatures::scanMargin); // the margin is no wider than it must be
}

void SignatureTableTest::testsAdmitValues()
{
    for (const ObjectSignature &signature : Signatures::table) {
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &test = signature.tests[t];
            for (auto [min, max] : {std::pair(test.redMin, test.redMax),
                                    std::pair(test.greenMin, test.greenMax),
                                    std::pair(test.blueMin, test.blueMax)}) {
                QVERIFY2(min >= 0 && max <= 255, signature.name);
                // The bounds themselves do not pass: 10 and 20 admit 11 to 19, nine values.
                QVERIFY2(max - min >= 10, signature.name); // at least nine values pass
            }
        }
    }
}

QTEST_APPLESS_MAIN(SignatureTableTest)
#include "tst_signaturetable.moc"
