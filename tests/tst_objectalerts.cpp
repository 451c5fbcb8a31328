/*
 * Drives the choice of alerts with written scripts of scans instead of a screen. A script is
 * parsed into lists of found objects with times in milliseconds, these go one after the other
 * through one ObjectAlerts, and the alerts it returns are turned back into text and compared with
 * the expected list. Order matters, because each scan is judged against the one before it. Further
 * tests check the lookup of the last scan against a plain comparison on random scans, the turning
 * of names into signature indices with its error texts, and a sender that has no way to show
 * anything.
 */
#include "alertsender.h"
#include "nonotifier.h"
#include "objectalerts.h"
#include "signaturestore.h"

#include <QtTest>

#include <random>

// Which objects of the watched scans are worth an alert (--alert), without a clock or a bus: an
// object of an alerted kind that the last scan had no object of its kind near (less than a box,
// 40 pixels, away in x and y), at most one alert per kind in 5 s, the rest dropped.
class ObjectAlertsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row that the slot of the same name with _data added, so
    // the two must keep matching names.
    void scans_data();
    void scans();
    void nearInLastScanAmongMany();
    void namesOfTheSet_data();
    void namesOfTheSet();
    void kindsOfAFileSet();
    void noNotifierTellsOnce();
};

namespace {

// A store as a signature file gives it: names of its own, one with a character beyond ASCII.
SignatureStore fileSet()
{
    SignatureStore store;
    QStringList names{QStringLiteral("Kürbis-Laterne")};
    // The lantern takes index 0, so "Object i" has index i and the set has 14 entries.
    // kindsOfAFileSet() relies on 13 being the last index, and namesOfTheSet_data() on there being
    // more names than an error message lists.
    for (int i = 1; i <= 13; ++i)
        names += QStringLiteral("Object %1").arg(i);
    for (const QString &name : names) {
        SignatureStore::Entry entry;
        entry.name = name.toUtf8();
        entry.requiredHits = 1;
        // The entries differ in their names only; no picture is scanned with this set here.
        entry.tests = {PixelTest{10, 20, 10, 20, 10, 20, 0, 0, false}};
        store.add(entry);
    }
    return store;
}

// One step of a script. A step that forgets leaves the time and the objects at their defaults, and
// scans() does not read them.
struct Scan
{
    bool forget = false; // ObjectAlerts::forgetLastScan() instead of a scan
    qint64 at = 0;
    std::vector<FoundObject> objects;
};

// "0: Kessel 100 100, Banner 3 4; 6000: ; forget; 7000: Kessel 1 1": scans at their times, each
// with its objects as NAME X Y (the name may have spaces), or the last scan forgotten.
std::vector<Scan> parseScans(const SignatureStore &store, const QString &script)
{
    std::vector<Scan> scans;
    for (const QString &part : script.split(QLatin1Char(';'))) {
        Scan scan;
        if (part.trimmed() == QLatin1String("forget")) {
            scan.forget = true;
            scans.push_back(scan);
            continue;
        }
        // Each part other than "forget" needs its colon: the time in milliseconds stands before
        // it, the objects after it.
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        scan.at = part.left(colon).trimmed().toLongLong();
        for (const QString &text : part.mid(colon + 1).split(QLatin1Char(','))) {
            // "3000: " gives one blank text, which is skipped, but the scan itself is still added
            // with no objects. That is how a script makes an object vanish.
            if (text.trimmed().isEmpty())
                continue;
            // Read from the end, since only the name can have spaces: "Herb (hidden) 3 4" gives y
            // 4, then x 3, and the words left are joined to "Herb (hidden)".
            QStringList words = text.trimmed().split(QLatin1Char(' '));
            FoundObject object;
            object.y = words.takeLast().toInt();
            object.x = words.takeLast().toInt();
            object.signature = store.indexOf(words.join(QLatin1Char(' ')).toUtf8());
            object.hits = 1;
            // A misspelt name in a script stops the whole test program, so that a row expecting no
            // alert cannot pass just because its object was never found.
            if (object.signature < 0)
                qFatal("no signature named in \"%s\"", qPrintable(text));
            scan.objects.push_back(object);
        }
        scans.push_back(scan);
    }
    return scans;
}

std::vector<int> indicesOf(const SignatureStore &store, const QStringList &names)
{
    // Keeps the order and any duplicates of the names and checks none of them, so callers pass
    // names that the store has.
    std::vector<int> indices;
    for (const QString &name : names)
        indices.push_back(store.indexOf(name.toUtf8()));
    return indices;
}

QString describe(qint64 at, const ObjectAlert &alert)
{
    // The same form as a scan with one object in a script, such as "6000: Kessel 140 100", so the
    // expected alerts can be read against the script.
    return QStringLiteral("%1: %2 %3 %4").arg(at).arg(alert.name).arg(alert.x).arg(alert.y);
}

} // namespace

