#ifndef VANDOFINDER_RESULTSFILE_H
#define VANDOFINDER_RESULTSFILE_H

#include "objectscan.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// The results file's text: one line "Possible <name> found at <x> <y>\n" per hit, in hit order.
QByteArray resultsText(const HitList &hitList, const ObjectSignature *signatures);

// Writes the results of a scan as a whole file (see OutputFile); on failure says why in *error.
// The text is made and written in pieces of about a megabyte, so that a flood of hits never holds
// its whole text in memory. Where *stop (if given) becomes true meanwhile, the writing ends after the
// piece under way, nothing of it is kept and the old file stays as it was.
bool writeResultsFile(const QString &fileName, const HitList &hitList,
                      const ObjectSignature *signatures, QString *error,
                      const std::atomic<bool> *stop = nullptr);

#endif
