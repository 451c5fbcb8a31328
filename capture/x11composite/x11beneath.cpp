#include "x11beneath.h"

#include "translate.h"
#include "x11shmcapture.h"
#include "xcbsupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegion>

#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using xcbsupport::qtConnection;
using xcbsupport::Reply;

// One child of the root window, in the stacking order.
struct Layer
{
    xcb_window_t window = 0;
    bool own = false;
    QPoint origin;  // the window's origin (inside its border), in root window pixels
    QPoint corner;  // its border's top-left corner: the origin of its pixmap
    QRegion region; // what it covers of the desktop area, in root window pixels
    QRect outer;    // the window with its border, in root window pixels; empty: not viewable
    bool shaped = false;
    bool shapeRead = false; // region holds the shape (else, for a shaped window, its outer rectangle)
};

// A region from rectangles in the shape extension's order.
QRegion regionOf(const xcb_rectangle_t *rectangles, int count, uint8_t ordering)
{
    std::vector<QRect> list;
    list.reserve(size_t(count));
    for (int index = 0; index < count; ++index)
        list.emplace_back(rectangles[index].x, rectangles[index].y, rectangles[index].width,
                          rectangles[index].height);
    QRegion region;
    if (ordering == XCB_CLIP_ORDERING_YX_BANDED) {
        region.setRects(list.data(), int(list.size())); // the server's own bands: no merging needed
    } else {
        for (const QRect &rectangle : list)
            region |= rectangle;
    }
    return region;
}

// The root window's children from bottom to top, each viewable one with what it covers of the area
// (its bounding shape, border included), the own windows (or the frames that hold them) marked.
void readShapes(xcb_connection_t *connection, const QRegion &area, std::vector<Layer> *stack, bool own);

// The own windows' shapes are left to readShapes: the usual grab does not need them.
bool readStack(xcb_connection_t *connection, xcb_window_t root, const QList<quintptr> &own,
               const QRegion &area, std::vector<Layer> *stack, QString *error)
{
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree) {
        *error = tr("the X server did not list the desktop's windows");
        return false;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    const size_t total = size_t(count);
    const xcb_window_t *end = children + count;
    std::vector<char> owned(total, 0);
    for (const quintptr id : own) {
        // A window manager's frame holds the window: climb to the root window's child.
        xcb_window_t window = xcb_window_t(id);
        for (int level = 0; level < 32 && window != XCB_NONE; ++level) {
            const xcb_window_t *found = std::find(children, end, window);
            if (found != end) {
                owned[size_t(found - children)] = 1;
                break;
            }
            const Reply<xcb_query_tree_reply_t> up(
                    xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            window = up && up->parent != root ? up->parent : XCB_NONE;
        }
    }

    std::vector<xcb_get_window_attributes_cookie_t> attributes(total);
    std::vector<xcb_get_geometry_cookie_t> geometries(total);
    for (int index = 0; index < count; ++index) {
        attributes[size_t(index)] = xcb_get_window_attributes(connection, children[index]);
        geometries[size_t(index)] = xcb_get_geometry(connection, children[index]);
    }
    std::vector<QRect> outer(total); // border included; empty: not viewable or input only
    stack->assign(total, Layer());
    for (int index = 0; index < count; ++index) {
        const Reply<xcb_get_window_attributes_reply_t> attribute(
                xcb_get_window_attributes_reply(connection, attributes[size_t(index)], nullptr));
        const Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection, geometries[size_t(index)], nullptr));
        Layer &layer = (*stack)[size_t(index)];
        layer.window = children[index];
        layer.own = owned[size_t(index)] != 0;
        if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE
            || attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int border = geometry->border_width;
        layer.origin = QPoint(geometry->x + border, geometry->y + border);
        layer.corner = QPoint(geometry->x, geometry->y);
        outer[size_t(index)] = QRect(geometry->x, geometry->y, geometry->width + 2 * border,
                                     geometry->height + 2 * border);
        layer.outer = outer[size_t(index)];
    }

    // Which are shaped (the server's list of an unshaped window's rectangles may leave out the right
    // and bottom border), and the shapes of those.
    auto wanted = [&](int index) { return !outer[size_t(index)].isEmpty() && area.intersects(outer[size_t(index)]); };
    std::vector<xcb_shape_query_extents_cookie_t> extents(total);
    for (int index = 0; index < count; ++index) {
        if (wanted(index))
            extents[size_t(index)] = xcb_shape_query_extents(connection, children[index]);
    }
    for (int index = 0; index < count; ++index) {
        if (!wanted(index))
            continue;
        const Reply<xcb_shape_query_extents_reply_t> extent(
                xcb_shape_query_extents_reply(connection, extents[size_t(index)], nullptr));
        Layer &layer = (*stack)[size_t(index)];
        layer.shaped = extent && extent->bounding_shaped;
        layer.shapeRead = !layer.shaped;
        layer.region = QRegion(outer[size_t(index)]) & area; // the window with its border
    }
    readShapes(connection, area, stack, false);
    return true;
}

