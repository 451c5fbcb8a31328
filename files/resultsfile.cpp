#include "resultsfile.h"

#include "outputfile.h"

#include <cstdio>

namespace {

constexpr qsizetype pieceSize = 1 << 20;

// Appends the lines of hits [from, to) to the text.
void appendLines(QByteArray &text, HitList::const_iterator from, HitList::const_iterator to,
                 const ObjectSignature *signatures)
{
    char line[128]; // the longest name is 18 characters, two ints at most 22
    for (auto hit = from; hit != to; ++hit) {
        const int length = std::snprintf(line, sizeof line, "Possible %s found at %i %i\n",
                                         signatures[hit->signature].name, hit->x, hit->y);
        text.append(line, qMin<qsizetype>(length, sizeof line - 1));
    }
}

} // namespace

QByteArray resultsText(const HitList &hitList, const ObjectSignature *signatures)
{
    QByteArray text;
    text.reserve(qsizetype(hitList.size()) * 40);
    appendLines(text, hitList.begin(), hitList.end(), signatures);
    return text;
}

bool writeResultsFile(const QString &fileName, const HitList &hitList,
                      const ObjectSignature *signatures, QString *error)
{
    OutputFile file(fileName);
    if (!file.open(error))
        return false;
    QByteArray piece;
    piece.reserve(pieceSize + 128);
    constexpr qsizetype linesPerPiece = pieceSize / 40;
    for (auto from = hitList.begin(); from != hitList.end();) {
        const auto to = from + std::min<qsizetype>(linesPerPiece, hitList.end() - from);
        piece.clear(); // keeps the capacity
        appendLines(piece, from, to, signatures);
        if (!file.write(piece, error))
            return false;
        from = to;
    }
    return file.commit(error);
}
