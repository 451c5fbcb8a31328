/*
 * Grabs the desktop through the primary screen, reporting failure by a null pixmap.
 */
#include "desktopcapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

QPixmap grabDesktop(QString *error)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QPixmap picture;
    if (screen)
        picture = screen->grabWindow(0, 0, 0, -1, -1);
    // Also reached without a primary screen, since picture then stays null.
    if (picture.isNull()) {
        if (error)
            *error = QCoreApplication::translate("VandoFinder", "the screen could not be grabbed");
        return QPixmap();
    }
    // Relabels without resampling: 3840 pixels at ratio 2 stay 3840.
    picture.setDevicePixelRatio(1);
    return picture;
}