// The shapes of the shaped windows of the stack, the own ones or the others, that are not read yet
// (a window whose shape the server does not give keeps its whole rectangle).
void readShapes(xcb_connection_t *connection, const QRegion &area, std::vector<Layer> *stack, bool own)
{
    std::vector<std::pair<Layer *, xcb_shape_get_rectangles_cookie_t>> asked;
    for (Layer &layer : *stack) {
        if (!layer.shapeRead && layer.own == own && !layer.region.isEmpty())
            asked.emplace_back(&layer, xcb_shape_get_rectangles(connection, layer.window, XCB_SHAPE_SK_BOUNDING));
    }
    for (auto &[layer, cookie] : asked) {
        const Reply<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(connection, cookie, nullptr));
        layer->shapeRead = true;
        if (!shape)
            continue;
        const QRegion bounding = regionOf(xcb_shape_get_rectangles_rectangles(shape.get()),
                                          xcb_shape_get_rectangles_rectangles_length(shape.get()), shape->ordering);
        layer->region = bounding.translated(layer->origin) & layer->outer & area;
    }
}

// Copies the pixels of the part from the source (whose top-left corner is at `from` in root window
// pixels) into the desktop picture (whose top-left corner is at `corner`), opaque. Row by row
// through each band of the region (rectangles of the same top and height), so that both pictures
// are read in the order of their memory.
void copyPart(const QImage &source, QPoint from, const QRegion &part, QImage &desktop, QPoint corner)
{
    uchar *const bits = desktop.bits();
    const qsizetype bytesPerLine = desktop.bytesPerLine();
    const uchar *const sourceBits = source.constBits();
    const qsizetype sourceBytesPerLine = source.bytesPerLine();
    const QRect *const end = part.end();
    for (const QRect *band = part.begin(); band != end;) {
        const QRect *bandEnd = band;
        while (bandEnd != end && bandEnd->top() == band->top())
            ++bandEnd;
        for (int y = band->top(); y <= band->bottom(); ++y) {
            const auto *in = reinterpret_cast<const QRgb *>(sourceBits + (y - from.y()) * sourceBytesPerLine) - from.x();
            auto *out = reinterpret_cast<QRgb *>(bits + (y - corner.y()) * bytesPerLine) - corner.x();
            for (const QRect *rectangle = band; rectangle != bandEnd; ++rectangle) {
                for (int x = rectangle->left(); x <= rectangle->right(); ++x)
                    out[x] = in[x] | 0xff000000u;
            }
        }
        band = bandEnd;
    }
}

void fillBlack(const QRegion &part, QImage &desktop, QPoint corner)
{
    uchar *const bits = desktop.bits();
    const qsizetype bytesPerLine = desktop.bytesPerLine();
    for (const QRect &rectangle : part) {
        for (int y = rectangle.top(); y <= rectangle.bottom(); ++y) {
            auto *out = reinterpret_cast<QRgb *>(bits + (y - corner.y()) * bytesPerLine) + (rectangle.left() - corner.x());
            std::fill(out, out + rectangle.width(), qRgb(0, 0, 0));
        }
    }
}

// Whether the region is one rectangle that holds all of the other region.
bool coversAll(const QRegion &region, const QRegion &other)
{
    return region.rectCount() == 1 && region.boundingRect().contains(other.boundingRect());
}

qint64 pixelCount(const QRegion &region)
{
    qint64 count = 0;
    for (const QRect &rectangle : region)
        count += qint64(rectangle.width()) * rectangle.height();
    return count;
}

} // namespace

struct X11Beneath::State
{
    xcb_connection_t *redirected = nullptr; // the connection whose root window's children this redirected
    xcb_window_t root = 0;

    xcb_connection_t *atomsAsked = nullptr;
    xcb_atom_t backgroundAtoms[2] = {XCB_NONE, XCB_NONE}; // _XROOTPMAP_ID, ESETROOT_PMAP_ID where they exist

    bool background(xcb_connection_t *connection, X11ShmGrabber &grabber, const QRegion &part, QImage &desktop,
                    QPoint corner, QString *why);
};

