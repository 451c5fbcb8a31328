#include "displayprobe.h"
#include "vandofinder.h"
#include "windowwatch.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Qt ends the program with an abort, and its advice to reinstall, where it finds no display to
    // start on: instead one line says what is missing and what works without a display.
    DisplayProbe display(argc, argv);
    if (!display.answers()) {
        std::fputs("vandofinder: no display found (is DISPLAY or WAYLAND_DISPLAY set?); without one, scan a "
                   "stored picture with the headless scanner: vandofinder-scan PICTURE\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv); // takes Qt's own options out of argc and argv
    display.release();

    // An X server of fewer than 24 bits a pixel: the window would paint black and no capture
    // could give the colours the signatures test.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen && screen->depth() < 24) {
        std::fprintf(stderr, "vandofinder: the display has a colour depth of %d bits, which is not supported "
                             "(it needs 24 or 32 bits a pixel)\n",
                     screen->depth());
        return 1;
    }

    // a window destroyed by another program ends it as a close does
    const auto destroyedOutside = closeWindowsDestroyedOutside();

    VandoFinder window(argc, argv);
    const int handedOn = window.handOn(); // --scan, --hide-markers to the instance running here
    if (handedOn >= 0)
        return handedOn;
    if (!window.start()) // a bad signature file: it said why and showed nothing
        return 1;
    return application.exec(); // the window is destroyed first, then the application
}
