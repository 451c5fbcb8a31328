/*
 * Turns the JSON text of signature files into a SignatureStore, checking it on the way, and prints
 * a store back in the same form. The bytes go through size and emptiness checks, lose a byte order
 * mark, and reach SetReader, which parses them with QJsonDocument and checks the values from the
 * top down. A fault is known by its path in the document; JsonLocator then walks the text again to
 * turn that path into an offset, from which the message gets its line and column. The caller's
 * store is assigned last, so a failed read leaves it as it was and sets the error text instead.
 */
#include "signaturefile.h"

#include "outputfile.h"
#include "translate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QSet>

#include <cmath>

namespace {

using namespace SignatureFile;

// Ties the word for a line style in the file to Qt's pen style. Reading and printing both go by
// the one table below, so a style added there works in both directions.
struct MarkerStyle
{
    const char *name;
    Qt::PenStyle style;
};

// The first row is also what signatureFileText falls back on for a pen style that has no row here.
const MarkerStyle markerStyles[] = {
    {"solid", Qt::SolidLine},     {"dash", Qt::DashLine},         {"dot", Qt::DotLine},
    {"dashdot", Qt::DashDotLine}, {"dashdotdot", Qt::DashDotDotLine},
};

// A place in the document, from the top: "k<key>" for an object's member, "i<index>" for an
// array's element.
using JsonPath = QStringList;

// The prefix keeps a key that looks like a number apart from an index: the member "0" becomes
// "k0", while the first element of an array becomes "i0".
QString member(const QString &key)
{
    return QLatin1Char('k') + key;
}

QString element(int index)
{
    return QLatin1Char('i') + QString::number(index);
}

// Finds where things are in a document that QJsonDocument has accepted, which tells no offsets of
// its values: the offset of the value (or of the key) at a path, and the first key that an object
// holds twice. It reads the text once from the start and stops at what it looks for; on anything
// it does not expect it gives up (-1).
class JsonLocator
{
public:
    // The text is held by reference, so it must outlive the locator.
    explicit JsonLocator(const QByteArray &text) : text(text) {}

    qsizetype valueOffset(const JsonPath &path) { return run(FindValue, path); }
    qsizetype keyOffset(const JsonPath &path) { return run(FindKey, path); }
    // The first key that an object holds twice: its path and offset, or -1.
    qsizetype duplicateKey(JsonPath *path)
    {
        // The walk itself puts the path of the repeated key into target, so target may be copied
        // out only after run() has returned. The offset is that of the second occurrence: in
        // {"a":1,"a":2} it is 7.
        const qsizetype offset = run(FindDuplicate, JsonPath());
        *path = target;
        return offset;
    }

private:
    enum Mode { FindValue, FindKey, FindDuplicate };
    static constexpr int maxDepth = 2048; // beyond QJsonDocument's own nesting limit

    // Sets all the state of a walk afresh, so that one locator can answer several questions in
    // turn. Each call reads from the start of the text again, which is cheap enough for a message
    // but not for a lookup per value.
    qsizetype run(Mode what, const JsonPath &where)
    {
        mode = what;
        target = where;
        pos = 0;
        // Stays -1 where the walk reaches the end or gives up, which is how callers learn that
        // nothing was found.
        found = -1;
        JsonPath path;
        walkValue(path, 0);
        return found;
    }

