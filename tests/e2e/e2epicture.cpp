// e2epicture: the picture work of the end-to-end tests, kept apart from the tool's own code so that
// the tests do not check the tool against itself.
//
//   e2epicture fixture desktop|stored OUT.png   paint a test picture with planted objects; prints the
//                                               lines a scan of it must give, in scan order
//   e2epicture fixture busy OUT.png W H AW AH   a busy W x H desktop: a noisy picture with an object
//                                               every 50 pixels, none within AW x AH of the top-left
//                                               corner (where the tool's window is)
//   e2epicture fixture flood OUT.png W H        a W x H picture on which an object matches at half
//                                               of all positions
//   e2epicture compare A B [X Y W H]            exit 0 when A and B have the same size and the same
//                                               pixels outside the rectangle
//   e2epicture offset SHOT WX WY [SCALE]        print where the window's central area starts, relative
//                                               to the window at (WX, WY), found from the frame of
//                                               "Take Screen" (form position 20, 5; SCALE device
//                                               pixels a form pixel, default 1, may be a fraction
//                                               such as 1.5)
//   e2epicture count SHOT X Y R red|gold        print how many pixels within R of (X, Y) have the
//                                               colour of a red or a gold hit marker
//   e2epicture pixel SHOT X Y                   print the pixel's red, green and blue
//   e2epicture plain SHOT X Y W                 exit 0 when the W pixels from (X, Y) rightwards are
//                                               all of one colour
//   e2epicture crop SHOT X Y W H OUT.png        cut a rectangle out of a screenshot
//   e2epicture rings BEFORE AFTER RESULTS [X Y W H]
//                                               markers over the desktop: exit 0 when AFTER equals
//                                               BEFORE outside the rectangle except on pixels of a
//                                               hit's marker colour within the 40-pixel box (and pen)
//                                               of that hit, and every hit in RESULTS has its ring,
//                                               centred on it where the box lies on the screen and
//                                               outside the rectangle; prints each hit's ring pixels
//                                               and centre

#include "e2escenery.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: e2epicture fixture|compare|offset|count|pixel|crop ...\n");
    return 2;
}

