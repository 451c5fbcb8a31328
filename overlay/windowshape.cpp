#include "windowshape.h"

#include "translate.h"

#include <QGuiApplication>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace {

constexpr size_t shapeRequestWords = 4;  // ShapeRectangles before its rectangles
constexpr size_t rectangleWords = 2;     // one xcb_rectangle_t
constexpr size_t putImageWords = 6;      // PutImage before its data

// Qt's own connection to the X server, where the window is on one that has the shape extension.
xcb_connection_t *shapeConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return shape && shape->present ? connection : nullptr;
}

// The largest request in words that the server reads by its 16-bit length field.
size_t coreRequestWords(xcb_connection_t *connection)
{
    return std::min<size_t>(xcb_get_setup(connection)->maximum_request_length, 65535);
}

// The rectangles that one ShapeRectangles request takes.
size_t rectanglesPerRequest(xcb_connection_t *connection)
{
    return (coreRequestWords(connection) - shapeRequestWords) / rectangleWords;
}

QString noShape()
{
    return tr("The X server has no shape extension.");
}

// The first error among the checked requests, as a sentence; empty when there was none. Every
// cookie is checked, so that no reply is left behind.
template<typename Cookies>
QString firstError(xcb_connection_t *connection, const Cookies &cookies, const char *what)
{
    QString reason;
    for (const xcb_void_cookie_t &cookie : cookies) {
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
                xcb_request_check(connection, cookie), &std::free);
        if (error && reason.isEmpty()) {
            reason = tr("The X server refused the markers' shape (%1: X error %2, request %3.%4).")
                             .arg(QLatin1String(what))
                             .arg(error->error_code)
                             .arg(error->major_code)
                             .arg(error->minor_code);
        }
    }
    if (reason.isEmpty() && xcb_connection_has_error(connection))
        reason = tr("The connection to the X server broke while the markers' shape was set.");
    return reason;
}

// What the server holds against what was asked: the bounding box of the shape. A shape that the
// server dropped without an error (an empty region) shows here.
ShapeResult checkExtents(xcb_connection_t *connection, xcb_shape_query_extents_cookie_t cookie, const QRect &expected)
{
    std::unique_ptr<xcb_shape_query_extents_reply_t, decltype(&std::free)> extents(
            xcb_shape_query_extents_reply(connection, cookie, nullptr), &std::free);
    if (!extents)
        return {false, tr("The X server did not say which shape the markers' window has.")};
    const QRect held(extents->bounding_shape_extents_x, extents->bounding_shape_extents_y,
                     extents->bounding_shape_extents_width, extents->bounding_shape_extents_height);
    if (!extents->bounding_shaped)
        return {false, tr("The X server holds no shape for the markers' window.")};
    if (held != (expected.isEmpty() ? QRect() : expected)) {
        return {false, tr("The X server holds another shape than the markers' (%1x%2 at %3,%4, not "
                          "%5x%6 at %7,%8).")
                               .arg(held.width()).arg(held.height()).arg(held.x()).arg(held.y())
                               .arg(expected.width()).arg(expected.height()).arg(expected.x())
                               .arg(expected.y())};
    }
    return {true, QString()};
}

// The requests that cut a window to the rectangles, sent, and the question what the server holds
// afterwards: set, then union, in pieces that each fit one request.
struct SentShape
{
    std::vector<xcb_void_cookie_t> cookies;
    xcb_shape_query_extents_cookie_t extents = {};
    QRect bounds;
};

SentShape sendShape(xcb_connection_t *connection, xcb_window_t id, const std::vector<QRect> &rectangles)
{
    SentShape sent;
    // X rectangles have 16-bit fields; a screen never comes near them.
    const size_t perRequest = rectanglesPerRequest(connection);
    std::vector<xcb_rectangle_t> chunk;
    chunk.reserve(std::min(rectangles.size(), perRequest));
    size_t done = 0;
    do {
        chunk.clear();
        const size_t end = std::min(rectangles.size(), done + perRequest);
        for (size_t index = done; index < end; ++index) {
            const QRect &r = rectangles[index];
            sent.bounds |= r;
            chunk.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        }
        sent.cookies.push_back(xcb_shape_rectangles_checked(
                connection, done == 0 ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION, XCB_SHAPE_SK_BOUNDING,
                XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0, uint32_t(chunk.size()), chunk.data()));
        done = end;
    } while (done < rectangles.size());
    sent.extents = xcb_shape_query_extents(connection, id);
    return sent;
}

// What the server made of a shape sent: the first error, else whether it holds it.
ShapeResult answer(xcb_connection_t *connection, const SentShape &sent)
{
    const QString reason = firstError(connection, sent.cookies, "ShapeRectangles");
    if (!reason.isEmpty()) {
        xcb_discard_reply(connection, sent.extents.sequence);
        return {false, reason};
    }
    return checkExtents(connection, sent.extents, sent.bounds);
}

// A shape sent whose answer nobody reads: xcb forgets it.
void discard(xcb_connection_t *connection, const SentShape &shape)
{
    for (const xcb_void_cookie_t &cookie : shape.cookies)
        xcb_discard_reply(connection, cookie.sequence);
    xcb_discard_reply(connection, shape.extents.sequence);
}

} // namespace

size_t shapeRectanglesPerRequest()
{
    xcb_connection_t *connection = shapeConnection();
    return connection ? rectanglesPerRequest(connection) : 0;
}