    void skipSpace()
    {
        while (pos < text.size()
               && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    // Takes c if it comes next after white space. The space is skipped even where c does not
    // follow, but c itself is consumed on a match alone, so a caller may try one character and
    // then another.
    bool at(char c)
    {
        skipSpace();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    // A string at pos, its text (escapes resolved) in *value; false where there is none.
    bool readString(QString *value)
    {
        // Does not skip white space: pos must already be on the opening quote.
        if (pos >= text.size() || text[pos] != '"')
            return false;
        const qsizetype start = pos++;
        bool escaped = false;
        while (pos < text.size() && text[pos] != '"') {
            if (text[pos] == '\\') {
                escaped = true;
                ++pos;
            }
            ++pos;
        }
        if (pos >= text.size())
            return false;
        ++pos;
        // The raw text keeps both of its quotes: the plain case below cuts them off, and the
        // escaped case needs them to be valid JSON.
        const QByteArray raw = text.mid(start, pos - start);
        if (!value)
            return true;
        if (!escaped)
            *value = QString::fromUtf8(raw.mid(1, raw.size() - 2));
        else
            *value = QJsonDocument::fromJson('[' + raw + ']').array().at(0).toString();
        return true;
    }

    // Walks the value at pos; false once the walk is over (found, or given up).
    bool walkValue(JsonPath &path, int depth)
    {
        skipSpace();
        if (pos >= text.size() || depth > maxDepth)
            return false;
        // Compared before the value is looked into, so an empty target matches the top value at
        // once and gives the offset of its first character after leading space.
        if (mode == FindValue && path == target) {
            found = pos;
            return false;
        }
        const char c = text[pos];
        if (c == '{') {
            ++pos;
            if (at('}'))
                return true;
            QSet<QString> keys;
            do {
                skipSpace();
                const qsizetype keyStart = pos;
                QString key;
                if (!readString(&key) || !at(':'))
                    return false;
                // The key joins the path before the comparison, so that path and target are both
                // full paths from the top. On the early returns it is not taken off again, which
                // does no harm as run() drops the path then.
                path.append(member(key));
                if ((mode == FindKey && path == target)
                        || (mode == FindDuplicate && keys.contains(key))) {
                    // Changes nothing for FindKey, where both are equal already; for FindDuplicate
                    // it hands the path to duplicateKey().
                    target = path;
                    found = keyStart;
                    return false;
                }
                if (mode == FindDuplicate)
                    keys.insert(key);
                if (!walkValue(path, depth + 1))
                    return false;
                path.removeLast();
            } while (at(','));
            // Reached when no comma follows a member. Anything but the closing brace makes the
            // walk give up.
            return at('}');
        }
        if (c == '[') {
            ++pos;
            if (at(']'))
                return true;
            int index = 0;
            do {
                path.append(element(index++));
                if (!walkValue(path, depth + 1))
                    return false;
                path.removeLast();
            } while (at(','));
            return at(']');
        }
        if (c == '"')
            return readString(nullptr);
        // A number, true, false or null: everything up to the next delimiter. What it says is not
        // checked, as QJsonDocument has done that; an empty stretch means that no value stands
        // here, and the walk gives up.
        const qsizetype start = pos;
        const auto ends = [](char c) {
            return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
        };
        while (pos < text.size() && !ends(text[pos]))
            ++pos;
        return pos > start;
    }

    const QByteArray &text;
    Mode mode = FindValue;
    JsonPath target;
    qsizetype pos = 0;
    qsizetype found = -1;
};

// A JSON string: quoted, with the characters that JSON must escape escaped.
QString quoted(const QString &text)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            result += QStringLiteral("\\r");
        else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result + QLatin1Char('"');
}

// A value as it stands in a message: short values whole, long ones cut.
QString describe(const QJsonValue &value)
{
    // Other kinds than strings and numbers are printed by way of an array of one element, as
    // QJsonDocument prints no bare value; chopped(1) and mid(1) then take the brackets off, so
    // [true] gives true.
    QString text;
    if (value.isString())
        text = quoted(value.toString());
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    else
        text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)
                                         .chopped(1)
                                         .mid(1));
    // The cut text is 36 characters and the four of " ...", so that no description is longer than
    // 40.
    if (text.size() > 40)
        text = text.left(36) + QStringLiteral(" ...");
    return text;
}

bool isInteger(const QJsonValue &value, int low, int high, int *result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < low || number > high)
        return false;
    *result = int(number);
    return true;
}

QString rangeText(int low, int high)
{
    return tr("an integer from %1 to %2").arg(low).arg(high);
}

// "a", "b" or "c"; with all set, "a", "b" and "c".
QString offerList(const QStringList &keys, bool all = false)
{
    // The list must not be empty, since takeLast() below needs an element.
    QStringList quotedKeys;
    for (const QString &key : keys)
        quotedKeys.append(quoted(key));
    if (quotedKeys.size() == 1)
        return quotedKeys.first();
    const QString last = quotedKeys.takeLast();
    return (all ? tr("%1 and %2") : tr("%1 or %2")).arg(quotedKeys.join(QStringLiteral(", ")), last);
}

