#ifndef VANDOFINDER_SIGNATURENAME_H
#define VANDOFINDER_SIGNATURENAME_H

#include <QByteArray>
#include <QString>

class SignatureStore;

// The one definition of the limits of a signature set and of a valid signature name, used by the
// signature file reader, the printer, the learner and the window alike.
namespace SignatureLimits {

constexpr int maxScanMargin = 32;     // a set's scanMargin, 0 to this
constexpr int maxTests = 64;          // the tests of one signature, 1 to this
constexpr int maxSignatures = 256;    // the signatures of a set in use, 1 to this, from one file or several
constexpr int maxSetTests = 1024;     // the tests of all signatures of a set in use together
constexpr int maxNameCharacters = 64; // a name's length, in Unicode code points (not UTF-16 units)

} // namespace SignatureLimits

// Why the text is not a valid signature name, or an empty string when it is one. A name has 1 to
// maxNameCharacters code points of valid Unicode, none of them a control character (category Cc), a
// format character (Cf: the bidirectional controls U+202A to U+202E and U+2066 to U+2069, U+200B,
// U+FEFF and the like) or a line or paragraph separator (U+2028, U+2029), and does not make " found
// at " appear a second time in its results line "Possible <name> found at <x> <y>", so that every
// reader of results.dat splits each line the same way. The message names the first bad character
// and its position (counted in code points from 1).
QString signatureNameProblem(const QString &name);
// The same for a name in UTF-8, which must be valid UTF-8.
QString signatureNameProblem(const QByteArray &utf8);

// Why the set breaks the rules of a set in use (1 to maxSignatures signatures, at most maxSetTests
// tests in all), or an empty string. Whatever set the tool reads, joins, learns or writes keeps them.
QString signatureSetProblem(int signatures, int tests);
QString signatureSetProblem(const SignatureStore &store);
// The tests of every signature of the store together.
int signatureSetTests(const SignatureStore &store);

#endif