QImage load(const QString &fileName)
{
    QImage image(fileName);
    if (image.isNull()) {
        std::fprintf(stderr, "e2epicture: cannot read %s\n", qPrintable(fileName));
        std::exit(2);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}


// The busy desktop: the sky and hills with noise in the red channel (the blue or green that keeps
// every background pixel out of the tests stays), and the three kinds of object in turn on a grid
// of 50 pixels, so that no two rings meet.
void busyDesktop(QImage &image, std::vector<Planted> &planted, int width, int height, QSize avoid)
{
    image = background(width, height);
    addNoise(image);
    const Planted kinds[] = {{0, 0, 5, "Kessel"}, {0, 0, 8, "Kuerbis"}, {0, 0, 3, "Herb (hidden)"}};
    int index = 0;
    for (int y = 25; y + 25 <= height; y += 50) {
        for (int x = 25; x + 25 <= width; x += 50) {
            if (x < avoid.width() + 30 && y < avoid.height() + 30)
                continue;
            Planted object = kinds[index++ % 3];
            object.x = x;
            object.y = y;
            planted.push_back(object);
        }
    }
}

int fixture(const QString &kind, const QString &out, const QStringList &size = {})
{
    QImage image;
    std::vector<Planted> planted;
    if (kind == QLatin1String("flood") && size.size() == 2) {
        // Rows in pairs of two colours: "Herb (hidden)" at every position of every other pair, a hit
        // at half of all positions. Written as it is, with no list of hits.
        QImage flood(size[0].toInt(), size[1].toInt(), QImage::Format_RGB32);
        for (int y = 0; y < flood.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(flood.scanLine(y));
            std::fill(line, line + flood.width(), y % 4 < 2 ? qRgb(127, 132, 82) : qRgb(97, 45, 95));
        }
        return flood.save(out) ? 0 : 1;
    }
    if (kind == QLatin1String("busy") && size.size() == 4) {
        busyDesktop(image, planted, size[0].toInt(), size[1].toInt(), QSize(size[2].toInt(), size[3].toInt()));
    } else if (!size.isEmpty()) {
        return usage();
    } else if (kind == QLatin1String("desktop")) {
        // 1024 x 768, the test screen; shown in the window's 640 x 480 label at 5/8.
        image = background(1024, 768);
        for (int i = 0; i < 5; ++i)
            planted.push_back({600 + 2 * i, 300, 5, "Kessel"});
        for (int i = 0; i < 3; ++i)
            planted.push_back({300 + 3 * i, 600, 8, "Kuerbis"});
    } else if (kind == QLatin1String("stored")) {
        // 800 x 600, another size than the screen; shown at 4/5.
        image = background(800, 600);
        for (int i = 0; i < 4; ++i)
            planted.push_back({200, 150 + 4 * i, 8, "Kuerbis"});
        for (int i = 0; i < 3; ++i)
            planted.push_back({500 + 3 * i, 450, 5, "Kessel"});
    } else if (kind == QLatin1String("markers-large")) {
        // 2048 x 1536 for a scale factor of 2, beside the window's 1320 x 1120; odd positions,
        // which lie between two scaled pixels.
        image = background(2048, 1536);
        planted = {{1501, 301, 5, "Kessel"}, {1801, 1299, 8, "Kuerbis"}, {401, 1403, 3, "Herb (hidden)"},
                   {2044, 900, 8, "Kuerbis"}};
    } else if (kind == QLatin1String("markers")) {
        // 1024 x 768, objects of both marker colours and both line styles away from the window's
        // corner, three of them so near the screen's edges that their circles are cut off there.
        image = background(1024, 768);
        planted = {{850, 200, 5, "Kessel"},         {300, 700, 8, "Kuerbis"},
                   {1017, 60, 3, "Herb (hidden)"},  {4, 740, 8, "Kuerbis"},
                   {760, 762, 5, "Kessel"},         {900, 420, 3, "Herb (hidden)"}};
    } else {
        return usage();
    }
    for (const Planted &object : planted)
        plant(image, object);
    if (!image.save(out, "PNG")) {
        std::fprintf(stderr, "e2epicture: cannot write %s\n", qPrintable(out));
        return 2;
    }
    std::sort(planted.begin(), planted.end(), [](const Planted &a, const Planted &b) {
        return std::tie(a.x, a.y, a.order) < std::tie(b.x, b.y, b.order);
    });
    for (const Planted &object : planted)
        std::printf("Possible %s found at %d %d\n", object.name, object.x, object.y);
    return 0;
}

int compare(const QStringList &args)
{
    const QImage a = load(args[0]);
    const QImage b = load(args[1]);
    QRect mask;
    if (args.size() == 6)
        mask = QRect(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    if (a.size() != b.size()) {
        std::printf("sizes differ: %dx%d and %dx%d\n", a.width(), a.height(), b.width(), b.height());
        return 1;
    }
    long differing = 0;
    QPoint first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (mask.contains(x, y) || a.pixel(x, y) == b.pixel(x, y))
                continue;
            if (differing++ == 0)
                first = QPoint(x, y);
        }
    }
    if (differing == 0)
        return 0;
    std::printf("%ld pixels differ, the first at %d %d: #%06x and #%06x\n", differing, first.x(),
                first.y(), a.pixel(first) & 0xffffff, b.pixel(first) & 0xffffff);
    return 1;
}