// Line and column (both from 1; columns in characters) of a byte offset.
QString lineAndColumn(const QByteArray &text, qsizetype offset)
{
    // An offset of -1 or one past the end is brought into the text, so the loop cannot read
    // outside it.
    offset = qBound<qsizetype>(0, offset, text.size());
    int line = 1;
    int column = 1;
    // Counts what lies before the offset, so offset 0 is 1:1 and in "a\nb" the b at offset 2 is
    // 2:1. An é takes two bytes in UTF-8 but moves the column by one. A carriage return counts as
    // a character and starts no line.
    for (qsizetype i = 0; i < offset; ++i) {
        const uchar c = uchar(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xc0) != 0x80) { // not a continuation byte of UTF-8
            ++column;
        }
    }
    return QStringLiteral("%1:%2").arg(line).arg(column);
}

// Reads one document into a store, checking every rule; the first fault ends it.
class SetReader
{
public:
    // Both arguments are kept by reference, here and in the locator, so they must outlive the
    // reader; a temporary passed in would leave it dangling.
    SetReader(const QByteArray &text, const QString &fileName)
        : text(text), fileName(fileName), locator(text)
    {
    }

    bool read(SignatureStore *store, QString *error);

    // The message for a fault at the value (or key) at path: the file, line and column, the
    // signature and test that the path lies in, and what.
    QString message(const JsonPath &path, bool atKey, const QString &what)
    {
        // For a key that is itself at fault the position is that of the key, otherwise that of its
        // value.
        return messageAt(atKey ? locator.keyOffset(path) : locator.valueOffset(path), path, what);
    }

    // Takes the offset ready made, for the repeated key whose place is already known. The name of
    // the signature comes from document, which must therefore be set before.
    QString messageAt(qsizetype offset, const JsonPath &path, const QString &what)
    {
        QString where;
        // Gives the array index that follows the key at the given step of the path, or -1 where
        // the path does not go that way. For signatures, 2, tests, 5, red, index(0, "signatures")
        // is 2 and index(2, "tests") is 5. Signatures and tests are thus counted from 0 in
        // messages.
        const auto index = [&](int step, const char *key) {
            return path.size() > step + 1 && path[step] == member(QLatin1String(key))
                            && path[step + 1].startsWith(QLatin1Char('i'))
                    ? path[step + 1].mid(1).toInt()
                    : -1;
        };
        if (const int signature = index(0, "signatures"); signature >= 0) {
            where = tr("signature %1").arg(signature);
            // This may run before the shape of the document has been checked. Qt's conversions
            // give an empty object or array for a value of the wrong kind, so the chain ends in
            // something that is no string and the name is left out.
            const QJsonValue name = document.object()
                                            .value(QStringLiteral("signatures"))
                                            .toArray()
                                            .at(signature)
                                            .toObject()
                                            .value(QStringLiteral("name"));
            if (name.isString())
                where += QLatin1Char(' ') + quoted(name.toString());
            if (const int test = index(2, "tests"); test >= 0)
                where += tr(", test %1").arg(test);
            where += QStringLiteral(": ");
        }
        // One arg() call with all four texts replaces the places in a single pass, so a "%1" in a
        // file name or signature name is printed as it is and not taken for a place to fill.
        return QStringLiteral("%1:%2: %3%4").arg(fileName, lineAndColumn(text, qMax<qsizetype>(offset, 0)),
                                                 where, what);
    }

    // Public because readSignatureFiles uses a reader for its message alone and fills this in
    // without calling read().
    QJsonDocument document;

private:
    // Returns false so that a check can end in "return fail(...)" and read() can chain checks with
    // ||: the first one to fail leaves its text in faultText and the rest do not run.
    bool fail(const JsonPath &path, const QString &what, bool atKey = false)
    {
        faultText = message(path, atKey, what);
        return false;
    }