void ObjectAlertsTest::scans_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("scans");
    QTest::addColumn<QStringList>("expected");

    const QStringList kessel{QStringLiteral("Kessel")};
    const QStringList kesselBanner{QStringLiteral("Kessel"), QStringLiteral("Banner")};
    QTest::newRow("appears") << kessel << "0: ; 1000: Kessel 100 100" << QStringList{"1000: Kessel 100 100"};
    QTest::newRow("on the desktop when the watching starts")
        << kessel << "0: Kessel 100 100" << QStringList{"0: Kessel 100 100"};
    // Nothing was sent before, so the limit must not hold yet. Counting from a last alert at time
    // 0 would drop this one, as 1000 is less than 5000.
    QTest::newRow("appears in the clock's first 5 s")
        << kessel << "1000: Kessel 100 100" << QStringList{"1000: Kessel 100 100"};
    // The scans are 6 s apart so that the limit has run out: only the object near the same place
    // keeps the later scans quiet. The rows on moving do the same.
    QTest::newRow("stays") << kessel << "0: Kessel 100 100; 6000: Kessel 100 100; 12000: Kessel 100 100"
                           << QStringList{"0: Kessel 100 100"};
    // Each step is compared with the scan just before, not with the place of the alert: 100 to 139
    // is 39, and so is 100 to 61, both less than 40.
    QTest::newRow("moves by less than its box")
        << kessel << "0: Kessel 100 100; 6000: Kessel 139 61; 12000: Kessel 100 100; 18000: Kessel 61 139"
        << QStringList{"0: Kessel 100 100"};
    // 140 - 100 is 40, which is no longer less than the box, so this counts as a new object.
    QTest::newRow("moves by its box to the right")
        << kessel << "0: Kessel 100 100; 6000: Kessel 140 100" << QStringList{"0: Kessel 100 100", "6000: Kessel 140 100"};
    // One axis is enough: x is 40 away while y, 39 away, would still be near. The next two rows
    // swap the axes.
    QTest::newRow("moves by its box to the left")
        << kessel << "0: Kessel 100 100; 6000: Kessel 60 139" << QStringList{"0: Kessel 100 100", "6000: Kessel 60 139"};
    QTest::newRow("moves by its box up")
        << kessel << "0: Kessel 100 100; 6000: Kessel 139 60" << QStringList{"0: Kessel 100 100", "6000: Kessel 139 60"};
    QTest::newRow("moves by its box down")
        << kessel << "0: Kessel 100 100; 6000: Kessel 61 140" << QStringList{"0: Kessel 100 100", "6000: Kessel 61 140"};
    QTest::newRow("other kinds") << kessel << "0: Banner 100 100; 6000: Banner 500 500, Bell 3 3" << QStringList{};
    QTest::newRow("another kind where one was")
        << kesselBanner << "0: Banner 100 100; 6000: Banner 100 100, Kessel 100 100"
        << QStringList{"0: Banner 100 100", "6000: Kessel 100 100"};
    QTest::newRow("two kinds at once") << kesselBanner << "0: ; 1000: Banner 10 10, Bell 20 20, Kessel 500 500"
                                       << QStringList{"1000: Banner 10 10", "1000: Kessel 500 500"};
    // The first is the first in the scan's list, not the one nearest the top left. The dropped one
    // still belongs to the last scan, so at 7000 it is near itself and stays quiet.
    QTest::newRow("two of one kind at once: the first")
        << kessel << "0: ; 1000: Kessel 500 500, Kessel 10 10; 7000: Kessel 500 500, Kessel 10 10"
        << QStringList{"1000: Kessel 500 500"};
    // 4999 ms after the alert is still too early. At 10000 the limit is over, but the object was
    // in the last scan, so a dropped alert is not made up for later.
    QTest::newRow("a second appearance within 5 s is dropped")
        << kessel << "0: Kessel 100 100; 4999: Kessel 100 100, Kessel 900 900; 10000: Kessel 100 100, Kessel 900 900"
        << QStringList{"0: Kessel 100 100"};
    // The end of the interval is included: exactly 5000 ms after the last alert the next one may
    // go out.
    QTest::newRow("a second appearance 5 s later")
        << kessel << "0: Kessel 100 100; 5000: Kessel 100 100, Kessel 900 900"
        << QStringList{"0: Kessel 100 100", "5000: Kessel 900 900"};
    // The object at 3000 is dropped and must not restart the interval: 6000 is 6 s after the alert
    // at 0, but only 3 s after the dropped one. At 8000 just 2 s have passed since the alert at
    // 6000.
    QTest::newRow("the 5 s count from the last alert sent")
        << kessel << "0: Kessel 100 100; 3000: Kessel 900 900; 6000: Kessel 100 100; 8000: Kessel 500 500"
        << QStringList{"0: Kessel 100 100", "6000: Kessel 100 100"};
    QTest::newRow("the limit is for each kind")
        << kesselBanner << "0: Kessel 1 1; 1000: Kessel 1 1, Banner 2 2; 2000: Kessel 600 600"
        << QStringList{"0: Kessel 1 1", "1000: Banner 2 2"};
    // A scan without objects replaces the last scan too, so the object counts as new when it
    // returns.
    QTest::newRow("vanishes and comes back after 5 s")
        << kessel << "0: Kessel 100 100; 3000: ; 6000: Kessel 100 100; 9000: Kessel 100 100"
        << QStringList{"0: Kessel 100 100", "6000: Kessel 100 100"};
    QTest::newRow("vanishes and comes back within 5 s")
        << kessel << "0: Kessel 100 100; 1000: ; 2000: Kessel 100 100; 7000: Kessel 100 100"
        << QStringList{"0: Kessel 100 100"};
    // A scan that holds only objects of kinds without alerts also replaces the last scan;
    // otherwise the Kessel at 12000 would seem never to have left.
    QTest::newRow("vanishes when another kind comes")
        << kessel << "0: Kessel 100 100; 6000: Banner 100 100; 12000: Kessel 100 100"
        << QStringList{"0: Kessel 100 100", "12000: Kessel 100 100"};
    QTest::newRow("forgotten last scan") << kessel << "0: Kessel 1 1; forget; 6000: Kessel 1 1"
                                         << QStringList{"0: Kessel 1 1", "6000: Kessel 1 1"};
    QTest::newRow("no kinds") << QStringList{} << "0: Kessel 1 1; 6000: Banner 1 1" << QStringList{};
}