// The desktop picture's pixmap, copied into the part (tiled from the root window's origin, as the
// server tiles a background); false and why where there is none, or it cannot be read.
bool X11Beneath::State::background(xcb_connection_t *connection, X11ShmGrabber &grabber, const QRegion &part,
                                   QImage &desktop, QPoint corner, QString *why)
{
    if (atomsAsked != connection) {
        const char *const names[] = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};
        xcb_intern_atom_cookie_t cookies[2];
        for (int index = 0; index < 2; ++index)
            cookies[index] = xcb_intern_atom(connection, 1, uint16_t(std::strlen(names[index])), names[index]);
        for (int index = 0; index < 2; ++index) {
            const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection, cookies[index], nullptr));
            backgroundAtoms[index] = atom ? atom->atom : XCB_NONE;
        }
        atomsAsked = connection;
    }
    xcb_pixmap_t pixmap = XCB_NONE;
    for (const xcb_atom_t atom : backgroundAtoms) {
        if (atom == XCB_NONE || pixmap != XCB_NONE)
            continue;
        const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (property && property->type == XCB_ATOM_PIXMAP && property->format == 32
            && xcb_get_property_value_length(property.get()) == 4)
            pixmap = *static_cast<const xcb_pixmap_t *>(xcb_get_property_value(property.get()));
    }
    if (pixmap == XCB_NONE) {
        *why = tr("the root window's background cannot be read (no desktop picture in _XROOTPMAP_ID or "
                  "ESETROOT_PMAP_ID)");
        return false;
    }
    const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, pixmap), nullptr));
    const Reply<xcb_get_geometry_reply_t> rootGeometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!geometry || !rootGeometry || (geometry->depth != 24 && geometry->depth != 32)) {
        *why = tr("the desktop picture of the root window (pixmap 0x%1) cannot be read").arg(pixmap, 0, 16);
        return false;
    }
    const QRect tile(0, 0, geometry->width, geometry->height);
    const QRect box = part.boundingRect();
    QString reason;
    if (tile.contains(box)) {
        const QImage pixels = grabber.grabArea(pixmap, box, &reason);
        if (!pixels.isNull()) {
            copyPart(pixels, box.topLeft(), part, desktop, corner);
            return true;
        }
    } else if (tile.width() <= rootGeometry->width && tile.height() <= rootGeometry->height) {
        const QImage pixels = grabber.grabArea(pixmap, tile, &reason);
        if (!pixels.isNull()) {
            // Each repeat of the tile over the part.
            const int left = box.left() - box.left() % tile.width();
            const int top = box.top() - box.top() % tile.height();
            for (int y = top; y <= box.bottom(); y += tile.height()) {
                for (int x = left; x <= box.right(); x += tile.width())
                    copyPart(pixels, QPoint(x, y), part & tile.translated(x, y), desktop, corner);
            }
            return true;
        }
    } else {
        reason = tr("it is larger than the root window but does not cover it");
    }
    *why = tr("the desktop picture of the root window (pixmap 0x%1) cannot be read: %2").arg(pixmap, 0, 16).arg(reason);
    return false;
}

X11Beneath::X11Beneath() : state(std::make_unique<State>()) {}

