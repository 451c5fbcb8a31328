#ifndef VANDOFINDER_DESKTOPCAPTURE_H
#define VANDOFINDER_DESKTOPCAPTURE_H

#include <QPixmap>
#include <QString>

// The whole desktop at full device resolution, with a device pixel ratio of 1, so that its pixels
// are the pixels the scan reports. Needs a QGuiApplication. An empty picture means the desktop could
// not be grabbed; *error (where given) then says why.
QPixmap grabDesktop(QString *error = nullptr);

#endif