void ObjectAlertsTest::scans()
{
    QFETCH(QStringList, kinds);
    QFETCH(QString, scans);
    QFETCH(QStringList, expected);

    const SignatureStore store = SignatureStore::builtIn();
    // One instance for the whole row, as it carries the last scan and the times of the alerts from
    // step to step; a new one for each row keeps the rows independent.
    ObjectAlerts alerts(store, indicesOf(store, kinds));
    QStringList sent;
    for (const Scan &scan : parseScans(store, scans)) {
        if (scan.forget) {
            alerts.forgetLastScan();
            continue;
        }
        for (const ObjectAlert &alert : alerts.update(scan.objects, scan.at)) {
            // The index and the name in an alert must belong to the same signature.
            QCOMPARE(alert.signature, store.indexOf(alert.name.toUtf8()));
            sent += describe(scan.at, alert);
        }
    }
    QCOMPARE(sent, expected);
}

// The last scan is looked up sorted; on scans of many objects of two kinds close together, an
// object alerts exactly where no object of its kind in the last scan is less than a box away in x
// and y, compared with every object of that scan.
void ObjectAlertsTest::nearInLastScanAmongMany()
{
    const SignatureStore store = SignatureStore::builtIn();
    const std::vector<int> kinds = indicesOf(store, {QStringLiteral("Kessel"), QStringLiteral("Bell")});
    // A fixed seed, so that a failing trial comes again on the next run.
    std::mt19937 random(7);
    // Chosen so that both verdicts are common: about 20 of the 40 objects share the kind of the
    // next one, and each is near it in about 79 x 79 of 401 x 401 places, which makes some 0.8
    // near objects on average.
    std::uniform_int_distribution<int> place(0, 400);
    std::uniform_int_distribution<int> kind(0, 1);
    int appeared = 0, near = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<FoundObject> last(40);
        for (FoundObject &object : last) {
            object.signature = kinds[size_t(kind(random))];
            object.x = place(random);
            object.y = place(random);
        }
        FoundObject next;
        next.signature = kinds[size_t(kind(random))];
        next.x = place(random);
        next.y = place(random);
        bool wasNear = false;
        for (const FoundObject &object : last) {
            wasNear = wasNear || (object.signature == next.signature && std::abs(object.x - next.x) < 40
                                  && std::abs(object.y - next.y) < 40);
        }
        // A new instance for each trial, or the alerts of the trial before would limit this one.
        ObjectAlerts alerts(store, kinds);
        alerts.update(last, 0);
        // The first scan sends alerts of its own and so starts the limit. The second comes exactly
        // one interval later, so nearness alone decides whether the object alerts.
        const std::vector<ObjectAlert> sent = alerts.update({next}, ObjectAlerts::minimumIntervalMs);
        QCOMPARE(sent.size(), size_t(wasNear ? 0 : 1));
        (wasNear ? near : appeared) += 1;
    }
    // both verdicts were tried often
    QVERIFY2(appeared > 50 && near > 50, qPrintable(QStringLiteral("%1 appeared, %2 near").arg(appeared).arg(near)));
}

