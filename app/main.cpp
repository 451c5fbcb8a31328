#include "vandofinder.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv); // takes Qt's own options out of argc and argv
    VandoFinder window(argc, argv);
    if (!window.signatureError().isEmpty()) { // a bad signature file: say why, show nothing
        std::fprintf(stderr, "vandofinder: %s\n", qPrintable(window.signatureError()));
        return 1;
    }
    window.show();
    return application.exec(); // the window is destroyed first, then the application
}
