#include "resultsfile.h"

#include "outputfile.h"

#include <cstdio>

QByteArray resultsText(const HitList &hitList, const ObjectSignature *signatures)
{
    QByteArray text;
    text.reserve(qsizetype(hitList.size()) * 40);
    char line[128]; // the longest name is 18 characters, two ints at most 22
    for (const ScanHit &hit : hitList) {
        const int length = std::snprintf(line, sizeof line, "Possible %s found at %i %i\n",
                                         signatures[hit.signature].name, hit.x, hit.y);
        text.append(line, qMin<qsizetype>(length, sizeof line - 1));
    }
    return text;
}

bool writeResultsFile(const QString &fileName, const HitList &hitList,
                      const ObjectSignature *signatures, QString *error)
{
    return writeWholeFile(fileName, resultsText(hitList, signatures), error);
}