    // Every key of the object is allowed and every required one is there.
    bool checkKeys(const QJsonObject &object, const JsonPath &path, const QStringList &allowed,
                   const QStringList &required)
    {
        // Unknown keys are reported before missing ones, so a misspelt key is named itself and not
        // as the absence of the right one. QJsonObject goes through its keys in sorted order, so
        // of several unknown keys the first by name is reported, not the first in the text.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!allowed.contains(it.key()))
                return fail(path + JsonPath{member(it.key())},
                            tr("unknown key %1; expected %2").arg(quoted(it.key()), offerList(allowed)),
                            true);
        }
        // A missing key has no place of its own, so the message points at the object that lacks
        // it.
        for (const QString &key : required) {
            if (!object.contains(key))
                return fail(path, tr("%1 is missing").arg(quoted(key)));
        }
        return true;
    }

    // Reads one whole number from low to high, both included. The expected text, where given,
    // replaces the plain range in the message.
    bool readInteger(const QJsonObject &object, const JsonPath &path, const QString &key, int low,
                     int high, int *result, const QString &expected = QString())
    {
        const QJsonValue value = object.value(key);
        if (isInteger(value, low, high, result))
            return true;
        return fail(path + JsonPath{member(key)},
                    tr("%1 %2: expected %3")
                            .arg(key, describe(value),
                                 expected.isEmpty() ? rangeText(low, high) : expected));
    }

    bool readRange(const QJsonObject &object, const JsonPath &path, const QString &key, int *low,
                   int *high)
    {
        const QJsonValue value = object.value(key);
        // Gives an empty array for a value of another kind; the size is looked at before the
        // elements, so range[0] and range[1] exist when they are read.
        const QJsonArray range = value.toArray();
        if (!value.isArray() || range.size() != 2 || !isInteger(range[0], minBound, maxBound, low)
                || !isInteger(range[1], minBound, maxBound, high))
            return fail(path + JsonPath{member(key)},
                        tr("%1 %2: expected [low, high], two integers from %3 to %4")
                                .arg(key, describe(value))
                                .arg(minBound)
                                .arg(maxBound));
        // Neither bound counts as part of the range: [10, 12] admits just 11, while [10, 11]
        // admits nothing. Reversed bounds such as [12, 10] are caught here too, their difference
        // being negative.
        if (*high - *low < 2)
            return fail(path + JsonPath{member(key)},
                        tr("%1 [%2, %3] admits no value").arg(key).arg(*low).arg(*high));
        return true;
    }

    bool readName(const QJsonObject &object, const JsonPath &path, SignatureStore::Entry *entry);
    bool readMarker(const QJsonObject &object, const JsonPath &path, SignatureStore::Entry *entry);
    bool readTest(const QJsonValue &value, const JsonPath &path, int margin, PixelTest *test);

public:
    // Set by fail(); read() copies it to the caller's error text after a check has returned false.
    QString faultText;

private:
    const QByteArray &text;
    const QString &fileName;
    JsonLocator locator;
};

