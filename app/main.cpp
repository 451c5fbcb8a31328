#include "vandofinder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv); // takes Qt's own options out of argc and argv
    VandoFinder window(argc, argv);
    const int handedOn = window.handOn(); // --scan, --hide-markers to the instance running here
    if (handedOn >= 0)
        return handedOn;
    if (!window.start()) // a bad signature file: it said why and showed nothing
        return 1;
    return application.exec(); // the window is destroyed first, then the application
}
