#ifndef VANDOFINDER_SIGNATUREFILE_H
#define VANDOFINDER_SIGNATUREFILE_H

#include "signaturename.h"
#include "signaturestore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Signature sets as JSON files:
//
//   { "version": 1, "scanMargin": 3, "signatures": [
//       { "name": "Kessel", "requiredHits": 3, "marker": { "color": "#ff0000", "style": "dot" },
//         "tests": [ { "dx": 0, "dy": 0, "red": [105, 130], "green": [80, 95], "blue": [30, 50] },
//                    ... ] } ] }
//
// A file is taken whole or not at all: every key, type and range is checked (see the README), and
// an error names the file, line and column, the signature and test, and what was expected.
namespace SignatureFile {

constexpr qint64 maxFileBytes = 1024 * 1024;
constexpr int version = 1;
// The limits of a set and of a name are SignatureLimits' (signaturename.h), the one definition.
using SignatureLimits::maxNameCharacters;
using SignatureLimits::maxScanMargin;
using SignatureLimits::maxSetTests;
using SignatureLimits::maxSignatures;
using SignatureLimits::maxTests;
constexpr int minBound = -1;
constexpr int maxBound = 256;

} // namespace SignatureFile

// Reads a signature file (a regular file of at most 1 MB). Only on success is *store replaced; on
// failure *store is left as it was and *error says why.
bool readSignatureFile(const QString &fileName, SignatureStore *store, QString *error);

// The same from the file's bytes; fileName only names it in the error.
bool readSignatureText(const QByteArray &text, const QString &fileName, SignatureStore *store,
                       QString *error);

// Reads several files and joins their sets in the order given; the margin is the largest, and a
// name in two files is an error. Only on success is *store replaced.
bool readSignatureFiles(const QStringList &fileNames, SignatureStore *store, QString *error);

// The set as a signature file's text: indented, one test per line. Reading it back gives the same
// set.
QByteArray signatureFileText(const SignatureStore &store);

#endif