ShapeResult setWindowDeviceShape(QWindow *window, const std::vector<QRect> &rectangles)
{
    xcb_connection_t *connection = shapeConnection();
    if (!connection || !window)
        return {false, noShape()};
    return answer(connection, sendShape(connection, xcb_window_t(window->winId()), rectangles));
}

ShapeResult setWindowDeviceMask(QWindow *window, const QImage &picture)
{
    xcb_connection_t *connection = shapeConnection();
    if (!connection || !window)
        return {false, noShape()};
    const auto id = xcb_window_t(window->winId());
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const bool lsbFirst = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != lsbFirst
        && setup->bitmap_format_scanline_unit != 8) {
        return {false, tr("The X server's bitmaps have an order of bits that the markers do not write.")};
    }
    const int width = picture.width();
    const int height = picture.height();
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return {false, tr("The markers' picture has no size that a window shape can take.")};

    // The bitmap: a bit for each pixel, 1 where the picture is not fully transparent; rows padded to
    // the server's scanline pad.
    const QImage pixels = picture.format() == QImage::Format_ARGB32_Premultiplied
                    || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const size_t pad = std::max<size_t>(setup->bitmap_format_scanline_pad, 8);
    const size_t stride = (size_t(width) + pad - 1) / pad * pad / 8;
    std::vector<uint8_t> bits(stride * size_t(height), 0);
    QRect bounds;
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        uint8_t *row = bits.data() + stride * size_t(y);
        int first = width;
        int last = -1;
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            row[x >> 3] |= uint8_t(lsbFirst ? 1u << (x & 7) : 0x80u >> (x & 7));
            first = std::min(first, x);
            last = x;
        }
        if (last >= 0)
            bounds |= QRect(first, y, last - first + 1, 1);
    }

    const xcb_pixmap_t bitmap = xcb_generate_id(connection);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    std::vector<xcb_void_cookie_t> cookies;
    cookies.push_back(xcb_create_pixmap_checked(connection, 1, bitmap, id, uint16_t(width), uint16_t(height)));
    const uint32_t values[] = {1, 0};
    cookies.push_back(xcb_create_gc_checked(connection, gc, bitmap,
                                            XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, values));
    // In strips of rows, each within the core request length.
    const size_t rowsPerRequest =
            std::max<size_t>(1, (coreRequestWords(connection) - putImageWords) * 4 / stride);
    for (int top = 0; top < height; top += int(rowsPerRequest)) {
        const int rows = int(std::min<size_t>(rowsPerRequest, size_t(height - top)));
        cookies.push_back(xcb_put_image_checked(connection, XCB_IMAGE_FORMAT_XY_BITMAP, bitmap, gc,
                                                uint16_t(width), uint16_t(rows), 0, int16_t(top), 0, 1,
                                                uint32_t(stride * size_t(rows)),
                                                bits.data() + stride * size_t(top)));
    }
    cookies.push_back(xcb_shape_mask_checked(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id,
                                             0, 0, bitmap));
    xcb_free_gc(connection, gc);
    xcb_free_pixmap(connection, bitmap);
    const QString reason = firstError(connection, cookies, "the bitmap");
    if (!reason.isEmpty())
        return {false, reason};
    return checkExtents(connection, xcb_shape_query_extents(connection, id), bounds);
}

ShapeResult X11Shape::apply(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings)
{
    const ShapeResult byRectangles = setWindowDeviceShape(window, rings);
    if (byRectangles)
        return byRectangles;
    const ShapeResult byBitmap = setWindowDeviceMask(window, picture());
    if (byBitmap)
        return byBitmap;
    return {false, byRectangles.reason + QLatin1Char(' ') + byBitmap.reason};
}

// The shapes sent by reshape() whose answers are still to be read, by window.
struct X11Shape::Sent
{
    std::unordered_map<xcb_window_t, SentShape> byWindow;
};

X11Shape::X11Shape() : sent(std::make_unique<Sent>()) {}

X11Shape::~X11Shape()
{
    if (xcb_connection_t *connection = shapeConnection()) {
        for (const auto &[window, shape] : sent->byWindow)
            discard(connection, shape);
    }
}

ShapeResult X11Shape::reshape(QWindow *window, const RingPicture &picture, const std::vector<QRect> &rings)
{
    xcb_connection_t *connection = shapeConnection();
    if (!connection || !window)
        return {false, noShape()};
    const auto id = xcb_window_t(window->winId());
    // The last shape's answer: in by now, unless the server is still busy with it (then this waits,
    // which keeps a watch from sending shapes faster than the server takes them).
    auto last = sent->byWindow.find(id);
    if (last != sent->byWindow.end()) {
        const ShapeResult held = answer(connection, last->second);
        sent->byWindow.erase(last);
        if (!held)
            return apply(window, picture, rings);
    }
    sent->byWindow[id] = sendShape(connection, id, rings);
    xcb_flush(connection);
    return {true, QString()};
}

void X11Shape::forget(QWindow *window)
{
    xcb_connection_t *connection = shapeConnection();
    if (!connection || !window)
        return;
    auto last = sent->byWindow.find(xcb_window_t(window->winId()));
    if (last == sent->byWindow.end())
        return;
    discard(connection, last->second);
    sent->byWindow.erase(last);
}

bool X11Shape::stillSuits() const
{
    return !compositor.running();
}
