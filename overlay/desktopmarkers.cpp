#include "desktopmarkers.h"

#include "desktopcapture.h"
#include "hitmarker.h"
#include "markershape.h"

#include <QGuiApplication>
#include <QBackingStore>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// One screen's markers, or those of a strip of it: a window over its place that paints the place's
// part of the layer, pixel for pixel. The place is in the desktop's device pixels; the window's
// geometry is the same place in the screen's own units.
class MarkerWindow : public QWidget
{
public:
    MarkerWindow(QScreen *screen, const QImage &picture, bool shaped, const QRect &place, const QRect &geometry)
        : picture(picture), where(place)
    {
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus
                | Qt::NoDropShadowWindowHint;
        if (shaped || QGuiApplication::platformName() == QLatin1String("xcb"))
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
        setGeometry(geometry);
        this->picture.setDevicePixelRatio(screen->devicePixelRatio());
    }

    QRect place() const { return where; }

    // The rings drawn anew, pixel for pixel. At a ratio of 1 the window stamps them straight into
    // its backing store (no picture of its own to clear and copy over): a translucent window's the
    // toolkit clears first; in a cut window's the old rings stay where no new ring is drawn, which
    // its new shape hides. Otherwise they go into the window's picture (whose ratio is the screen's
    // only for painting it onto the window). False where that picture did not fit into memory.
    bool drawRings(RingPixels &rings, const std::vector<FoundObject> &objects, const ObjectSignature *table,
                   const QRect &place)
    {
        if (screen()->devicePixelRatio() == 1) {
            picture = QImage();
            shownRings.clear();
            for (const FoundObject &object : objects) {
                if (hitMarkerBounds(object.x, object.y).intersects(place)) {
                    const ObjectSignature &signature = table[object.signature];
                    shownRings.push_back({object.x - place.left(), object.y - place.top(), signature.markColor,
                                          Qt::PenStyle(signature.markStyle)});
                }
            }
            ringsOnly = true;
            return true;
        }
        ringsOnly = false;
        if (picture.size() != place.size())
            picture = QImage(place.size(), QImage::Format_ARGB32_Premultiplied);
        if (picture.isNull())
            return false;
        picture.setDevicePixelRatio(1);
        picture.fill(Qt::transparent);
        rings.draw(picture, objects, table, place);
        picture.setDevicePixelRatio(screen()->devicePixelRatio());
        return true;
    }

    // The window's picture of its rings, for a shape that asks for one: the one it paints, or, where
    // it stamps its rings, one made for the asking (null where it did not fit into memory).
    QImage ringPicture(RingPixels &rings, const std::vector<FoundObject> &objects, const ObjectSignature *table) const
    {
        if (!ringsOnly)
            return picture;
        QImage made(where.size(), QImage::Format_ARGB32_Premultiplied);
        if (made.isNull())
            return made;
        made.fill(Qt::transparent);
        rings.draw(made, objects, table, where);
        return made;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!ringsOnly) {
            QPainter painter(this);
            painter.setClipRegion(event->region());
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(0, 0), picture); // at the screen's ratio: one pixel a pixel
            return;
        }
        // Into the backing store's own picture, where it is one, unclipped where the whole window
        // is painted: the stamps' way (drawHitMarker); a clip or another device strokes them.
        QPaintDevice *store = backingStore() ? backingStore()->paintDevice() : nullptr;
        QPainter painter;
        if (store && store->devType() == QInternal::Image)
            painter.begin(store);
        else
            painter.begin(this);
        if (event->region() != QRegion(rect()))
            painter.setClipRegion(event->region());
        QPen pen;
        pen.setWidth(markerPenWidth);
        for (const Ring &ring : shownRings)
            drawHitMarker(stamps, painter, pen, ring.x, ring.y, ring.color, ring.style);
    }

private:
    struct Ring
    {
        int x;
        int y;
        QColor color;
        Qt::PenStyle style;
    };
    QImage picture;
    QRect where;
    bool ringsOnly = false;       // paints shownRings rather than the picture
    std::vector<Ring> shownRings; // from the window's corner
    MarkerStamps stamps;
};

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// A marker update costs the X server about a third of a microsecond per rectangle of the window's
// new shape, for every request that changes it, and a window takes at most about 32,000 rectangles
// a request: a screen of a thousand rings is cut in two requests, and a 4K screen of three thousand
// in six, each over the whole shape so far. Cut into strips, each a window of its own with its own
// shape, the rings of a screen cost one request a strip, over that strip's rectangles alone. A
// strip a megapixel or so: a full HD screen gets 2, a 4K screen 8. Their edges lie on whole pixels
// in both the screen's units and its device pixels; where the screen's ratio allows no such edges
// within 4 units, the screen keeps one window.
std::vector<QRect> stripPlaces(const QRect &place, qreal ratio)
{
    int step = 0; // device pixels between two possible edges
    for (int units = 1; units <= 4 && step == 0; ++units) {
        const qreal pixels = units * ratio;
        if (qFuzzyCompare(pixels, qreal(qRound(pixels))))
            step = qRound(pixels);
    }
    const int strips = int(std::lround(double(place.width()) * place.height() / 1e6));
    if (step == 0 || strips < 2)
        return {place};
    const int height = (place.height() + strips - 1) / strips;
    const int stripHeight = std::max(step, (height + step - 1) / step * step);
    std::vector<QRect> places;
    for (int top = 0; top < place.height(); top += stripHeight)
        places.emplace_back(place.x(), place.y() + top, place.width(), std::min(stripHeight, place.height() - top));
    return places;
}