bool SetReader::read(SignatureStore *store, QString *error)
{
    QJsonParseError parseError;
    document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1:%2: %3")
                         .arg(fileName, lineAndColumn(text, parseError.offset),
                              tr("not valid JSON: %1").arg(parseError.errorString()));
        return false;
    }
    // Must come before any lookup by key: a QJsonObject keeps a single value for a repeated key,
    // so the other would vanish without a word. It also makes each path lead to one place in the
    // text, on which the positions of later messages rely.
    JsonPath duplicatePath;
    const qsizetype duplicate = locator.duplicateKey(&duplicatePath);
    // The last step of the path is the key behind its "k", which mid(1) takes off for the message.
    if (duplicate >= 0) {
        *error = messageAt(duplicate, duplicatePath, tr("the key %1 appears twice in one object")
                                                      .arg(quoted(duplicatePath.last().mid(1))));
        return false;
    }

    // The empty path stands for the whole document.
    const JsonPath top;
    const QStringList topKeys{QStringLiteral("version"), QStringLiteral("scanMargin"),
                              QStringLiteral("signatures")};
    if (!document.isObject()) {
        *error = message(top, false,
                         tr("expected an object with the keys %1").arg(offerList(topKeys, true)));
        return false;
    }
    const QJsonObject root = document.object();
    int fileVersion = 0;
    int margin = 0;
    // The version is read as a range whose ends are the same, so exactly one number passes; the
    // text given with it keeps the message from naming a range of one. The scan margin is needed
    // before the signatures, since it limits the offsets of their tests.
    if (!checkKeys(root, top, topKeys, topKeys)
            || !readInteger(root, top, QStringLiteral("version"), version, version, &fileVersion,
                            QString::number(version))
            || !readInteger(root, top, QStringLiteral("scanMargin"), 0, maxScanMargin, &margin)) {
        *error = faultText;
        return false;
    }
    const JsonPath signaturesPath{member(QStringLiteral("signatures"))};
    const QJsonValue signaturesValue = root.value(QStringLiteral("signatures"));
    const QJsonArray signatures = signaturesValue.toArray();
    // A value of the wrong kind is told apart from an empty array, though toArray() gives an empty
    // array for both, so that each gets a fitting message.
    if (!signaturesValue.isArray()) {
        *error = message(signaturesPath, false,
                         tr("signatures %1: expected an array of 1 to %2 signatures")
                                 .arg(describe(signaturesValue))
                                 .arg(maxSignatures));
        return false;
    }
    if (signatures.isEmpty() || signatures.size() > maxSignatures) {
        *error = message(signaturesPath, false, tr("%1 signatures: expected 1 to %2")
                                                        .arg(signatures.size())
                                                        .arg(maxSignatures));
        return false;
    }

    // The set is built here and moved to *store at the very end, so a fault in a late signature
    // leaves no half-read set with the caller.
    SignatureStore result;
    result.setScanMargin(margin);
    const QStringList signatureKeys{QStringLiteral("name"), QStringLiteral("requiredHits"),
                                    QStringLiteral("marker"), QStringLiteral("tests")};
    const QStringList requiredSignatureKeys{QStringLiteral("name"), QStringLiteral("requiredHits"),
                                            QStringLiteral("tests")};
    int setTests = 0; // of the signatures so far: a set has at most maxSetTests
    for (int signature = 0; signature < signatures.size(); ++signature) {
        const JsonPath path = signaturesPath + JsonPath{element(signature)};
        const QJsonValue value = signatures[signature];
        if (!value.isObject()) {
            *error = message(path, false,
                             tr("%1: expected an object with the keys %2")
                                     .arg(describe(value), offerList(requiredSignatureKeys, true)));
            return false;
        }
        const QJsonObject object = value.toObject();
        SignatureStore::Entry entry;
        if (!checkKeys(object, path, signatureKeys, requiredSignatureKeys)
                || !readName(object, path, &entry) || !readMarker(object, path, &entry)) {
            *error = faultText;
            return false;
        }
        // The name is looked for among the signatures already added, so of two equal names the
        // later one is reported and the number given is that of the earlier.
        if (const int other = result.indexOf(entry.name); other >= 0) {
            *error = message(path + JsonPath{member(QStringLiteral("name"))}, false,
                             tr("the name is taken by signature %1").arg(other));
            return false;
        }

        const JsonPath testsPath = path + JsonPath{member(QStringLiteral("tests"))};
        const QJsonValue testsValue = object.value(QStringLiteral("tests"));
        const QJsonArray tests = testsValue.toArray();
        if (!testsValue.isArray()) {
            *error = message(testsPath, false, tr("tests %1: expected an array of 1 to %2 tests")
                                                       .arg(describe(testsValue))
                                                       .arg(maxTests));
            return false;
        }
        if (tests.isEmpty() || tests.size() > maxTests) {
            *error = message(testsPath, false,
                             tr("%1 tests: expected 1 to %2").arg(tests.size()).arg(maxTests));
            return false;
        }
        setTests += int(tests.size());
        // Checked with the count alone, before the tests of this signature are read, so the work
        // and memory of a large set stay bounded.
        if (setTests > maxSetTests) {
            *error = message(testsPath, false,
                             tr("the set's tests come to %1 here; a set has at most %2 tests in all")
                                     .arg(setTests)
                                     .arg(maxSetTests));
            return false;
        }
        int ordinaryTests = 0;
        for (int test = 0; test < tests.size(); ++test) {
            PixelTest pixelTest;
            if (!readTest(tests[test], testsPath + JsonPath{element(test)}, margin, &pixelTest)) {
                *error = faultText;
                return false;
            }
            // Exclusions are kept with the other tests but do not count towards the hits that a
            // signature may require.
            ordinaryTests += pixelTest.exclude ? 0 : 1;
            entry.tests.push_back(pixelTest);
        }
        if (ordinaryTests == 0) {
            *error = message(testsPath, false,
                             tr("every test is an exclusion; expected at least one that is not"));
            return false;
        }
        // Read after the tests although it may stand before them in the text, because its upper
        // limit is the number of ordinary tests: with five tests of which two are exclusions, 1 to
        // 3 is allowed. The check above has made sure that this range is not empty.
        if (!readInteger(object, path, QStringLiteral("requiredHits"), 1, ordinaryTests,
                         &entry.requiredHits,
                         tr("%1 (the number of its tests that are not exclusions)")
                                 .arg(rangeText(1, ordinaryTests)))) {
            *error = faultText;
            return false;
        }
        result.add(std::move(entry));
    }
    *store = std::move(result);
    return true;
}

