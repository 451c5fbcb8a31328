#include "desktopmarkers.h"

#include "desktopcapture.h"
#include "hitmarker.h"
#include "markershape.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// One screen's markers: a window over the whole screen that paints the screen's part of the layer,
// pixel for pixel.
class MarkerWindow : public QWidget
{
public:
    MarkerWindow(QScreen *screen, const QImage &picture, bool shaped) : picture(picture)
    {
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus
                | Qt::NoDropShadowWindowHint;
        if (shaped)
            flags |= Qt::X11BypassWindowManagerHint; // no frame, no taskbar, placed where asked
        setWindowFlags(flags);
        setObjectName(QStringLiteral("desktopmarkers"));
        setWindowTitle(QStringLiteral("VANDO Finder markers"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setAttribute(Qt::WA_QuitOnClose, false);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        if (!shaped)
            setAttribute(Qt::WA_TranslucentBackground);
        setScreen(screen);
        setGeometry(screen->geometry());
        this->picture.setDevicePixelRatio(screen->devicePixelRatio());
    }

    // A new picture of the screen's size, for a window that is shown already.
    void setPicture(const QImage &newPicture)
    {
        picture = newPicture;
        picture.setDevicePixelRatio(screen()->devicePixelRatio());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setClipRegion(event->region());
        painter.drawImage(QPoint(0, 0), picture); // at the screen's ratio: one pixel a pixel
    }

private:
    QImage picture;
};

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

DesktopMarkers::DesktopMarkers() = default;
DesktopMarkers::~DesktopMarkers() = default;

QImage DesktopMarkers::markerLayer(QSize size, const HitList &hitList,
                                   const ObjectSignature *signatures)
{
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return layer;
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    drawHitMarkers(painter, hitList, signatures);
    return layer;
}

std::vector<QRect> DesktopMarkers::opaqueRectangles(const QImage &picture)
{
    const QImage pixels = picture.format() == QImage::Format_ARGB32_Premultiplied
                    || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<QRect> rectangles;
    std::vector<int> runs;     // the current row's runs: left, right (exclusive), ...
    std::vector<int> bandRuns; // the runs of the band being collected
    int bandTop = 0;
    auto closeBand = [&](int bottom) {
        for (size_t index = 0; index < bandRuns.size(); index += 2)
            rectangles.emplace_back(bandRuns[index], bandTop, bandRuns[index + 1] - bandRuns[index],
                                    bottom - bandTop);
    };
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        runs.clear();
        const int width = pixels.width();
        int x = 0;
        while (x < width) {
            while (x < width && qAlpha(line[x]) == 0)
                ++x;
            if (x == width)
                break;
            const int left = x;
            while (x < width && qAlpha(line[x]) != 0)
                ++x;
            runs.push_back(left);
            runs.push_back(x);
        }
        if (runs != bandRuns) {
            closeBand(y);
            bandRuns.swap(runs);
            bandTop = y;
        }
    }
    closeBand(pixels.height());
    return rectangles;
}

bool DesktopMarkers::show(const QImage &layer)
{
    hide();
    error.clear();
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary || layer.isNull())
        return true;
    if (!shape)
        shape = makeMarkerShape();
    const QList<QScreen *> screens = primary->virtualSiblings();
    const QList<QRect> places = screenPlaces(screens);
    const bool cut = shape->cutsWindow();
    for (qsizetype index = 0; index < screens.size(); ++index) {
        const QRect place = places[index];
        const QImage part = place == layer.rect() ? layer : layer.copy(place);
        const std::vector<QRect> rings = opaqueRectangles(part);
        if (rings.empty())
            continue;
        auto window = std::make_unique<MarkerWindow>(screens[index], part, cut);
        if (cut)
            window->winId(); // the native window, to be shaped before it is shown
        const ShapeResult shaped = shape->apply(window->windowHandle(), part, rings);
        if (!shaped) {
            error = shaped.reason;
            continue;
        }
        if (onWayland())
            window->setFixedSize(screens[index]->geometry().size());
        window->show();
        overlays.push_back(std::move(window));
    }
    return error.isEmpty();
}

bool DesktopMarkers::update(const QImage &layer)
{
    QScreen *primary = QGuiApplication::primaryScreen();
    if (overlays.empty() || !shape || !shape->cutsWindow() || !primary || layer.isNull())
        return show(layer);
    error.clear();
    const QList<QScreen *> screens = primary->virtualSiblings();
    const QList<QRect> places = screenPlaces(screens);
    std::vector<std::unique_ptr<QWidget>> kept;
    for (qsizetype index = 0; index < screens.size(); ++index) {
        const QRect place = places[index];
        const QImage part = place == layer.rect() ? layer : layer.copy(place);
        const std::vector<QRect> rings = opaqueRectangles(part);
        auto shown = std::find_if(overlays.begin(), overlays.end(), [&](const std::unique_ptr<QWidget> &window) {
            return window && window->screen() == screens[index];
        });
        std::unique_ptr<QWidget> window;
        if (shown != overlays.end())
            window = std::move(*shown);
        if (rings.empty())
            continue; // the window, if any, goes
        if (!window) {
            window = std::make_unique<MarkerWindow>(screens[index], part, true);
            window->winId();
        } else {
            // The new rings painted first, where the old shape hides them, then the shape: no moment
            // shows the old picture in the new shape or none at all.
            static_cast<MarkerWindow *>(window.get())->setPicture(part);
            window->repaint();
        }
        const ShapeResult shaped = shape->apply(window->windowHandle(), part, rings);
        if (!shaped) {
            error = shaped.reason;
            continue;
        }
        window->show();
        kept.push_back(std::move(window));
    }
    for (auto &window : overlays) {
        if (window)
            window->hide();
    }
    overlays = std::move(kept);
    return error.isEmpty();
}

QString DesktopMarkers::errorString() const
{
    return error;
}

void DesktopMarkers::hide()
{
    for (auto &window : overlays)
        window->hide();
    overlays.clear();
}

bool DesktopMarkers::hideAndWait(int limitMs)
{
    if (overlays.empty())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<QWindow *> handles;
    for (auto &window : overlays) {
        if (window->windowHandle())
            handles.push_back(window->windowHandle());
        window->hide();
    }
    auto stillExposed = [&handles] {
        for (QWindow *handle : handles) {
            if (handle->isExposed())
                return true;
        }
        return false;
    };
    // The requests go out, and the window system answers (X11: a round trip after the unmap).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QGuiApplication::sync();
    if (stillExposed() && elapsed.elapsed() < limitMs) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!stillExposed() || elapsed.elapsed() >= limitMs)
                loop.quit();
        });
        poll.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const bool done = !stillExposed();
    if (done)
        QGuiApplication::sync(); // the unmap is through: the server has drawn what lies beneath
    overlays.clear();
    return done;
}

bool DesktopMarkers::isShown() const
{
    return !overlays.empty();
}

QList<QWidget *> DesktopMarkers::windows() const
{
    QList<QWidget *> list;
    for (const auto &window : overlays)
        list.append(window.get());
    return list;
}
