#include "vandofinder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv); // takes Qt's own options out of argc and argv
    VandoFinder window(argc, argv);
    if (!window.start()) // a bad signature file: it said why and showed nothing
        return 1;
    return application.exec(); // the window is destroyed first, then the application
}
