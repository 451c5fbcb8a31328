#include "resultsfile.h"

#include "outputfile.h"
#include "signaturefile.h"
#include "translate.h"

#include <cstdio>

namespace {

constexpr qsizetype pieceSize = 1 << 20;

// Appends the lines of hits [from, to) to the text.
void appendLines(QByteArray &text, HitList::const_iterator from, HitList::const_iterator to,
                 const ObjectSignature *signatures)
{
    // "Possible ", a name of a signature file (at most 64 characters, 256 bytes of UTF-8),
    // " found at ", two ints of at most 11 characters each, a blank and the newline.
    char line[9 + 4 * SignatureFile::maxNameCharacters + 10 + 2 * 11 + 2 + 1];
    for (auto hit = from; hit != to; ++hit) {
        const char *name = signatures[hit->signature].name;
        const int length = std::snprintf(line, sizeof line, "Possible %s found at %i %i\n", name,
                                         hit->x, hit->y);
        if (length >= 0 && length < int(sizeof line))
            text.append(line, length);
        else // a longer name, from a set made in code: the same line, built piece by piece
            text.append(QByteArray("Possible ") + name + " found at " + QByteArray::number(hit->x)
                        + ' ' + QByteArray::number(hit->y) + '\n');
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
                      const ObjectSignature *signatures, QString *error, const std::atomic<bool> *stop)
{
    OutputFile file(fileName);
    if (!file.open(error))
        return false;
    QByteArray piece;
    piece.reserve(pieceSize + 128);
    constexpr qsizetype linesPerPiece = pieceSize / 40;
    for (auto from = hitList.begin(); from != hitList.end();) {
        if (stop && *stop) {
            *error = tr("Stopped before the text was whole; the old file stays");
            return false; // the file discards what it holds
        }
        const auto to = from + std::min<qsizetype>(linesPerPiece, hitList.end() - from);
        piece.clear(); // keeps the capacity
        appendLines(piece, from, to, signatures);
        if (!file.write(piece, error))
            return false;
        from = to;
    }
    return file.commit(error);
}
