// e2escene: the scrolling desktop of the watch tests, and their judge. A window over the whole
// screen shows a busy scene with planted objects (groups of several hits, and single ones) and
// scrolls it by a few pixels every step; after each step it reads the markers over the desktop from
// the X server (the shape of every window named "VANDO Finder markers") until they are one ring at
// each object's new place and nothing else, or the next step comes. With E2E_JUDGE=screen it reads
// the screen itself instead (the root window's pixels, as a compositing manager has drawn them):
// the markers are the pixels that are not the scene's, outside the windows above it.
//
//   e2escene OUTDIR STEPS STEP_MS REMOVE_AT STILL_MS [MISSED_PERCENT]
//
// In OUTDIR it writes "window" (its window id) once shown, waits for a file "go", then for the rings
// of the first state (at most 30 s), and then scrolls STEPS times, every STEP_MS milliseconds; at
// step REMOVE_AT (0: never) one object is taken out of the scene. Then it stands still for
// STILL_MS: "expected.txt" holds the lines results.dat must have (in the scan's order), "still-begin"
// is written when the rings of the last state are shown, "still-end" at the end of the still time,
// during which the rings must stay; "over" when it is over, after which it ends once a file "quit"
// appears. It prints one line per step (how many milliseconds after the
// step's paint the rings were right, or "missed") and a summary: steps matched, the latencies'
// median, 99th percentile and largest, and exits 0 when every step's rings came before the next
// step (or all but MISSED_PERCENT % of them, default 0: the soak test, which judges other things,
// allows a few on a loaded machine), 1 otherwise, 2 on wrong use.

#include "e2escenery.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

// The scroll: the scene is larger than the screen by these, and the view bounces inside it.
constexpr int rangeX = 60;
constexpr int rangeY = 40;
constexpr int stepX = 3;
constexpr int stepY = 2;
// A ring: centred on the object's middle hit, 40 pixels across with a pen of 5 (at most 24 pixels
// from its centre with the pen's edge); fewer than minRingPixels pixels (a dotted ring has about
// 200) is no ring.
constexpr double ringReach = 24.5;
constexpr int minRingPixels = 100;
constexpr double centreTolerance = 2.0;

// One object: its hits, by their offsets from its place; the ring belongs at the middle one.
struct SceneObject
{
    int x = 0; // in the scene
    int y = 0;
    int order = 0; // 5 Kessel, 8 Kuerbis, 3 Herb (hidden)
    const char *name = "";
    std::vector<int> offsets; // of its hits, to the right
    int middle = 0;           // the offset of the middle hit: the nearest to their mean
};

void writeFile(const QString &name, const QByteArray &text)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "e2escene: cannot write %s\n", qPrintable(name));
        std::exit(2);
    }
}