X11Beneath::~X11Beneath()
{
    xcb_connection_t *connection = state->redirected;
    if (connection && connection == qtConnection() && !xcb_connection_has_error(connection)) {
        xcb_composite_unredirect_subwindows(connection, state->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(connection);
    }
}

bool X11Beneath::available(QString *reason)
{
    xcb_connection_t *connection = qtConnection();
    QString why;
    if (!connection) {
        why = tr("leaving windows out of a capture works on X11 only (the platform is \"%1\")")
                      .arg(QGuiApplication::platformName());
    } else {
        const xcb_query_extension_reply_t *composite = xcb_get_extension_data(connection, &xcb_composite_id);
        const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
        if (!composite || !composite->present)
            why = tr("the X server has no Composite extension");
        else if (!shape || !shape->present)
            why = tr("the X server has no shape extension");
    }
    if (reason)
        *reason = why;
    return why.isEmpty();
}

bool X11Beneath::prepare(QString *reason)
{
    QString why;
    xcb_connection_t *connection = qtConnection();
    if (!available(&why)) {
        if (reason)
            *reason = why;
        return false;
    }
    if (state->redirected == connection)
        return true;
    const Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            connection, xcb_composite_query_version(connection, 0, 4), nullptr));
    const xcb_window_t root = x11RootWindow();
    if (!version || (version->major_version == 0 && version->minor_version < 2) || root == 0) {
        if (reason)
            *reason = tr("the X server's Composite extension is older than 0.2");
        return false;
    }
    const Reply<xcb_generic_error_t> failure(xcb_request_check(
            connection,
            xcb_composite_redirect_subwindows_checked(connection, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (failure) {
        if (reason)
            *reason = tr("the X server did not keep the windows' contents off the screen (X error %1)")
                              .arg(failure->error_code);
        return false;
    }
    state->redirected = connection;
    state->root = root;
    return true;
}

QImage X11Beneath::grab(X11ShmGrabber &grabber, const QList<quintptr> &windows, QString *error, QString *shortfall,
                        std::optional<quint64> *digest)
{
    QString reason;
    if (shortfall)
        shortfall->clear();
    if (digest)
        digest->reset();
    xcb_connection_t *connection = qtConnection();
    std::vector<Layer> stack;
    X11GrabPlace place;
    QImage desktop;
    if (prepare(&reason) && !windows.isEmpty()) {
        // The desktop area as the grab will take it, for the stack; the grab's own is checked below.
        const Reply<xcb_get_geometry_reply_t> rootSize(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, state->root), nullptr));
        const QRegion whole = rootSize ? QRegion(0, 0, rootSize->width, rootSize->height) : QRegion();
        if (readStack(connection, state->root, windows, whole, &stack, &reason)) {
            // The usual case: beneath the own windows one window (a game in full screen) that holds
            // the whole desktop. Its pixmap is then the desktop without them, in one read.
            const Layer *beneath = nullptr;
            for (auto layer = stack.rbegin(); layer != stack.rend() && !beneath; ++layer) {
                if (!layer->own && !layer->region.isEmpty())
                    beneath = &*layer;
            }
            if (beneath && !beneath->shaped) {
                const xcb_pixmap_t pixmap = xcb_generate_id(connection);
                xcb_discard_reply(connection,
                                  xcb_composite_name_window_pixmap_checked(connection, beneath->window, pixmap).sequence);
                bool covered = false;
                QString failed;
                desktop = grabber.grabFrom(pixmap, beneath->outer, &covered, &failed, &place);
                xcb_discard_reply(connection, xcb_free_pixmap_checked(connection, pixmap).sequence);
                if (!desktop.isNull()) {
                    if (digest)
                        *digest = place.digest;
                    return desktop;
                }
            }
            readShapes(connection, whole, &stack, true);
        }
    }
    if (!reason.isEmpty() || (desktop = grabber.grab(&reason, &place)).isNull()) {
        if (error)
            *error = reason;
        return QImage();
    }
    const QPoint corner = place.monitors.boundingRect().topLeft();

    // From the top down: what is left of the own windows' pixels, and the own windows met so far.
    // Regions of ring rectangles run to tens of thousands of rectangles: the usual cases (a single
    // monitor, a window beneath that covers all that is left, every own window above it) skip the
    // operations on them.
    QRegion left;
    int ownCount = 0;
    for (const Layer &layer : stack) {
        if (layer.own) {
            left |= coversAll(place.monitors, layer.region) ? layer.region : layer.region & place.monitors;
            ++ownCount;
        }
    }
    QRegion ownAbove;
    int ownSeen = 0;
    QStringList missed;
    qint64 black = 0;
    for (auto layer = stack.rbegin(); layer != stack.rend() && !left.isEmpty(); ++layer) {
        if (layer->own) {
            ownAbove |= layer->region;
            ++ownSeen;
            continue;
        }
        QRegion part;
        if (coversAll(layer->region, left)) {
            part.swap(left);
        } else {
            part = left & layer->region;
            if (part.isEmpty())
                continue;
            left -= layer->region;
        }
        // Where no own window lies above it, the grab shows this window already.
        const QRegion repair = ownSeen == ownCount ? part : part & ownAbove;
        if (repair.isEmpty())
            continue;
        const QRect box = repair.boundingRect();
        // From the window's pixmap, border and all: a read of the window itself costs several times
        // as much in the server. The pixmap is named anew each time, as a resize or a map replaces it.
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_discard_reply(connection,
                          xcb_composite_name_window_pixmap_checked(connection, layer->window, pixmap).sequence);
        const QImage pixels = grabber.grabArea(pixmap, box.translated(-layer->corner), &reason);
        xcb_discard_reply(connection, xcb_free_pixmap_checked(connection, pixmap).sequence);
        if (pixels.isNull()) {
            missed.append(reason);
            black += pixelCount(repair);
            fillBlack(repair, desktop, corner);
            continue;
        }
        copyPart(pixels, box.topLeft(), repair, desktop, corner);
    }
    if (!left.isEmpty() && !state->background(connection, grabber, left, desktop, corner, &reason)) {
        missed.append(reason);
        black += pixelCount(left);
        fillBlack(left, desktop, corner);
    }
    if (shortfall && !missed.isEmpty())
        *shortfall = tr("%1 pixels of the windows left out are black: %2")
                             .arg(black)
                             .arg(missed.join(QLatin1String("; ")));
    return desktop;
}