bool SetReader::readName(const QJsonObject &object, const JsonPath &path,
                         SignatureStore::Entry *entry)
{
    const JsonPath namePath = path + JsonPath{member(QStringLiteral("name"))};
    const QJsonValue value = object.value(QStringLiteral("name"));
    if (!value.isString())
        return fail(namePath, tr("name %1: expected a string").arg(describe(value)));
    const QString text = value.toString();
    // An empty result means that the name is acceptable; otherwise it is the reason, which goes
    // into the message.
    const QString problem = signatureNameProblem(text);
    if (!problem.isEmpty())
        return fail(namePath, tr("name: %1").arg(problem));
    entry->name = text.toUtf8();
    return true;
}

bool SetReader::readMarker(const QJsonObject &object, const JsonPath &path,
                           SignatureStore::Entry *entry)
{
    // A signature without a marker gets a solid red one. A marker that is given must have both
    // colour and style, so these defaults are not mixed with half a marker.
    entry->markColor = QColor(255, 0, 0);
    entry->markStyle = Qt::SolidLine;
    if (!object.contains(QStringLiteral("marker")))
        return true;
    const JsonPath markerPath = path + JsonPath{member(QStringLiteral("marker"))};
    const QJsonValue value = object.value(QStringLiteral("marker"));
    const QStringList markerKeys{QStringLiteral("color"), QStringLiteral("style")};
    if (!value.isObject())
        return fail(markerPath, tr("marker %1: expected an object with the keys %2")
                                        .arg(describe(value), offerList(markerKeys, true)));
    const QJsonObject marker = value.toObject();
    if (!checkKeys(marker, markerPath, markerKeys, markerKeys))
        return false;

    const QJsonValue color = marker.value(QStringLiteral("color"));
    const QString colorText = color.toString();
    // The form is checked by hand since QColor::fromString also takes colour names and other
    // lengths, such as "red" or "#f00", which the file format does not allow. The length is tested
    // first, so the loop over characters 1 to 6 stays inside the text.
    bool hex = colorText.size() == 7 && colorText.startsWith(QLatin1Char('#'));
    for (int i = 1; hex && i < 7; ++i)
        hex = QStringLiteral("0123456789abcdefABCDEF").contains(colorText[i]);
    if (!color.isString() || !hex)
        return fail(markerPath + JsonPath{member(QStringLiteral("color"))},
                    tr("marker color %1: expected \"#rrggbb\" (six hexadecimal digits)")
                            .arg(describe(color)));
    entry->markColor = QColor::fromString(colorText);

    const QJsonValue style = marker.value(QStringLiteral("style"));
    // The names are gathered while searching: when no row matches, the loop has been through the
    // whole table and the message can offer the full list.
    QStringList styleNames;
    for (const MarkerStyle &known : markerStyles) {
        styleNames.append(QString::fromLatin1(known.name));
        if (style.toString() == QLatin1String(known.name)) {
            entry->markStyle = known.style;
            return true;
        }
    }
    return fail(markerPath + JsonPath{member(QStringLiteral("style"))},
                tr("marker style %1: expected %2").arg(describe(style), offerList(styleNames)));
}

bool SetReader::readTest(const QJsonValue &value, const JsonPath &path, int margin, PixelTest *test)
{
    // The order matters: the first five keys are the required ones, taken by mid(0, 5), and the
    // optional "exclude" must stay last.
    const QStringList testKeys{QStringLiteral("dx"),    QStringLiteral("dy"),
                               QStringLiteral("red"),   QStringLiteral("green"),
                               QStringLiteral("blue"),  QStringLiteral("exclude")};
    if (!value.isObject())
        return fail(path, tr("%1: expected an object with the keys %2")
                                  .arg(describe(value), offerList(testKeys.mid(0, 5), true)));
    const QJsonObject object = value.toObject();
    if (!checkKeys(object, path, testKeys, testKeys.mid(0, 5)))
        return false;
    const QString withinMargin =
            tr("%1 (within the scan margin %2)").arg(rangeText(-margin, margin)).arg(margin);
    // An offset may reach as far as the scan margin in either direction: with a margin of 10, dx
    // and dy go from -10 to 10.
    if (!readInteger(object, path, QStringLiteral("dx"), -margin, margin, &test->dx, withinMargin)
            || !readInteger(object, path, QStringLiteral("dy"), -margin, margin, &test->dy, withinMargin)
            || !readRange(object, path, QStringLiteral("red"), &test->redMin, &test->redMax)
            || !readRange(object, path, QStringLiteral("green"), &test->greenMin, &test->greenMax)
            || !readRange(object, path, QStringLiteral("blue"), &test->blueMin, &test->blueMax))
        return false;
    // Without the key the test keeps the value that a new PixelTest has. The text "true" or the
    // number 1 is refused, not converted.
    if (object.contains(QStringLiteral("exclude"))) {
        const QJsonValue exclude = object.value(QStringLiteral("exclude"));
        if (!exclude.isBool())
            return fail(path + JsonPath{member(QStringLiteral("exclude"))},
                        tr("exclude %1: expected true or false").arg(describe(exclude)));
        test->exclude = exclude.toBool();
    }
    return true;
}