class Scene : public QRasterWindow
{
public:
    Scene(const QString &outDir, int steps, int stepMs, int removeAt, int stillMs, double missedPercent)
        : outDir(outDir), steps(steps), stepMs(stepMs), removeAt(removeAt), stillMs(stillMs),
          missedPercent(missedPercent)
    {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        width = screen.width();
        height = screen.height();
        setFlags(Qt::FramelessWindowHint);
        setTitle(QStringLiteral("e2escene"));
        setGeometry(0, 0, width, height);
        // Groups on a grid of 100 pixels, away from the screen's edges at every scroll and from the
        // top-left corner, where the tool's window is: Kessel as three hits (0, 2, 6: the middle
        // one is 2), Kuerbis as three (0, 3, 9: 3), Herb (hidden) alone.
        int index = 0;
        for (int y = 100; y + 40 <= height; y += 100) {
            for (int x = 100; x + 40 <= width; x += 100) {
                if (x < 400 && y < 260)
                    continue;
                SceneObject object;
                object.x = x;
                object.y = y;
                switch (index++ % 3) {
                case 0:
                    object.order = 5, object.name = "Kessel", object.offsets = {0, 2, 6}, object.middle = 2;
                    break;
                case 1:
                    object.order = 8, object.name = "Kuerbis", object.offsets = {0, 3, 9}, object.middle = 3;
                    break;
                default:
                    object.order = 3, object.name = "Herb (hidden)", object.offsets = {0}, object.middle = 0;
                }
                objects.push_back(object);
            }
        }
        backdrop = background(width + rangeX, height + rangeY);
        addNoise(backdrop);
        paintScene();
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "e2escene: no X connection\n");
            std::exit(2);
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        nameAtom = atom("WM_NAME");
        ringMask.assign(size_t(width) * height, 0);
        byScreen = qgetenv("E2E_JUDGE") == "screen";
        if (byScreen && !attachScreenMemory()) {
            std::fprintf(stderr, "e2escene: no shared memory with the X server for reading the screen\n");
            std::exit(2);
        }
        // A look at the screen reads 8 MB: every 20 ms leaves the server most of its time.
        poll.setInterval(byScreen ? 20 : 5);
        QObject::connect(&poll, &QTimer::timeout, [this] { look(); });
        QObject::connect(&stepTimer, &QTimer::timeout, [this] { step(); });
        stepTimer.setTimerType(Qt::PreciseTimer);
        QTimer *waitGo = new QTimer(this);
        QObject::connect(waitGo, &QTimer::timeout, [this, waitGo] {
            if (!written && isExposed()) {
                writeFile(this->outDir + QStringLiteral("/window"), QByteArray::number(qulonglong(winId())) + '\n');
                written = true;
            }
            if (written && QFile::exists(this->outDir + QStringLiteral("/go"))) {
                waitGo->stop();
                phase = Starting;
                sinceChange.start();
                poll.start();
            }
        });
        waitGo->start(50);
    }

    ~Scene() override
    {
        if (screenMemory) {
            xcb_shm_detach(connection, segment);
            shmdt(screenMemory);
        }
        xcb_disconnect(connection);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), scene, QRect(viewX, viewY, width, height));
        painter.end();
        if (!painted) // a step's time counts from its paint
            sinceChange.start();
        painted = true;
    }