void ObjectAlertsTest::namesOfTheSet_data()
{
    QTest::addColumn<bool>("builtIn");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("error");

    // In the order of the set, and all 12 are listed without a count of more. Changing the names
    // in the built-in set changes this text.
    const QString builtInNames = QStringLiteral(
        "\"Scarecrow\", \"Foodcart\", \"Herbs\", \"Herb (hidden)\", \"Herb (half-hidden)\", \"Kessel\", "
        "\"Banner\", \"Bronzekessel\", \"Kuerbis\", \"Candy\", \"Gingerbread\", \"Bell\"");
    QTest::newRow("one") << true << QStringList{"Kessel"} << QStringList{"Kessel"} << QString();
    // A repeated name keeps its first place, so Bell stays before Kessel.
    QTest::newRow("in the order given, each once")
        << true << QStringList{"Bell", "Kessel", "Bell"} << QStringList{"Bell", "Kessel"} << QString();
    QTest::newRow("with spaces and brackets")
        << true << QStringList{"Herb (hidden)", "Herbs"} << QStringList{"Herb (hidden)", "Herbs"} << QString();
    QTest::newRow("none") << true << QStringList{} << QStringList{} << QString();
    // One unknown name fails the whole list, though "Kessel" before it is known. A name that
    // differs only in case is suggested, not accepted.
    QTest::newRow("another case")
        << true << QStringList{"Kessel", "kessel"} << QStringList{}
        << "--alert \"kessel\": the set in use has no object of that name (did you mean \"Kessel\"?)";
    QTest::newRow("unknown") << true << QStringList{"Kessel", "Lantern"} << QStringList{}
                             << "--alert \"Lantern\": the set in use has no object of that name; it has " + builtInNames;
    QTest::newRow("the start of a name") << true << QStringList{"Herb"} << QStringList{}
                                         << "--alert \"Herb\": the set in use has no object of that name; it has "
                                                + builtInNames;
    QTest::newRow("a space after it")
        << true << QStringList{"Kessel "} << QStringList{}
        << "--alert \"Kessel \": the set in use has no object of that name; it has " + builtInNames;
    QTest::newRow("empty") << true << QStringList{""} << QStringList{} << "--alert takes the name of an object";
    QTest::newRow("of a signature file") << false << QStringList{"Object 13", "Kürbis-Laterne"}
                                         << QStringList{"Object 13", "Kürbis-Laterne"} << QString();
    // The message stops after 12 names and counts the rest: 14 in the set leave "2 more".
    QTest::newRow("built in, with a signature file")
        << false << QStringList{"Kessel"} << QStringList{}
        << "--alert \"Kessel\": the set in use has no object of that name; it has \"Kürbis-Laterne\", "
           "\"Object 1\", \"Object 2\", \"Object 3\", \"Object 4\", \"Object 5\", \"Object 6\", \"Object 7\", "
           "\"Object 8\", \"Object 9\", \"Object 10\", \"Object 11\", 2 more";
    // Ü and ü differ in their UTF-8 bytes, so the suggestion needs a comparison that knows case
    // beyond ASCII.
    QTest::newRow("another case beyond ASCII")
        << false << QStringList{"KÜRBIS-LATERNE"} << QStringList{}
        << "--alert \"KÜRBIS-LATERNE\": the set in use has no object of that name (did you mean \"Kürbis-Laterne\"?)";
}