// The bytes of a signature file, from a regular file of at most maxFileBytes.
bool readFileText(const QString &fileName, QByteArray *text, QString *error)
{
    // The kind is looked at before the file is opened, so a missing name, a directory or another
    // thing that is not a regular file ends here with its own message.
    switch (fileKind(fileName)) {
    case FileKind::Missing:
        *error = QStringLiteral("%1: %2").arg(fileName, tr("No such file"));
        return false;
    case FileKind::Directory:
        *error = QStringLiteral("%1: %2").arg(fileName, tr("Is a directory, not a signature file"));
        return false;
    case FileKind::Regular:
    case FileKind::Other: // it could not be told (no permission, say): opening it will say why
        break;
    default:
        *error = QStringLiteral("%1: %2").arg(fileName, tr("Not a regular file"));
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    // Sets the message and returns false, so that both size checks can return its result directly.
    const auto tooLarge = [&](qint64 size) {
        *error = QStringLiteral("%1: %2").arg(
                fileName, tr("%1 bytes; a signature file has at most 1 MB (%2 bytes)")
                                  .arg(size)
                                  .arg(maxFileBytes));
        return false;
    };
    // Turns a large file away before any of it is read.
    if (file.size() > maxFileBytes)
        return tooLarge(file.size());
    // One byte over the limit is enough to tell that the file is too large, while memory stays
    // bounded whatever size() said before.
    const QByteArray bytes = file.read(maxFileBytes + 1); // a file that grows meanwhile: no more
    if (bytes.size() > maxFileBytes)
        return tooLarge(bytes.size());
    // A failed read can also give fewer bytes than the file has, so the error is asked for before
    // the bytes are handed on as the whole text.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    *text = bytes;
    return true;
}

// A byte order mark is taken and left out, so that lines and columns are counted as without it.
QByteArray withoutByteOrderMark(const QByteArray &text)
{
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    return text.startsWith(byteOrderMark) ? text.mid(byteOrderMark.size()) : text;
}

bool readText(const QByteArray &text, const QString &fileName, SignatureStore *store, QString *error)
{
    // Needed besides the check in readFileText, since the text given to readSignatureText has not
    // been through that. The byte order mark counts towards the size.
    if (text.size() > maxFileBytes) {
        *error = QStringLiteral("%1: %2").arg(
                fileName, tr("%1 bytes; a signature file has at most 1 MB (%2 bytes)")
                                  .arg(text.size())
                                  .arg(maxFileBytes));
        return false;
    }
    if (text.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(fileName, tr("The file is empty"));
        return false;
    }
    // Has to be a named variable: the reader refers to it for as long as it lives, and its offsets
    // are offsets into this text.
    const QByteArray body = withoutByteOrderMark(text);
    SetReader reader(body, fileName);
    return reader.read(store, error);
}

} // namespace

// For text that is already in memory; fileName serves for messages and no file is opened.
bool readSignatureText(const QByteArray &text, const QString &fileName, SignatureStore *store,
                       QString *error)
{
    return readText(text, fileName, store, error);
}

bool readSignatureFile(const QString &fileName, SignatureStore *store, QString *error)
{
    QByteArray text;
    return readFileText(fileName, &text, error) && readText(text, fileName, store, error);
}