private:
    enum Phase { Waiting, Starting, Scrolling, Still, Over };

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    void paintScene()
    {
        scene = backdrop.copy();
        for (const SceneObject &object : objects) {
            for (int offset : object.offsets)
                plant(scene, {object.x + offset, object.y, object.order, object.name});
        }
    }

    // The places of the rings now: each object's middle hit on the screen.
    std::vector<QPoint> expectedRings() const
    {
        std::vector<QPoint> rings;
        for (const SceneObject &object : objects)
            rings.emplace_back(object.x + object.middle - viewX, object.y - viewY);
        return rings;
    }

    QByteArray expectedResults() const
    {
        std::vector<std::tuple<int, int, int, const char *>> hits;
        for (const SceneObject &object : objects) {
            for (int offset : object.offsets)
                hits.emplace_back(object.x + offset - viewX, object.y - viewY, object.order, object.name);
        }
        std::sort(hits.begin(), hits.end());
        QByteArray text;
        for (const auto &[x, y, order, name] : hits)
            text += QByteArray("Possible ") + name + " found at " + QByteArray::number(x) + ' ' + QByteArray::number(y) + '\n';
        return text;
    }

    bool attachScreenMemory()
    {
        const xcb_query_extension_reply_t *shm = xcb_get_extension_data(connection, &xcb_shm_id);
        if (!shm || !shm->present)
            return false;
        const int id = shmget(IPC_PRIVATE, size_t(width) * height * 4, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        screenMemory = static_cast<quint32 *>(shmat(id, nullptr, 0));
        shmctl(id, IPC_RMID, nullptr); // gone once both sides have detached
        if (screenMemory == reinterpret_cast<quint32 *>(-1)) {
            screenMemory = nullptr;
            return false;
        }
        segment = xcb_generate_id(connection);
        xcb_generic_error_t *error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, quint32(id), 0));
        std::free(error);
        return error == nullptr;
    }

    // The top-level window (child of the root) that holds the window.
    xcb_window_t topLevel(xcb_window_t window)
    {
        for (;;) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
            if (!tree)
                return window;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root || parent == XCB_WINDOW_NONE)
                return window;
            window = parent;
        }
    }

    // The markers' pixels as the screen shows them: those that differ from what this window shows
    // there, outside every viewable window above it that is not a marker window.
    void readScreenRings(const std::vector<xcb_window_t> &children, const std::vector<bool> &viewable,
                         const std::vector<bool> &isMarker)
    {
        std::vector<QRect> above;
        const xcb_window_t own = topLevel(xcb_window_t(winId()));
        bool seenOwn = false;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i] == own) {
                seenOwn = true;
                continue;
            }
            if (!seenOwn || !viewable[i] || isMarker[i])
                continue;
            xcb_get_geometry_reply_t *geometry =
                    xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            if (geometry)
                above.emplace_back(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                                   geometry->height + 2 * geometry->border_width);
            std::free(geometry);
        }
        xcb_shm_get_image_reply_t *image = xcb_shm_get_image_reply(
                connection,
                xcb_shm_get_image(connection, root, 0, 0, uint16_t(width), uint16_t(height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                nullptr);
        if (!image)
            return;
        std::free(image);
        for (int y = 0; y < height; ++y) {
            const quint32 *row = screenMemory + size_t(y) * width;
            const auto *shown = reinterpret_cast<const QRgb *>(scene.constScanLine(viewY + y)) + viewX;
            for (int x = 0; x < width; ++x) {
                if ((row[x] & 0xffffff) == (shown[x] & 0xffffff))
                    continue;
                if (std::any_of(above.begin(), above.end(), [x, y](const QRect &area) { return area.contains(x, y); }))
                    continue;
                ringMask[size_t(y) * width + x] = 1;
                ringPixels.emplace_back(x, y);
            }
        }
    }

    // The markers' pixels on the screen, from every viewable window named as the markers are.
    void readRings()
    {
        std::fill(ringMask.begin(), ringMask.end(), 0);
        ringPixels.clear();
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        std::vector<xcb_get_property_cookie_t> names;
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        for (int i = 0; i < count; ++i) {
            names.push_back(xcb_get_property(connection, 0, children[i], nameAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
            attributes.push_back(xcb_get_window_attributes(connection, children[i]));
        }
        std::vector<xcb_window_t> markers;
        std::vector<xcb_window_t> all(children, children + count);
        std::vector<bool> viewable(size_t(count), false);
        std::vector<bool> isMarker(size_t(count), false);
        for (int i = 0; i < count; ++i) {
            xcb_get_property_reply_t *name = xcb_get_property_reply(connection, names[size_t(i)], nullptr);
            xcb_get_window_attributes_reply_t *state =
                    xcb_get_window_attributes_reply(connection, attributes[size_t(i)], nullptr);
            viewable[size_t(i)] = state && state->map_state == XCB_MAP_STATE_VIEWABLE;
            isMarker[size_t(i)] = name
                    && QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name))
                            == "VANDO Finder markers";
            if (viewable[size_t(i)] && isMarker[size_t(i)])
                markers.push_back(children[i]);
            std::free(name);
            std::free(state);
        }
        std::free(tree);
        if (byScreen) {
            readScreenRings(all, viewable, isMarker);
            return;
        }
        for (xcb_window_t window : markers) {
            xcb_get_geometry_reply_t *geometry =
                    xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
            xcb_shape_get_rectangles_reply_t *shape = xcb_shape_get_rectangles_reply(
                    connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING), nullptr);
            if (geometry && shape) {
                const xcb_rectangle_t *rectangles = xcb_shape_get_rectangles_rectangles(shape);
                for (int r = 0; r < xcb_shape_get_rectangles_rectangles_length(shape); ++r) {
                    const xcb_rectangle_t &rectangle = rectangles[r];
                    for (int y = rectangle.y; y < rectangle.y + rectangle.height; ++y) {
                        for (int x = rectangle.x; x < rectangle.x + rectangle.width; ++x) {
                            const int sx = geometry->x + x;
                            const int sy = geometry->y + y;
                            if (sx < 0 || sy < 0 || sx >= width || sy >= height || ringMask[size_t(sy) * width + sx])
                                continue;
                            ringMask[size_t(sy) * width + sx] = 1;
                            ringPixels.emplace_back(sx, sy);
                        }
                    }
                }
            }
            std::free(geometry);
            std::free(shape);
        }
    }

    // Whether the markers are one ring at each expected place and nothing else; why not in *why.
    bool ringsRight(QByteArray *why)
    {
        readRings();
        const std::vector<QPoint> rings = expectedRings();
        struct Sum
        {
            int pixels = 0;
            double x = 0;
            double y = 0;
        };
        std::vector<Sum> sums(rings.size());
        // The places on a grid of cells as large as a ring's reach, for the nearest one.
        const int cell = 50;
        const int columns = width / cell + 1;
        std::vector<std::vector<int>> grid(size_t(columns) * (height / cell + 1));
        for (size_t i = 0; i < rings.size(); ++i)
            grid[size_t(rings[i].y() / cell) * columns + rings[i].x() / cell].push_back(int(i));
        int stray = 0;
        QPoint firstStray;
        for (const QPoint &pixel : ringPixels) {
            int nearest = -1;
            double best = ringReach;
            const int cx = pixel.x() / cell;
            const int cy = pixel.y() / cell;
            for (int gy = std::max(0, cy - 1); gy <= std::min(height / cell, cy + 1); ++gy) {
                for (int gx = std::max(0, cx - 1); gx <= std::min(columns - 1, cx + 1); ++gx) {
                    for (int i : grid[size_t(gy) * columns + gx]) {
                        const double d = std::hypot(pixel.x() - rings[size_t(i)].x(), pixel.y() - rings[size_t(i)].y());
                        if (d <= best)
                            best = d, nearest = i;
                    }
                }
            }
            if (nearest < 0) {
                if (stray++ == 0)
                    firstStray = pixel;
                continue;
            }
            Sum &sum = sums[size_t(nearest)];
            ++sum.pixels;
            sum.x += pixel.x();
            sum.y += pixel.y();
        }
        if (stray > 0) {
            *why = QByteArray::number(stray) + " marker pixels away from every object, the first at "
                    + QByteArray::number(firstStray.x()) + ' ' + QByteArray::number(firstStray.y());
            return false;
        }
        for (size_t i = 0; i < rings.size(); ++i) {
            const Sum &sum = sums[i];
            if (sum.pixels < minRingPixels) {
                *why = "no ring at " + QByteArray::number(rings[i].x()) + ' ' + QByteArray::number(rings[i].y())
                        + " (" + QByteArray::number(sum.pixels) + " pixels)";
                return false;
            }
            const double dx = sum.x / sum.pixels - rings[i].x();
            const double dy = sum.y / sum.pixels - rings[i].y();
            if (std::hypot(dx, dy) > centreTolerance) {
                *why = "the ring at " + QByteArray::number(rings[i].x()) + ' ' + QByteArray::number(rings[i].y())
                        + " is centred " + QByteArray::number(dx, 'f', 1) + ' ' + QByteArray::number(dy, 'f', 1)
                        + " off";
                return false;
            }
        }
        return true;
    }

    void look()
    {
        if (!painted)
            return;
        QByteArray why;
        const bool right = ringsRight(&why);
        switch (phase) {
        case Starting:
            if (right) {
                std::printf("start: rings right after %lld ms\n", sinceChange.elapsed());
                phase = Scrolling;
                stepTimer.start(stepMs);
                step();
            } else if (sinceChange.elapsed() > 30000) {
                std::printf("start: no right rings within 30 s: %s\n", why.constData());
                finish(false);
            }
            return;
        case Scrolling:
            if (right && !stepMatched) {
                stepMatched = true;
                latencies.push_back(double(sinceChange.nsecsElapsed()) / 1e6);
                std::printf("step %d: %.1f ms\n", stepIndex, latencies.back());
            }
            lastWhy = why;
            return;
        case Still:
            if (!stillBegun) {
                if (right) {
                    stillBegun = true;
                    writeFile(outDir + QStringLiteral("/still-begin"), "\n");
                    stillTime.start();
                } else if (sinceChange.elapsed() > 30000) {
                    std::printf("still: the rings of the last state did not come: %s\n", why.constData());
                    finish(false);
                }
                return;
            }
            if (!right) {
                std::printf("still: the rings changed on a still desktop: %s\n", why.constData());
                finish(false);
                return;
            }
            if (stillTime.elapsed() >= stillMs) {
                writeFile(outDir + QStringLiteral("/still-end"), "\n");
                finish(true);
            }
            return;
        default:
            return;
        }
    }

    void step()
    {
        if (stepIndex > 0 && !stepMatched) {
            ++missed;
            std::printf("step %d: missed: %s\n", stepIndex, lastWhy.constData());
        }
        if (stepIndex == steps) {
            stepTimer.stop();
            phase = Still;
            writeFile(outDir + QStringLiteral("/expected.txt"), expectedResults());
            sinceChange.start();
            return;
        }
        ++stepIndex;
        stepMatched = false;
        viewX += directionX * stepX;
        viewY += directionY * stepY;
        if (viewX <= 0 || viewX + stepX > rangeX)
            directionX = -directionX;
        if (viewY <= 0 || viewY + stepY > rangeY)
            directionY = -directionY;
        if (stepIndex == removeAt) {
            // The object nearest the middle of the screen leaves the scene.
            const QPoint middle(width / 2 + viewX, height / 2 + viewY);
            const auto nearest = std::min_element(objects.begin(), objects.end(), [&](const SceneObject &a, const SceneObject &b) {
                return std::hypot(a.x - middle.x(), a.y - middle.y()) < std::hypot(b.x - middle.x(), b.y - middle.y());
            });
            std::printf("step %d: %s at %d %d taken away\n", stepIndex, nearest->name, nearest->x - viewX, nearest->y - viewY);
            objects.erase(nearest);
            paintScene();
        }
        painted = false;
        update();
    }

    void finish(bool ok)
    {
        phase = Over;
        poll.stop();
        stepTimer.stop();
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&sorted](double share) {
            return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(share * double(sorted.size())))];
        };
        std::printf("summary: %d steps, %d missed; latency median %.1f ms, p99 %.1f ms, largest %.1f ms\n", stepIndex,
                    missed, at(0.5), at(0.99), sorted.empty() ? 0.0 : sorted.back());
        std::fflush(stdout);
        // The window stays until the test has looked at the focus: it ends when "quit" appears.
        const int code = ok && missed <= missedPercent / 100 * stepIndex ? 0 : 1;
        writeFile(outDir + QStringLiteral("/over"), QByteArray::number(code) + '\n');
        auto *waitQuit = new QTimer(this);
        QObject::connect(waitQuit, &QTimer::timeout, [this, code] {
            if (QFile::exists(outDir + QStringLiteral("/quit")))
                QCoreApplication::exit(code);
        });
        waitQuit->start(50);
    }

    QString outDir;
    int steps;
    int stepMs;
    int removeAt;
    int stillMs;
    double missedPercent;
    int width = 0;
    int height = 0;
    std::vector<SceneObject> objects;
    QImage backdrop;
    QImage scene;
    int viewX = 0;
    int viewY = 0;
    int directionX = 1;
    int directionY = 1;
    bool painted = false;
    bool written = false;
    Phase phase = Waiting;
    int stepIndex = 0;
    bool stepMatched = false;
    int missed = 0;
    QByteArray lastWhy;
    bool stillBegun = false;
    QElapsedTimer stillTime;
    QElapsedTimer sinceChange;
    std::vector<double> latencies;
    QTimer poll;
    QTimer stepTimer;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t nameAtom = 0;
    std::vector<quint8> ringMask;
    std::vector<QPoint> ringPixels;
    bool byScreen = false; // the rings from the screen's pixels, not from the windows' shapes
    quint32 *screenMemory = nullptr;
    xcb_shm_seg_t segment = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr, "usage: e2escene OUTDIR STEPS STEP_MS REMOVE_AT STILL_MS [MISSED_PERCENT]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Scene scene(args[0], args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt(),
                args.size() == 6 ? args[5].toDouble() : 0);
    scene.show();
    return application.exec();
}