// The menu bar and the window's own frame are the platform's: find the central area from the
// top-left corner of the button's frame, the first pixels that differ from the plain window
// background left of every widget.
int offset(const QStringList &args)
{
    const QImage shot = load(args[0]);
    const int wx = args[1].toInt();
    const int wy = args[2].toInt();
    const double scale = args.size() > 3 ? args[3].toDouble() : 1;
    const int buttonX = int((20 + 75 / 2) * scale);
    int top = -1;
    for (int y = wy; y < std::min(shot.height(), wy + 200) && top < 0; ++y) {
        if (shot.pixel(wx + buttonX, y) != shot.pixel(wx + 5, y))
            top = y;
    }
    if (top < 0) {
        std::fprintf(stderr, "e2epicture: no button found below %d %d\n", wx, wy);
        return 1;
    }
    const int row = top + int(23 * scale / 2);
    int left = -1;
    for (int x = wx + 5; x <= wx + buttonX && left < 0; ++x) {
        if (shot.pixel(x, row) != shot.pixel(wx + 5, row))
            left = x;
    }
    std::printf("%d %d\n", left - wx - int(std::lround(20 * scale)), top - wy - int(std::lround(5 * scale)));
    return 0;
}

bool looksLikeMarker(QRgb pixel, const QString &kind)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (kind == QLatin1String("red"))
        return r > 170 && g < 100 && b < 100;
    return r > 170 && g > 120 && g < 210 && b < 110; // gold 220, 170, 40
}

int count(const QStringList &args)
{
    const QImage shot = load(args[0]);
    const int cx = args[1].toInt(), cy = args[2].toInt(), radius = args[3].toInt();
    int found = 0;
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius)
                continue;
            if (shot.rect().contains(x, y) && looksLikeMarker(shot.pixel(x, y), args[4]))
                ++found;
        }
    }
    std::printf("%d\n", found);
    return 0;
}

int pixel(const QStringList &args)
{
    const QImage shot = load(args[0]);
    const QPoint at(args[1].toInt(), args[2].toInt());
    if (!shot.rect().contains(at))
        return 1;
    const QRgb value = shot.pixel(at);
    std::printf("%d %d %d\n", qRed(value), qGreen(value), qBlue(value));
    return 0;
}

int plain(const QStringList &args)
{
    const QImage shot = load(args[0]);
    const int x0 = args[1].toInt(), y = args[2].toInt(), width = args[3].toInt();
    for (int x = x0; x < x0 + width; ++x) {
        if (!shot.rect().contains(x, y) || shot.pixel(x, y) != shot.pixel(x0, y))
            return 1;
    }
    return 0;
}

