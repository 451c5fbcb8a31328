#ifndef VANDOFINDER_CAPTURETESTING_H
#define VANDOFINDER_CAPTURETESTING_H

// What the capture suites share: a window that shows a known picture, comparing pictures by their
// colours, and running the headless scanner (support/scanner.h).

#include "support/scanner.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QRasterWindow>

// A frameless top-level window that shows a picture at its top-left corner, for a known desktop.
class PictureWindow : public QRasterWindow
{
public:
    PictureWindow(const QImage &picture, const QRect &geometry) : picture(picture)
    {
        setFlags(Qt::FramelessWindowHint);
        setGeometry(geometry);
    }

    const QImage &shown() const { return picture; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, picture);
    }

private:
    QImage picture;
};

// The picture's colours in one opaque format, so that pictures from different sources compare.
inline QImage opaqueColours(const QImage &picture)
{
    QImage copy = picture.convertToFormat(QImage::Format_RGB32);
    copy.setDevicePixelRatio(1);
    return copy;
}

inline bool sameColours(const QImage &a, const QImage &b)
{
    return !a.isNull() && opaqueColours(a) == opaqueColours(b);
}

// Whether every pixel of the area has the colour.
inline bool allPixels(const QImage &picture, const QRect &area, QRgb colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if ((picture.pixel(x, y) | 0xff000000u) != (colour | 0xff000000u))
                return false;
        }
    }
    return true;
}

#endif