// The window geometry of a part of a screen's place: in the screen's units from its corner.
QRect partGeometry(QScreen *screen, const QRect &screenPlace, const QRect &part)
{
    const QRect screenGeometry = screen->geometry();
    if (part == screenPlace)
        return screenGeometry;
    const qreal ratio = screen->devicePixelRatio();
    return QRect(screenGeometry.x() + qRound((part.x() - screenPlace.x()) / ratio),
                 screenGeometry.y() + qRound((part.y() - screenPlace.y()) / ratio), qRound(part.width() / ratio),
                 qRound(part.height() / ratio));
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
        auto window = std::make_unique<MarkerWindow>(screens[index], part, cut, place, screens[index]->geometry());
        if (cut)
            window->winId(); // the native window, to be shaped before it is shown
        const ShapeResult shaped = shape->apply(window->windowHandle(), [&part] { return part; }, rings);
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

bool DesktopMarkers::update(const std::vector<FoundObject> &objects, const ObjectSignature *signatures)
{
    QScreen *primary = QGuiApplication::primaryScreen();
    if (objects.empty() || !primary) {
        hide();
        error.clear();
        return true;
    }
    if (shape && !shape->stillSuits()) {
        hide(); // the compositing manager went: chosen anew
        shape.reset();
    }
    const QList<QScreen *> screens = primary->virtualSiblings();
    const QList<QRect> places = screenPlaces(screens);
    if (overlays.empty() || !shape) {
        QRect desktop;
        for (const QRect &place : places)
            desktop |= place;
        HitList rings;
        rings.reserve(objects.size());
        for (const FoundObject &object : objects)
            rings.push_back({object.x, object.y, object.signature});
        return show(markerLayer(desktop.size(), rings, signatures));
    }
    error.clear();
    const bool cut = shape->cutsWindow();
    std::vector<std::unique_ptr<QWidget>> kept;
    for (qsizetype index = 0; index < screens.size(); ++index) {
        QScreen *screen = screens[index];
        // Translucent windows cost nothing for their size but a paint: one a screen, as show() makes
        // them (and as Wayland needs, where a window cannot place itself).
        const std::vector<QRect> parts =
                cut ? stripPlaces(places[index], screen->devicePixelRatio()) : std::vector<QRect>{places[index]};
        for (const QRect &place : parts) {
            // a translucent window's way needs no rectangles, only whether a ring meets the place
            const std::vector<QRect> rings = cut ? ringPixels.rectangles(objects, signatures, place) : std::vector<QRect>();
            const bool meets = cut ? !rings.empty() : std::any_of(objects.begin(), objects.end(), [&](const FoundObject &object) {
                return hitMarkerBounds(object.x, object.y).intersects(place);
            });
            auto shown = std::find_if(overlays.begin(), overlays.end(), [&](const std::unique_ptr<QWidget> &window) {
                return window && window->screen() == screen
                        && static_cast<MarkerWindow *>(window.get())->place() == place;
            });
            std::unique_ptr<QWidget> window;
            if (shown != overlays.end())
                window = std::move(*shown);
            if (!meets) {
                if (window)
                    dropWindow(window);
                continue;
            }
            ShapeResult shaped;
            if (!window) {
                auto made = std::make_unique<MarkerWindow>(screen, QImage(), cut, place,
                                                           partGeometry(screen, places[index], place));
                if (!made->drawRings(ringPixels, objects, signatures, place)) {
                    error = QObject::tr("Not enough memory for the markers of a screen.");
                    continue;
                }
                if (cut)
                    made->winId();
                MarkerWindow *marker = made.get();
                shaped = shape->apply(made->windowHandle(), [&] { return marker->ringPicture(ringPixels, objects, signatures); },
                                      rings);
                if (onWayland())
                    made->setFixedSize(screen->geometry().size());
                window = std::move(made);
            } else {
                // The new rings painted first, where the old shape hides them, then the shape: no
                // moment shows the old picture in the new shape or none at all.
                auto *marker = static_cast<MarkerWindow *>(window.get());
                if (!marker->drawRings(ringPixels, objects, signatures, place)) {
                    error = QObject::tr("Not enough memory for the markers of a screen.");
                    dropWindow(window);
                    continue;
                }
                window->repaint();
                shaped = shape->reshape(window->windowHandle(),
                                        [&] { return marker->ringPicture(ringPixels, objects, signatures); }, rings);
            }
            if (!shaped) {
                error = shaped.reason;
                dropWindow(window);
                continue;
            }
            window->show();
            kept.push_back(std::move(window));
        }
    }
    // Windows of places that the layout no longer has (those of show(), say) go once the new ones
    // are up.
    for (auto &window : overlays) {
        if (window)
            dropWindow(window);
    }
    overlays = std::move(kept);
    return error.isEmpty();
}

void DesktopMarkers::dropWindow(std::unique_ptr<QWidget> &window)
{
    if (shape && window->windowHandle())
        shape->forget(window->windowHandle());
    window->hide();
    window.reset();
}

QString DesktopMarkers::errorString() const
{
    return error;
}

void DesktopMarkers::hide()
{
    for (auto &window : overlays)
        dropWindow(window);
    overlays.clear();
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
