#ifndef VANDOFINDER_E2ESCENERY_H
#define VANDOFINDER_E2ESCENERY_H

// The test desktops' scenery, shared by the end-to-end helpers (e2epicture, e2escene): planted
// objects, the sky-and-hills background and its busy noise. Kept apart from the tool's own code so
// that the tests do not check the tool against itself.

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>

// Planted objects. Every colour lies well inside the exclusive ranges of the object's tests; the
// backgrounds have blue or green of 210 or more, which no test of any object admits, so no pixel
// of the background can take part in a hit.
struct Planted
{
    int x;
    int y;
    int order; // position of the object in the tool's table, for the order of the expected lines
    const char *name;
};

inline void plantKessel(QImage &image, int x, int y)
{
    image.setPixel(x, y, qRgb(117, 87, 40));     // test 0 at (0, 0)
    image.setPixel(x, y + 1, qRgb(70, 40, 12));  // test 1 at (0, 1)
    image.setPixel(x, y + 2, qRgb(100, 92, 75)); // test 2 at (0, 2)
}

inline void plantKuerbis(QImage &image, int x, int y)
{
    image.setPixel(x, y, qRgb(217, 150, 32));    // test 0 at (0, 0)
    image.setPixel(x + 1, y, qRgb(152, 80, 22)); // test 1 at (1, 0)
    image.setPixel(x + 1, y + 1, qRgb(72, 60, 7)); // test 2 at (1, 1)
}

inline void plantHerbHidden(QImage &image, int x, int y)
{
    image.setPixel(x, y, qRgb(127, 132, 82));   // test 0 at (0, 0)
    image.setPixel(x, y + 2, qRgb(97, 45, 95)); // test 1 at (0, 2)
}

// A sky-and-hills desktop, painted without antialiasing so that no blended edge colour appears.
inline QImage background(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const QRgb sky = qRgb(30 + 40 * y / height, 80 + 60 * y / height, 235);
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, sky);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 215, 110));
    painter.drawEllipse(QRect(-width / 4, height * 2 / 3, width, height));
    painter.setBrush(QColor(110, 230, 90));
    painter.drawEllipse(QRect(width / 2, height * 3 / 4, width, height));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawEllipse(QRect(width / 8, height / 8, width / 5, height / 12));
    painter.drawEllipse(QRect(width / 6, height / 10, width / 6, height / 12));
    return image;
}
// Noise in the red channel (the blue or green that keeps every background pixel out of the tests
// stays), the same for every picture of a size.
inline void addNoise(QImage &image)
{
    unsigned state = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1103515245u + 12345u;
            const int red = std::clamp(qRed(line[x]) + int((state >> 16) % 25) - 12, 0, 255);
            line[x] = qRgb(red, qGreen(line[x]), qBlue(line[x]));
        }
    }
}

// An object's pixels, by its place in the tool's table (5 Kessel, 3 Herb (hidden), else Kuerbis).
inline void plant(QImage &image, const Planted &object)
{
    if (object.order == 5)
        plantKessel(image, object.x, object.y);
    else if (object.order == 3)
        plantHerbHidden(image, object.x, object.y);
    else
        plantKuerbis(image, object.x, object.y);
}

#endif