void ObjectAlertsTest::namesOfTheSet()
{
    QFETCH(bool, builtIn);
    QFETCH(QStringList, names);
    QFETCH(QStringList, kinds);
    QFETCH(QString, error);

    const SignatureStore store = builtIn ? SignatureStore::builtIn() : fileSet();
    // 99 is beyond the last index of both sets, so it cannot be mistaken for a result.
    std::vector<int> found{99}; // left as it was on an error
    QString message;
    const bool known = alertKinds(store, names, &found, &message);
    QCOMPARE(message, error);
    QCOMPARE(known, error.isEmpty());
    QCOMPARE(found, error.isEmpty() ? indicesOf(store, kinds) : std::vector<int>{99});
}

// The alerts of a set from a signature file carry its names.
void ObjectAlertsTest::kindsOfAFileSet()
{
    const SignatureStore store = fileSet();
    // 14 is one past the last index and -1 is what a failed lookup could leave; both are left out
    // of the kinds, with no error.
    ObjectAlerts alerts(store, {0, 13, 14, -1});
    QCOMPARE(alerts.kinds(), (std::vector<int>{0, 13}));
    FoundObject lantern;
    lantern.signature = 0;
    lantern.x = 812;
    lantern.y = 407;
    // A copy, so the second object keeps y 407 and differs in kind and x only.
    FoundObject last = lantern;
    last.signature = 13;
    last.x = 20;
    const std::vector<ObjectAlert> sent = alerts.update({lantern, last}, 0);
    QCOMPARE(sent, (std::vector<ObjectAlert>{{0, QStringLiteral("Kürbis-Laterne"), 812, 407},
                                             {13, QStringLiteral("Object 13"), 20, 407}}));
    QCOMPARE(alertSummary(sent[0]), QStringLiteral("Kürbis-Laterne found"));
    QCOMPARE(alertBody(sent[0]), QStringLiteral("at 812 407"));
}

// Without a way to the notifications, the first alert says so and the others are dropped quietly.
void ObjectAlertsTest::noNotifierTellsOnce()
{
    const SignatureStore store = SignatureStore::builtIn();
    AlertSender sender(ObjectAlerts(store, indicesOf(store, {QStringLiteral("Kessel"), QStringLiteral("Bell")})),
                       std::make_unique<NoNotifier>());
    QSignalSpy told(&sender, &AlertSender::unavailable);
    // The first scan has two new objects, and the later ones have one each, far from any of its
    // kind and past the limit. All four are returned by takeScan() although none can be shown.
    for (const Scan &scan : parseScans(store, "0: Kessel 1 1, Bell 2 2; 6000: Kessel 500 500; 12000: Bell 700 700"))
        QCOMPARE(sender.takeScan(scan.objects, scan.at).size(), scan.at == 0 ? size_t(2) : size_t(1));
    // Four alerts, but the signal came once.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.at(0).at(0).toString(),
             QStringLiteral("Alerts cannot be shown: this build of the tool has no desktop notifications"));
}

// No window is needed, so the test runs without a display. The .moc file is included below because
// the class with Q_OBJECT is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(ObjectAlertsTest)
#include "tst_objectalerts.moc"
