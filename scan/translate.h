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

// A text with a count, "%n", through Qt's plural forms: a translation gives each language its own
// forms; without one, the English source's "(s)" becomes "" for 1 and "s" for any other count, so
// that "%n test(s)" reads "1 test" and "2 tests".
inline QString tr(const char *text, int n)
{
    const QString translated = QCoreApplication::translate("VandoFinder", text, nullptr, n);
    QString untranslated = QString::fromUtf8(text);
    untranslated.replace(QLatin1String("%n"), QString::number(n));
    if (translated != untranslated)
        return translated;
    return untranslated.replace(QLatin1String("(s)"), n == 1 ? QString() : QStringLiteral("s"));
}

#endif
