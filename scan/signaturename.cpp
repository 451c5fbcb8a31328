/*
 * Checks signature names and the size of a signature set against SignatureLimits and answers with
 * a translated reason, where an empty string means accepted. The byte form of the name check
 * decodes and hands on to the QString form, and the store form of the set check counts and hands
 * on to the form that takes two numbers, so each rule stands in one place. Nothing is kept between
 * calls.
 */
#include "signaturename.h"

#include "signaturestore.h"
#include "translate.h"

#include <algorithm>

namespace {

QString codePointText(char32_t character)
{
    // Pads to at least four digits and cuts nothing off: 7 becomes U+0007, while 0x1F600 keeps its
    // five digits.
    return QStringLiteral("U+%1").arg(QString::number(uint(character), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

} // namespace

QString signatureNameProblem(const QString &name)
{
    using namespace SignatureLimits;
    // Has to come before toUcs4(), which turns a lone surrogate into a replacement character that
    // the checks below would let through.
    if (!name.isValidUtf16())
        return tr("not valid Unicode (a lone surrogate)");
    const QList<uint> characters = name.toUcs4();
    if (characters.isEmpty() || characters.size() > maxNameCharacters)
        return tr("it has %1 characters; a name has 1 to %2 (counted in Unicode code points)")
                .arg(characters.size())
                .arg(maxNameCharacters);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        QString kind;
        switch (QChar::category(character)) {
        case QChar::Other_Control:
            kind = tr("a control character");
            break;
        case QChar::Other_Format:
            kind = tr("a format character (an invisible or bidirectional control)");
            break;
        case QChar::Separator_Line:
            kind = tr("a line separator");
            break;
        case QChar::Separator_Paragraph:
            kind = tr("a paragraph separator");
            break;
        default:
            // Goes on with the for loop, so the return below the switch is reached only for a
            // refused character, the first in the name.
            continue;
        }
        // Filled in with one call, so that nothing of the name is read as a place holder.
        return tr("character %1 (%2) is %3, which a name may not hold")
                .arg(QString::number(i + 1), codePointText(character), kind);
    }
    // Tests the whole line, not the name alone: "x found at" lacks the closing space, yet here the
    // separator starts at 10 and again at 19.
    const QString line = QStringLiteral("Possible ") + name + QStringLiteral(" found at ");
    const QString separator = QStringLiteral(" found at ");
    if (line.indexOf(separator) != line.lastIndexOf(separator))
        return tr("it would put \" found at \" twice into its line of results.dat, which would then "
                  "read two ways");
    return QString();
}

QString signatureNameProblem(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    // Decoding replaces malformed bytes, so such input no longer encodes back to the same bytes.
    if (text.toUtf8() != utf8)
        return tr("not valid UTF-8");
    return signatureNameProblem(text);
}

int signatureSetTests(const SignatureStore &store)
{
    qint64 tests = 0;
    for (const SignatureStore::Entry &entry : store.entries())
        tests += qint64(entry.tests.size());
    // Capped before narrowing, so a huge sum cannot wrap to a small or negative int; the cap is
    // still far above maxSetTests.
    return int(std::min<qint64>(tests, 1 << 30));
}

QString signatureSetProblem(int signatures, int tests)
{
    using namespace SignatureLimits;
    if (signatures < 1 || signatures > maxSignatures)
        return tr("%1 signatures; a set has 1 to %2, from one file or several").arg(signatures).arg(maxSignatures);
    if (tests > maxSetTests)
        return tr("%1 tests in all; a set has at most %2, from one file or several").arg(tests).arg(maxSetTests);
    return QString();
}

QString signatureSetProblem(const SignatureStore &store)
{
    return signatureSetProblem(store.size(), signatureSetTests(store));
}