// Reads each file as a full set of its own, with all the checks, then joins them in the order
// given. The first file at fault ends it and *store stays untouched; an empty list gives an empty
// set.
bool readSignatureFiles(const QStringList &fileNames, SignatureStore *store, QString *error)
{
    SignatureStore joined;
    // Runs parallel to joined and turns a joined index back into a file and an index in it. With
    // files of three and four signatures it is 0 0 0 1 1 1 1; joined signature 5 is in file 1,
    // whose first is at 3, so the message calls it signature 2.
    QList<int> fileOf; // the file of each signature of joined
    for (int file = 0; file < fileNames.size(); ++file) {
        QByteArray text;
        SignatureStore one;
        if (!readFileText(fileNames[file], &text, error) || !readText(text, fileNames[file], &one, error))
            return false;
        // Names within one file are known to differ by now, so only those of the earlier files are
        // compared. A file listed twice clashes with itself here.
        for (int k = 0; k < one.size(); ++k) {
            const int other = joined.indexOf(one.entries()[size_t(k)].name);
            if (other < 0)
                continue;
            // The byte order mark must be left out just as readText did, or the position in this
            // message would not agree with those of the others.
            const QByteArray body = withoutByteOrderMark(text);
            SetReader reader(body, fileNames[file]);
            // Parsed once more for the message, which takes the signature's name from it. The text
            // has passed readText, so the result needs no check.
            reader.document = QJsonDocument::fromJson(body);
            *error = reader.message(
                    {member(QStringLiteral("signatures")), element(k), member(QStringLiteral("name"))},
                    false,
                    tr("the name is also in %1 (signature %2)")
                            .arg(fileNames[fileOf[other]],
                                 QString::number(other - int(fileOf.indexOf(fileOf[other])))));
            return false;
        }
        // The joined set keeps the rules of one set: whatever is read can be printed as one file
        // and read back.
        const QString problem = signatureSetProblem(joined.size() + one.size(),
                                                    signatureSetTests(joined) + signatureSetTests(one));
        // The limits are tested on the sums before joining: two files that are each within them
        // can exceed them together.
        if (!problem.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(
                    fileNames[file], tr("joined with the files before it, the set would have %1")
                                             .arg(problem));
            return false;
        }
        // Both lists must grow by the same number of entries, or fileOf would name the wrong file
        // in later messages.
        joined.append(one);
        fileOf.append(QList<int>(one.size(), file));
    }
    *store = std::move(joined);
    return true;
}

// Prints every value that the reader asks for, in its form. The layout is put together by hand,
// because QJsonDocument would sort the keys and spread each test over many lines.
QByteArray signatureFileText(const SignatureStore &store)
{
    const auto number = [](int value) { return QByteArray::number(value); };
    const auto range = [&](int low, int high) { return '[' + number(low) + ", " + number(high) + ']'; };
    QByteArray text = "{\n  \"version\": " + number(version) + ",\n  \"scanMargin\": "
            + number(store.scanMargin()) + ",\n  \"signatures\": [\n";
    for (size_t k = 0; k < store.entries().size(); ++k) {
        const SignatureStore::Entry &entry = store.entries()[k];
        const char *style = markerStyles[0].name;
        for (const MarkerStyle &known : markerStyles) {
            if (entry.markStyle == known.style)
                style = known.name;
        }
        // The name is escaped by quoted(), so quotes and backslashes in it survive being read
        // back. QColor::name() gives "#rrggbb", the one form that readMarker accepts; the marker
        // is written even where it equals the default.
        text += "    {\n      \"name\": " + quoted(QString::fromUtf8(entry.name)).toUtf8()
                + ",\n      \"requiredHits\": " + number(entry.requiredHits)
                + ",\n      \"marker\": { \"color\": \"" + entry.markColor.name().toLatin1()
                + "\", \"style\": \"" + style + "\" },\n      \"tests\": [\n";
        for (size_t t = 0; t < entry.tests.size(); ++t) {
            const PixelTest &test = entry.tests[t];
            // The "exclude" key is written just for exclusions. JSON allows no comma after the
            // last element, hence the look at whether another test follows.
            text += "        { \"dx\": " + number(test.dx) + ", \"dy\": " + number(test.dy)
                    + ", \"red\": " + range(test.redMin, test.redMax)
                    + ", \"green\": " + range(test.greenMin, test.greenMax)
                    + ", \"blue\": " + range(test.blueMin, test.blueMax)
                    + (test.exclude ? ", \"exclude\": true" : "") + " }"
                    + (t + 1 < entry.tests.size() ? ",\n" : "\n");
        }
        // The QByteArray makes the + join text; between two plain literals it would be an addition
        // of pointers, which does not compile.
        text += QByteArray("      ]\n    }") + (k + 1 < store.entries().size() ? ",\n" : "\n");
    }
    return text + "  ]\n}\n";
}
