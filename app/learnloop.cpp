/*
 * Keeps the state of one learning session: begin() stores the name, the picture's key and a copy
 * of the set as it was, takeBack() drops the newest step, and end() resets everything. mark()
 * draws only the newest step onto the shown picture.
 */
#include "learnloop.h"

#include <QPainter>
#include <QPen>

#include <cmath>

void LearnLoop::begin(const QString &name, const QImage &picture, const SignatureStore &setBefore)
{
    objectName = name;
    pictureKey = picture.cacheKey();
    before = setBefore;
    steps.clear();
}

bool LearnLoop::takeBack()
{
    if (steps.empty())
        return false;
    steps.pop_back();
    return true;
}

void LearnLoop::end()
{
    steps.clear();
    objectName.clear();
    pictureKey = 0;
    before = SignatureStore();
}

void LearnLoop::mark(QImage *shown, const QSize &pictureSize) const
{
    // An empty picture size would mean dividing by zero below.
    if (steps.empty() || shown->isNull() || pictureSize.isEmpty())
        return;
    const double sx = double(shown->width()) / pictureSize.width();
    const double sy = double(shown->height()) / pictureSize.height();
    QPainter painter(shown);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qreal ratio = shown->devicePixelRatio();
    painter.scale(1 / ratio, 1 / ratio); // device pixels of the shown picture
    painter.setPen(QPen(QColor(markColour), 2));
    painter.setBrush(Qt::NoBrush);
    const int half = markSize / 2;
    // Maps a pixel's middle, not its corner: at double size x = 10 gives 21, at half size 5.
    auto centre = [&](int x, int y) {
        return QPoint(int(std::floor((x + 0.5) * sx)), int(std::floor((y + 0.5) * sy)));
    };
    for (const QPoint &place : steps.back().places) {
        const QPoint at = centre(place.x(), place.y());
        painter.drawRect(at.x() - half, at.y() - half, markSize, markSize);
    }
    // Examples get a crossed box, which tells them from the plain boxes of the places.
    for (const LearnExample &example : steps.back().examples) {
        const QPoint at = centre(example.x, example.y);
        painter.drawRect(at.x() - half, at.y() - half, markSize, markSize);
        painter.drawLine(at.x() - half, at.y() - half, at.x() + half, at.y() + half);
        painter.drawLine(at.x() - half, at.y() + half, at.x() + half, at.y() - half);
    }
}
