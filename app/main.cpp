#include "vandofinder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv); // takes Qt's own options out of argc and argv
    VandoFinder window(argc, argv);
    window.show();
    return application.exec(); // the window is destroyed first, then the application
}
