// benchpicture KIND WIDTH HEIGHT FILE: writes the benchmarks' game or photo picture as PNG.

#include "picturefile.h"
#include "support/pictures.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

// Checks the arguments, makes the picture in memory and saves it; the exit code is 0 when written,
// 1 when saving failed, 2 on wrong usage.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The program's name counts, so four arguments make five; testing the size first keeps the
    // indexes below in range.
    if (arguments.size() != 5 || (arguments[1] != QLatin1String("game") && arguments[1] != QLatin1String("photo"))) {
        std::fprintf(stderr, "usage: benchpicture game|photo WIDTH HEIGHT FILE\n");
        return 2;
    }
    const int width = arguments[2].toInt();
    const int height = arguments[3].toInt();
    // The 7 is also what bench::picture passes, so both ask for the same picture at a given size.
    const QImage picture = arguments[1] == QLatin1String("game") ? pictures::gamePicture(width, height, 7)
                                                                  : pictures::photoPicture(width, height, 7);
    QString error;
    if (!savePicture(picture, arguments[4], &error)) {
        std::fprintf(stderr, "benchpicture: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
