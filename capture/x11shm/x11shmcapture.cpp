#include "x11shmcapture.h"

#include "picturedigest.h"
#include "translate.h"
#include "xcbsupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using xcbsupport::qtConnection;
using xcbsupport::Reply;

// One shared-memory segment attached to the X server. It is shared by its grabber, which keeps it
// for the next grab, and by the picture made on it, so that a picture that outlives its grabber
// keeps its pixels; the last of them to let go detaches and frees it.
struct Segment
{
    Segment() = default;
    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;
    ~Segment()
    {
        // The server lets go of a client's segments when the client disconnects; only a live
        // connection is told.
        if (connection == qtConnection()) {
            xcb_shm_detach(connection, id);
            xcb_flush(connection);
        }
        shmdt(memory);
    }

    xcb_connection_t *connection = nullptr;
    xcb_shm_seg_t id = 0;
    uchar *memory = nullptr;
    qsizetype bytes = 0;
    std::atomic<bool> inUse{false}; // a picture lives on it (let go of on any thread)
};

using SharedSegment = std::shared_ptr<Segment>;

// The picture on a segment is gone: the segment is free for the next grab, and freed if its grabber
// has let go of it too.
void pictureReleased(void *info)
{
    auto *holder = static_cast<SharedSegment *>(info);
    (*holder)->inUse.store(false, std::memory_order_release);
    delete holder;
}

// A new segment of the given size, attached to the server; null and the reason in *error where it
// cannot be made. *refused is set where the server could not attach it.
SharedSegment attachSegment(xcb_connection_t *connection, qsizetype bytes, QString *error, bool *refused)
{
    const int shmId = shmget(IPC_PRIVATE, size_t(bytes), IPC_CREAT | 0600);
    if (shmId < 0) {
        *error = tr("no shared memory of %1 bytes could be made (%2)")
                         .arg(bytes)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    void *memory = shmat(shmId, nullptr, 0);
    if (memory == reinterpret_cast<void *>(-1)) {
        *error = tr("the shared memory could not be mapped (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        shmctl(shmId, IPC_RMID, nullptr);
        return nullptr;
    }
    const xcb_shm_seg_t id = xcb_generate_id(connection);
    const Reply<xcb_generic_error_t> failure(
            xcb_request_check(connection, xcb_shm_attach_checked(connection, id, uint32_t(shmId), 0)));
    shmctl(shmId, IPC_RMID, nullptr); // the segment goes once both sides have let go of it
    if (failure) {
        shmdt(memory);
        *refused = true;
        *error = tr("the X server could not attach the shared memory (X error %1; does it run "
                    "on another machine?)")
                         .arg(failure->error_code);
        return nullptr;
    }
    auto segment = std::make_shared<Segment>();
    segment->connection = connection;
    segment->id = id;
    segment->memory = static_cast<uchar *>(memory);
    segment->bytes = bytes;
    return segment;
}

// The root window of the X screen that Qt uses (the one $DISPLAY names), if its pixels are 32-bit
// words of 8-bit red, green and blue in this machine's byte order: the layout of QImage::Format_RGB32.
struct Root
{
    xcb_window_t window = 0;
    QSize size;
};

// The X screen that Qt uses (the one $DISPLAY names).
const xcb_screen_t *displayScreen(xcb_connection_t *connection)
{
    int screenNumber = 0;
    char *host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screenNumber))
        std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber && screens.rem > 1; ++index)
        xcb_screen_next(&screens);
    return screens.data;
}

bool readableRoot(xcb_connection_t *connection, Root *root, QString *error)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_t *screen = displayScreen(connection);
    if (!screen) {
        *error = tr("the X server reports no screen");
        return false;
    }

    int bitsPerPixel = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth)
            bitsPerPixel = formats.data->bits_per_pixel;
    }
    const xcb_visualtype_t *visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                visual = visuals.data;
                break;
            }
        }
    }
    const bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if ((screen->root_depth != 24 && screen->root_depth != 32) || bitsPerPixel != 32 || !visual
        || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff
        || (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) {
        *error = tr("the root window's pixels (depth %1, %2 bits) are not in the 32-bit red, green "
                    "and blue the shared-memory capture reads")
                         .arg(screen->root_depth)
                         .arg(bitsPerPixel);
        return false;
    }

    root->window = screen->root;
    return true;
}

