#include "resultsfile.h"

#include "outputfile.h"
#include "signaturefile.h"

#include <cstdio>

QByteArray resultsText(const HitList &hitList, const ObjectSignature *signatures)
{
    QByteArray text;
    text.reserve(qsizetype(hitList.size()) * 40);
    // "Possible ", a name of a signature file (at most 64 characters, 256 bytes of UTF-8),
    // " found at ", two ints of at most 11 characters each, a blank and the newline.
    char line[9 + 4 * SignatureFile::maxNameCharacters + 10 + 2 * 11 + 2 + 1];
    for (const ScanHit &hit : hitList) {
        const char *name = signatures[hit.signature].name;
        const int length = std::snprintf(line, sizeof line, "Possible %s found at %i %i\n", name,
                                         hit.x, hit.y);
        if (length >= 0 && length < int(sizeof line))
            text.append(line, length);
        else // a longer name, from a set made in code: the same line, built piece by piece
            text.append(QByteArray("Possible ") + name + " found at " + QByteArray::number(hit.x)
                        + ' ' + QByteArray::number(hit.y) + '\n');
    }
    return text;
}

bool writeResultsFile(const QString &fileName, const HitList &hitList,
                      const ObjectSignature *signatures, QString *error)
{
    return writeWholeFile(fileName, resultsText(hitList, signatures), error);
}
