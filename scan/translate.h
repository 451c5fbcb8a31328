#ifndef VANDOFINDER_TRANSLATE_H
#define VANDOFINDER_TRANSLATE_H

#include <QCoreApplication>
#include <QString>

// The tool's texts outside the window pass through the same translation lookup as the window's own,
// with its context "VandoFinder".
inline QString tr(const char *text)
{
    return QCoreApplication::translate("VandoFinder", text);
}

#endif