// The root window's size now (the connection set-up's may be older than a RandR change).
bool readRootSize(xcb_connection_t *connection, Root *root, QString *error)
{
    const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root->window), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0) {
        *error = tr("the X server did not report the root window's size");
        return false;
    }
    root->size = QSize(geometry->width, geometry->height);
    return true;
}

// Whether the server's RandR reports monitors (version 1.5 or later).
bool reportsMonitors(xcb_connection_t *connection)
{
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present)
        return false;
    const Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

// The active monitors in root window pixels.
QList<QRect> monitors(xcb_connection_t *connection, xcb_window_t root)
{
    QList<QRect> places;
    const Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply)
        return places;
    for (auto monitor = xcb_randr_get_monitors_monitors_iterator(reply.get()); monitor.rem;
         xcb_randr_monitor_info_next(&monitor))
        places.append(QRect(monitor.data->x, monitor.data->y, monitor.data->width, monitor.data->height));
    return places;
}

// The part of the root window that the desktop picture covers (the monitors' bounding box) and the
// monitors within it. Asked of the X server at every grab, as a fresh program would ask: the
// toolkit's screens may lag behind the server's (a screen whose output was left without a mode
// stays, say), and the picture follows the server, not them.
struct DesktopArea
{
    QRect box;
    QList<QRect> monitors; // relative to the box
};

bool grabInto(const Segment *segment, xcb_connection_t *connection, xcb_drawable_t drawable, const QRect &area,
              QString *error, bool isRoot = true)
{
    xcb_generic_error_t *failure = nullptr;
    const Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, drawable, int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                              uint16_t(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0),
            &failure));
    if (!reply) {
        *error = tr("the X server could not copy %1 into the shared memory (X error %2)")
                         .arg(isRoot ? tr("the root window") : tr("the window or pixmap 0x%1").arg(drawable, 0, 16))
                         .arg(failure ? failure->error_code : 0);
        std::free(failure);
        return false;
    }
    return true;
}

} // namespace

quint32 x11RootWindow()
{
    xcb_connection_t *connection = qtConnection();
    const xcb_screen_t *screen = connection ? displayScreen(connection) : nullptr;
    return screen ? screen->root : 0;
}

bool x11DisplayLost()
{
    xcb_connection_t *connection = qtConnection();
    return connection && xcb_connection_has_error(connection) != 0;
}

QImage desktopFromRoot(QImage root, const QList<QRect> &monitors, quint64 *digest)
{
    if (root.isNull())
        return root;
    if (root.format() != QImage::Format_RGB32)
        root = std::move(root).convertToFormat(QImage::Format_RGB32);
    const QRect whole = root.rect();
    QRegion covered;
    for (const QRect &monitor : monitors)
        covered |= monitor & whole;
    if (covered.isEmpty())
        covered = whole;
    const QRect box = covered.boundingRect();

    uchar *const origin = root.bits(); // root is not shared: no copy
    const qsizetype bytesPerLine = root.bytesPerLine();
    // Eight pixels at a time (the compiler's vectors: two SSE2 words on any x86-64): the pass goes
    // over pixels that the X server has just written, and a pixel at a time took twice as long. Where
    // no gap is to be filled, the digest takes each row as it is done, while it is in the cache (a
    // pass of its own over the picture took 1.5 ms at 1920 x 1080, the speed of the memory).
    typedef quint32 Eight __attribute__((vector_size(32)));
    const bool gapless = covered.rectCount() == 1;
    PictureDigest rows;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(origin + y * bytesPerLine) + box.left();
        int x = 0;
        for (; x + 8 <= box.width(); x += 8) {
            Eight v;
            std::memcpy(&v, line + x, sizeof v);
            v |= 0xff000000u;
            std::memcpy(line + x, &v, sizeof v);
        }
        for (; x < box.width(); ++x)
            line[x] |= 0xff000000u;
        if (digest && gapless)
            rows.addRow(reinterpret_cast<const uchar *>(line), size_t(box.width()) * 4);
    }
    for (const QRect &gap : QRegion(box).subtracted(covered)) {
        for (int y = gap.top(); y <= gap.bottom(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(origin + y * bytesPerLine) + gap.left();
            std::fill(line, line + gap.width(), qRgb(0, 0, 0));
        }
    }
    QImage desktop;
    if (box == whole) {
        root.setDevicePixelRatio(1);
        desktop = std::move(root);
    } else {
        // The box, on the root picture's pixels, which stay alive as long as the box's picture does.
        uchar *const corner = origin + box.top() * bytesPerLine + box.left() * 4;
        auto *holder = new QImage(std::move(root));
        desktop = QImage(
                corner, box.width(), box.height(), bytesPerLine, QImage::Format_RGB32,
                [](void *info) { delete static_cast<QImage *>(info); }, holder);
    }
    if (digest)
        *digest = gapless ? rows.result(desktop.size()) : pictureDigest(desktop);
    return desktop;
}