int crop(const QStringList &args)
{
    const QImage shot = load(args[0]);
    const QRect rect(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    return shot.copy(rect).save(args[5], "PNG") ? 0 : 1;
}

// The marker colours of the objects, as the tool's table gives them.
QRgb markerColour(const QString &name)
{
    if (name == QLatin1String("Kuerbis") || name == QLatin1String("Candy")
        || name == QLatin1String("Gingerbread") || name == QLatin1String("Bell"))
        return qRgb(220, 170, 40);
    return qRgb(255, 0, 0);
}

int rings(const QStringList &args)
{
    const QImage before = load(args[0]);
    const QImage after = load(args[1]);
    if (before.size() != after.size()) {
        std::printf("sizes differ\n");
        return 1;
    }
    QFile file(args[2]);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::printf("cannot read %s\n", qPrintable(args[2]));
        return 1;
    }
    QRect window;
    if (args.size() == 7)
        window = QRect(args[3].toInt(), args[4].toInt(), args[5].toInt(), args[6].toInt());
    struct Hit
    {
        QString name;
        QPoint at;
        QRgb colour;
        long pixels = 0;
        double sumX = 0, sumY = 0;
    };
    std::vector<Hit> hits;
    // "Possible NAME found at X Y"
    const QRegularExpression line(QStringLiteral("^Possible (.+) found at (\\d+) (\\d+)$"));
    while (!file.atEnd()) {
        const auto match = line.match(QString::fromUtf8(file.readLine()).trimmed());
        if (match.hasMatch())
            hits.push_back({match.captured(1),
                            QPoint(match.captured(2).toInt(), match.captured(3).toInt()),
                            markerColour(match.captured(1))});
    }
    if (hits.empty()) {
        std::printf("no hits in %s\n", qPrintable(args[2]));
        return 1;
    }
    const int reach = 20 + 3; // half the box, and half the pen of 5 beyond it
    // The hits by cells of the box's size, so that a pixel is looked up among the hits near it only.
    const int cell = 2 * reach + 1;
    const int columns = after.width() / cell + 1;
    const int rows = after.height() / cell + 1;
    std::vector<std::vector<size_t>> cells(size_t(columns) * size_t(rows));
    for (size_t index = 0; index < hits.size(); ++index) {
        const QPoint at = hits[index].at;
        if (after.rect().contains(at))
            cells[size_t(at.y() / cell) * size_t(columns) + size_t(at.x() / cell)].push_back(index);
    }
    long stray = 0;
    QPoint firstStray;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (window.contains(x, y) || after.pixel(x, y) == before.pixel(x, y))
                continue;
            // The first hit of the file within reach that has the pixel's colour takes it.
            size_t owner = hits.size();
            for (int cy = std::max(0, y / cell - 1); cy <= std::min(rows - 1, y / cell + 1); ++cy) {
                for (int cx = std::max(0, x / cell - 1); cx <= std::min(columns - 1, x / cell + 1); ++cx) {
                    for (size_t index : cells[size_t(cy) * size_t(columns) + size_t(cx)]) {
                        const Hit &hit = hits[index];
                        if (index < owner && std::abs(x - hit.at.x()) <= reach
                            && std::abs(y - hit.at.y()) <= reach
                            && (after.pixel(x, y) & 0xffffff) == (hit.colour & 0xffffff))
                            owner = index;
                    }
                }
            }
            const bool ring = owner < hits.size();
            if (ring) {
                ++hits[owner].pixels;
                hits[owner].sumX += x;
                hits[owner].sumY += y;
            }
            if (!ring && stray++ == 0)
                firstStray = QPoint(x, y);
        }
    }
    int failures = 0;
    for (const Hit &hit : hits) {
        const QRect box(hit.at - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1));
        const bool whole = after.rect().contains(box) && !window.intersects(box);
        const double cx = hit.pixels ? hit.sumX / hit.pixels : -1;
        const double cy = hit.pixels ? hit.sumY / hit.pixels : -1;
        std::printf("%s at %d %d: %ld ring pixels, centre %.2f %.2f%s\n", qPrintable(hit.name),
                    hit.at.x(), hit.at.y(), hit.pixels, cx, cy, whole ? "" : " (cut off)");
        if (hit.pixels < 40) {
            std::printf("  no ring around it\n");
            ++failures;
        } else if (whole && (std::abs(cx - hit.at.x()) > 1.0 || std::abs(cy - hit.at.y()) > 1.0)) {
            std::printf("  the ring is not centred on the hit\n");
            ++failures;
        }
    }
    if (stray) {
        std::printf("%ld pixels differ outside every ring, the first at %d %d: #%06x, was #%06x\n",
                    stray, firstStray.x(), firstStray.y(), after.pixel(firstStray) & 0xffffff,
                    before.pixel(firstStray) & 0xffffff);
        ++failures;
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setDesktopSettingsAware(false);
    qputenv("QT_QPA_PLATFORM", "offscreen"); // pictures only; never a window
    QGuiApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("fixture") && (args.size() == 2 || args.size() == 4 || args.size() == 6))
        return fixture(args[0], args[1], args.mid(2));
    if (command == QLatin1String("compare") && (args.size() == 2 || args.size() == 6))
        return compare(args);
    if (command == QLatin1String("offset") && (args.size() == 3 || args.size() == 4))
        return offset(args);
    if (command == QLatin1String("count") && args.size() == 5)
        return count(args);
    if (command == QLatin1String("pixel") && args.size() == 3)
        return pixel(args);
    if (command == QLatin1String("plain") && args.size() == 4)
        return plain(args);
    if (command == QLatin1String("crop") && args.size() == 6)
        return crop(args);
    if (command == QLatin1String("rings") && (args.size() == 3 || args.size() == 7))
        return rings(args);
    return usage();
}
