/*
 * Drops every notification; the base class lets only the first report through.
 */
#include "nonotifier.h"

#include "translate.h"

void NoNotifier::notify(const QString &summary, const QString &body)
{
    Q_UNUSED(summary);
    Q_UNUSED(body);
    reportUnavailable(::tr("this build of the tool has no desktop notifications"));
}