// What a grabber knows of its connection, and its segments.
struct X11ShmGrabber::State
{
    xcb_connection_t *refusedConnection = nullptr; // the server could not attach a segment
    QString refusedReason;

    // RandR's answers, for the connection asked.
    xcb_connection_t *monitorsAsked = nullptr;
    bool hasMonitors = false;

    SharedSegment kept;  // the grabs'
    SharedSegment floor; // the floor's
    SharedSegment areas; // grabArea's

    xcb_connection_t *connection(Root *root, QString *error);
    bool desktopArea(xcb_connection_t *connection, Root *root, DesktopArea *area, QString *error);
    bool fitSegment(SharedSegment &segment, xcb_connection_t *connection, qsizetype bytes, QString *error);
};

// What every grab checks first: Qt's connection, MIT-SHM, the root window.
xcb_connection_t *X11ShmGrabber::State::connection(Root *root, QString *error)
{
    xcb_connection_t *connection = qtConnection();
    if (!connection) {
        *error = tr("the shared-memory capture works on X11 only (the platform is \"%1\")")
                         .arg(QGuiApplication::platformName());
        return nullptr;
    }
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!shm || !shm->present) {
        *error = tr("the X server offers no shared memory (MIT-SHM)");
        return nullptr;
    }
    if (connection == refusedConnection) {
        *error = refusedReason;
        return nullptr;
    }
    return readableRoot(connection, root, error) ? connection : nullptr;
}

// Asked of the X server only when the toolkit's screens have changed, which they do on RandR's
// notices, so that a grab of an unchanged desktop waits for one answer only.
bool X11ShmGrabber::State::desktopArea(xcb_connection_t *connection, Root *root, DesktopArea *area, QString *error)
{
    if (!readRootSize(connection, root, error))
        return false;
    if (monitorsAsked != connection) {
        hasMonitors = reportsMonitors(connection);
        monitorsAsked = connection;
    }
    const QRect whole(QPoint(0, 0), root->size);
    QRegion covered;
    if (hasMonitors) {
        for (const QRect &monitor : monitors(connection, root->window))
            covered |= monitor & whole;
    }
    if (covered.isEmpty())
        covered = whole;
    area->box = covered.boundingRect();
    area->monitors.clear();
    for (const QRect &part : covered)
        area->monitors.append(part.translated(-area->box.topLeft()));
    return true;
}

// Makes segment one of the given size on the connection, free for a grab: the one kept where it
// fits and no picture lives on it, otherwise a new one (the old one stays with its picture).
bool X11ShmGrabber::State::fitSegment(SharedSegment &segment, xcb_connection_t *connection, qsizetype bytes,
                                      QString *error)
{
    if (segment
        && (segment->connection != connection || segment->bytes != bytes
            || segment->inUse.load(std::memory_order_acquire)))
        segment.reset();
    if (!segment) {
        bool refused = false;
        segment = attachSegment(connection, bytes, error, &refused);
        if (refused) {
            refusedConnection = connection;
            refusedReason = *error;
        }
    }
    return segment != nullptr;
}

X11ShmGrabber::X11ShmGrabber() : state(std::make_unique<State>()) {}

X11ShmGrabber::~X11ShmGrabber() = default;

QImage X11ShmGrabber::grab(QString *error, X11GrabPlace *place)
{
    return grabDesktop(0, QRect(), nullptr, error, place);
}

QImage X11ShmGrabber::grabFrom(quint32 drawable, const QRect &extent, bool *covered, QString *error,
                               X11GrabPlace *place)
{
    return grabDesktop(drawable, extent, covered, error, place);
}

QImage X11ShmGrabber::grabDesktop(quint32 drawable, const QRect &extent, bool *covered, QString *error,
                                  X11GrabPlace *place)
{
    QString reason;
    Root root;
    DesktopArea area;
    xcb_connection_t *connection = state->connection(&root, &reason);
    if (!connection || !state->desktopArea(connection, &root, &area, &reason)) {
        if (error)
            *error = reason;
        return QImage();
    }
    // From another drawable only where it holds the whole area.
    if (drawable != 0) {
        *covered = extent.contains(area.box);
        if (!*covered)
            return QImage();
    }
    if (!state->fitSegment(state->kept, connection, qsizetype(area.box.width()) * area.box.height() * 4, &reason)
        || !grabInto(state->kept.get(), connection, drawable != 0 ? drawable : root.window,
                     drawable != 0 ? area.box.translated(-extent.topLeft()) : area.box, &reason, drawable == 0)) {
        if (error)
            *error = reason;
        return QImage();
    }
    if (place) {
        place->root = root.window;
        place->monitors = QRegion();
        for (const QRect &monitor : area.monitors)
            place->monitors |= monitor.translated(area.box.topLeft());
    }
    Segment *const segment = state->kept.get();
    auto *holder = new SharedSegment(state->kept); // the picture's share, let go of by pictureReleased
    segment->inUse.store(true, std::memory_order_relaxed);
    QImage picture(segment->memory, area.box.width(), area.box.height(), area.box.width() * 4,
                   QImage::Format_RGB32, pictureReleased, holder);
    if (picture.isNull()) {
        pictureReleased(holder);
        if (error)
            *error = tr("no picture of %1 x %2 pixels could be made").arg(area.box.width()).arg(area.box.height());
        return picture;
    }
    return desktopFromRoot(std::move(picture), area.monitors, place ? &place->digest : nullptr);
}

bool X11ShmGrabber::grabFloor(QImage *copy, QString *error)
{
    QString reason;
    Root root;
    xcb_connection_t *connection = state->connection(&root, &reason);
    if (connection && !readRootSize(connection, &root, &reason))
        connection = nullptr;
    const qsizetype bytes = qsizetype(root.size.width()) * root.size.height() * 4;
    if (!connection || !state->fitSegment(state->floor, connection, bytes, &reason)
        || !grabInto(state->floor.get(), connection, root.window, QRect(QPoint(0, 0), root.size), &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    if (copy->size() != root.size || copy->format() != QImage::Format_RGB32)
        *copy = QImage(root.size, QImage::Format_RGB32);
    std::memcpy(copy->bits(), state->floor->memory, size_t(bytes));
    return true;
}

QImage X11ShmGrabber::grabArea(quint32 drawable, const QRect &area, QString *error)
{
    QString reason;
    Root root;
    xcb_connection_t *connection = state->connection(&root, &reason);
    if (connection && !readRootSize(connection, &root, &reason))
        connection = nullptr;
    if (connection && (area.isEmpty() || area.width() > root.size.width() || area.height() > root.size.height())) {
        reason = tr("the area %1 x %2 does not fit the root window").arg(area.width()).arg(area.height());
        connection = nullptr;
    }
    const qsizetype bytes = qsizetype(root.size.width()) * root.size.height() * 4;
    if (!connection || !state->fitSegment(state->areas, connection, bytes, &reason)
        || !grabInto(state->areas.get(), connection, drawable, area, &reason, false)) {
        if (error)
            *error = reason;
        return QImage();
    }
    return QImage(state->areas->memory, area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
}
