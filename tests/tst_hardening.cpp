// What the tool does when things go wrong: pictures that are broken, huge or of unusual formats,
// outputs that cannot be written, and pictures on which a signature matches everywhere. Covers the
// window (offscreen) and the headless scanner (the built binary).

#include "support/files.h"
#include "support/scanner.h"
#include "windowprobe.h"

#include "hitmarker.h"
#include "objectscan.h"
#include "picturefile.h"
#include "resultsfile.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTimer>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <filesystem>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char oldResults[] = "Possible Kessel found at 1 2\n";

// --- PNG files made by hand, for the formats and headers that QImage does not write -------------

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(crc32(typed));
}

// A PNG of the given colour type (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA) and bit depth;
// rows holds each row's samples, big-endian, without the filter byte.
QByteArray craftPng(int width, int height, int colourType, int bitDepth, const QList<QByteArray> &rows,
                    const QByteArray &palette = QByteArray(), const QByteArray &transparency = QByteArray())
{
    QByteArray header = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    header += char(bitDepth);
    header += char(colourType);
    header += QByteArray(3, '\0'); // deflate, adaptive filtering, no interlace
    QByteArray raw;
    for (const QByteArray &row : rows)
        raw += '\0' + row; // filter type 0: none
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", header);
    if (!palette.isEmpty())
        png += pngChunk("PLTE", palette);
    if (!transparency.isEmpty())
        png += pngChunk("tRNS", transparency);
    png += pngChunk("IDAT", qCompress(raw).mid(4)); // qCompress puts the length before the zlib stream
    png += pngChunk("IEND", QByteArray());
    return png;
}

// --- Pictures -------------------------------------------------------------------------------------

// The two colours of "Herb (hidden)": its test 0 at (0, 0) and its test 1 at (0, 2).
const QRgb herbTop = qRgb(127, 132, 82);
const QRgb herbBottom = qRgb(97, 45, 95);

// Rows in pairs, two of herbTop then two of herbBottom: every position of the herbTop rows has
// herbBottom two rows below, so "Herb (hidden)" matches at every position of every other pair.
QImage floodPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        std::fill(line, line + width, y % 4 < 2 ? herbTop : herbBottom);
    }
    return picture;
}

int herbHiddenIndex()
{
    for (int k = 0; k < Signatures::signatureCount; ++k) {
        if (QByteArray(Signatures::table[k].name) == "Herb (hidden)")
            return k;
    }
    return -1;
}

// The hits on a flood picture, worked out from its rows: "Herb (hidden)" wherever a herbTop row
// lies two rows above a herbBottom row.
HitList floodHits(int width, int height)
{
    HitList hitList;
    const int margin = Signatures::scanMargin;
    for (int x = margin; x < width - margin; ++x) {
        for (int y = margin; y < height - margin; ++y) {
            if (y % 4 < 2)
                hitList.push_back({x, y, herbHiddenIndex()});
        }
    }
    return hitList;
}

QByteArray pngBytes(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "png");
    return bytes;
}

// A small picture with hits, some noise and a dark border, the base of the unusual formats.
QImage basePicture()
{
    QImage picture = floodPicture(48, 36);
    QRandomGenerator random(7);
    for (int i = 0; i < 200; ++i)
        picture.setPixel(random.bounded(48), random.bounded(36), random.generate() | 0xff000000u);
    for (int x = 0; x < 48; ++x)
        picture.setPixel(x, 0, qRgb(3, 2, 1));
    return picture;
}

QByteArray sample16(int value8, int extra)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(quint16(value8 * 257 + extra), bytes.data()); // extra tests the rounding to 8 bits
    return bytes;
}

int alphaAt(int x, int y)
{
    return (x + y) % 5 == 0 ? 128 : 255;
}

QByteArray unusualPng(const QImage &base, const QString &format)
{
    const int width = base.width();
    const int height = base.height();
    QList<QByteArray> rows;
    QByteArray palette;
    QByteArray transparency;
    QList<QRgb> colours;
    for (int y = 0; y < height; ++y) {
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = base.pixel(x, y);
            const int grey = qGray(pixel);
            const int alpha = alphaAt(x, y);
            const int extra = (x * 7 + y) % 200;
            if (format == "rgb16" || format == "rgba16") {
                row += sample16(qRed(pixel), extra) + sample16(qGreen(pixel), extra)
                        + sample16(qBlue(pixel), extra);
                if (format == "rgba16")
                    row += sample16(alpha, 0);
            } else if (format == "rgba8") {
                row += char(qRed(pixel));
                row += char(qGreen(pixel));
                row += char(qBlue(pixel));
                row += char(alpha);
            } else if (format == "grey8" || format == "greyalpha8") {
                row += char(grey);
                if (format == "greyalpha8")
                    row += char(alpha);
            } else if (format == "grey16" || format == "greyalpha16") {
                row += sample16(grey, extra);
                if (format == "greyalpha16")
                    row += sample16(alpha, 0);
            } else { // palette, palettealpha
                int index = colours.indexOf(pixel);
                if (index < 0) {
                    index = colours.size();
                    colours.append(pixel);
                }
                row += char(index);
            }
        }
        rows.append(row);
    }
    if (format.startsWith("palette")) {
        Q_ASSERT(colours.size() <= 256);
        for (const QRgb colour : colours) {
            palette += char(qRed(colour));
            palette += char(qGreen(colour));
            palette += char(qBlue(colour));
            if (format == "palettealpha")
                transparency += char(colour == herbTop || colour == herbBottom ? 255 : 100);
        }
    }
    const int colourType = format.startsWith("rgba") ? 6
            : format.startsWith("rgb")               ? 2
            : format.startsWith("greyalpha")         ? 4
            : format.startsWith("grey")              ? 0
                                                     : 3;
    return craftPng(width, height, colourType, format.endsWith("16") ? 16 : 8, rows, palette,
                    transparency);
}

// --- Files and the scanner --------------------------------------------------------------------------

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

bool makeFifo(const QString &path)
{
    return QProcess::execute(QStringLiteral("mkfifo"), {path}) == 0;
}

// Whether this process may make a private mount namespace with a read-only tmpfs in it: as root
// permissions stop no write, so a read-only or full file system is the only way to refuse one.
bool privateMountsWork(const QString &directory)
{
    return QProcess::execute(QStringLiteral("unshare"),
                             {"-rm", "sh", "-c",
                              "mount -t tmpfs none \"$0\" && mount -o remount,ro \"$0\"", directory})
            == 0;
}

// Runs this suite's test function `testName` again in a child in a private mount namespace, where the
// shell script (given the mount point as $0, the old results as $1 and this program as $2) sets up the
// working directory and then runs the child; VANDOFINDER_READONLY_CHILD is `mode` there. Passes when
// the child's test passed.
void passesInPrivateMount(const QString &mountPoint, const QString &script, const QString &mode,
                          const char *testName)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANDOFINDER_READONLY_CHILD", mode);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare", {"-rm", "sh", "-c", script, mountPoint, oldResults,
                            QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    const QByteArray passed = "PASS   : HardeningTest::" + QByteArray(testName) + "()";
    QVERIFY2(output.contains(passed), output.constData());
}

// The window, with the status bar's message as the user sees it.
QString statusMessage(VandoFinder &window)
{
    return window.statusBar()->currentMessage();
}

// Calls the slot as a click does, and waits for what it started.
void invoke(VandoFinder &window, const char *slot)
{
    QVERIFY(QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection));
    QVERIFY(QTest::qWaitFor([&window] { return !window.isWorking(); }, 120000));
}


// A JPEG of a noisy picture of the given size, written by Qt: baseline in colour or grey (one
// component, its blocks not interleaved), or progressive.
QByteArray jpegBytes(QSize size, const QString &kind)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator generator(uint(size.width() * 7919 + size.height()));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 3 + int(generator.bounded(40)), y * 5 % 256, int(generator.bounded(256))));
    }
    if (kind == "grey")
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(kind == "progressive");
    return writer.write(picture) ? bytes : QByteArray();
}

// The JPEG with its first scan's compressed data damaged: "cut" without its middle third, "longer"
// with 32 bytes more after it. The markers stay in place, so that only a decoder that reads the data
// notices.
QByteArray damagedJpeg(QByteArray jpeg, const QString &how)
{
    const qsizetype scan = jpeg.indexOf("\xff\xda");
    if (scan < 0)
        return QByteArray();
    const qsizetype dataStart = scan + 2 + (uchar(jpeg.at(scan + 2)) << 8 | uchar(jpeg.at(scan + 3)));
    qsizetype dataEnd = dataStart;
    while (dataEnd + 1 < jpeg.size()
           && !(uchar(jpeg.at(dataEnd)) == 0xff && jpeg.at(dataEnd + 1) != 0
                && !(uchar(jpeg.at(dataEnd + 1)) >= 0xd0 && uchar(jpeg.at(dataEnd + 1)) <= 0xd7)))
        ++dataEnd;
    const qsizetype third = (dataEnd - dataStart) / 3;
    if (how == "cut")
        return jpeg.remove(dataStart + third, third);
    return jpeg.insert(dataEnd, QByteArray(32, '\x55'));
}

} // namespace

class HardeningTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void markerStampMatchesEllipse_data();
    void markerStampMatchesEllipse();
    void markerRepeatsAndOverlaps();

    void badPictureInWindow_data();
    void badPictureInWindow();
    void badPictureInScanner_data();
    void badPictureInScanner();

    void unusualFormats_data();
    void unusualFormats();
    void jpegChecked_data();
    void jpegChecked();

    void unwritableOutputInScanner_data();
    void unwritableOutputInScanner();
    void deviceOutputStaysADevice();
    void readOnlyOrFullFileSystemInScanner_data();
    void readOnlyOrFullFileSystemInScanner();
    void unwritableOutputsInWindow();
    void windowInReadOnlyDirectory();
    void windowInFolderWithoutNewFiles();
    void outOfMemoryInScanner_data();
    void outOfMemoryInScanner();

    void floodInScanner();
    void signalWhileWriting_data();
    void signalWhileWriting();
    void symbolicLinks_data();
    void symbolicLinks();
    void floodInWindow();

private:
    void badPictures();
    void makeBadPicture(const QString &path);

    std::unique_ptr<QTemporaryDir> workDirectory;
};

void HardeningTest::init()
{
    if (qEnvironmentVariableIsSet("VANDOFINDER_READONLY_CHILD"))
        return; // the read-only directory is the working directory already
    workDirectory = std::make_unique<QTemporaryDir>();
    QVERIFY(workDirectory->isValid());
    QVERIFY(QDir::setCurrent(workDirectory->path()));
}

// --- Markers -------------------------------------------------------------------------------------

void HardeningTest::markerStampMatchesEllipse_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("onPixmap");
    QTest::addColumn<int>("format");

    const QColor red(255, 0, 0);
    const QColor gold(255, 215, 0);
    for (const bool onPixmap : {false, true}) {
        for (const auto &[formatName, format] :
             {std::pair("rgb32", QImage::Format_RGB32), std::pair("argb32", QImage::Format_ARGB32),
              std::pair("argb32pm", QImage::Format_ARGB32_Premultiplied), std::pair("rgb888", QImage::Format_RGB888)}) {
            for (const auto &[colorName, color] : {std::pair("red", red), std::pair("gold", gold)}) {
                for (const auto &[styleName, style] :
                     {std::pair("solid", Qt::SolidLine), std::pair("dotted", Qt::DotLine)}) {
                    QTest::addRow("%s %s %s %s", onPixmap ? "pixmap" : "image", formatName, colorName, styleName)
                            << color << int(style) << onPixmap << int(format);
                }
            }
        }
    }
}

// The stamped marker gives the pixels of QPainter::drawEllipse with a width-5 pen, wherever it
// lies: inside, across every edge and corner, and wholly outside.
void HardeningTest::markerStampMatchesEllipse()
{
    QFETCH(QColor, color);
    QFETCH(int, style);
    QFETCH(bool, onPixmap);
    QFETCH(int, format);

    const int width = 64;
    const int height = 48;
    QImage background(width, height, QImage::Format(format));
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            background.setPixel(x, y, random.generate() | 0xff000000u);
    }
    QList<int> xs{-30, -23, -22, -21, -20, -19, -2, -1, 0, 1, 2, 3, 17, 20, 23, 33};
    QList<int> ys = xs;
    for (const int fromEnd : {-24, -21, -20, -19, -4, -3, -1, 0, 1, 19, 20, 22, 30}) {
        xs.append(width + fromEnd);
        ys.append(height + fromEnd);
    }

    const auto draw = [&](bool stamped, const QList<QPoint> &positions) {
        QPixmap pixmap;
        QImage image = background;
        if (onPixmap)
            pixmap = QPixmap::fromImage(background);
        QPainter painter;
        if (onPixmap)
            painter.begin(&pixmap);
        else
            painter.begin(&image);
        QPen pen(QColor(255, 0, 0));
        pen.setWidth(markerPenWidth);
        painter.setPen(pen);
        for (const QPoint &at : positions) {
            if (stamped) {
                drawHitMarker(painter, pen, at.x(), at.y(), color, Qt::PenStyle(style));
            } else {
                pen.setColor(color);
                pen.setStyle(Qt::PenStyle(style));
                painter.setPen(pen);
                painter.drawEllipse(QRect(at.x() - 20, at.y() - 20, 40, 40));
            }
        }
        painter.end();
        return onPixmap ? pixmap.toImage() : image;
    };

    QList<QPoint> all;
    for (const int x : xs) {
        for (const int y : ys) {
            const QImage expected = draw(false, {QPoint(x, y)});
            const QImage actual = draw(true, {QPoint(x, y)});
            QVERIFY2(actual == expected, qPrintable(QStringLiteral("marker at %1 %2").arg(x).arg(y)));
            all.append(QPoint(x, y));
        }
    }
    QVERIFY(draw(false, all) == draw(true, all)); // and all of them over one another
    QVERIFY(draw(true, {QPoint(30, 20)}) != draw(true, {}));
}

// drawHitMarkers leaves out a marker that repeats the previous one on the same spot, and only that:
// a red circle after a gold one on the same spot is drawn again.
void HardeningTest::markerRepeatsAndOverlaps()
{
    int solidRed = -1;
    int dottedRed = -1;
    int gold = -1;
    for (int k = 0; k < Signatures::signatureCount; ++k) {
        const ObjectSignature &signature = Signatures::table[k];
        const bool red = signature.markColor == QColor(255, 0, 0);
        if (red && signature.markStyle == Qt::SolidLine && solidRed < 0)
            solidRed = k;
        else if (red && signature.markStyle == Qt::DotLine && dottedRed < 0)
            dottedRed = k;
        else if (!red && gold < 0)
            gold = k;
    }
    QVERIFY(solidRed >= 0 && dottedRed >= 0 && gold >= 0);
    const HitList hitList{{30, 30, solidRed}, {30, 30, solidRed}, {30, 30, gold},
                          {30, 30, solidRed}, {31, 30, dottedRed}, {31, 30, dottedRed},
                          {32, 31, gold}, {2, 60, dottedRed}};

    QImage expected(70, 70, QImage::Format_RGB32);
    expected.fill(Qt::darkGreen);
    QImage actual = expected;
    {
        QPainter painter(&expected);
        QPen pen;
        pen.setWidth(markerPenWidth);
        for (const ScanHit &hit : hitList) {
            pen.setColor(Signatures::table[hit.signature].markColor);
            pen.setStyle(Qt::PenStyle(Signatures::table[hit.signature].markStyle));
            painter.setPen(pen);
            painter.drawEllipse(QRect(hit.x - 20, hit.y - 20, 40, 40));
        }
    }
    {
        QPainter painter(&actual);
        drawHitMarkers(painter, hitList, Signatures::table);
    }
    QVERIFY(actual == expected);
}

// --- Bad pictures ----------------------------------------------------------------------------------

void HardeningTest::badPictures()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // what the message must say, where it is known

    QByteArray random(4096, '\0');
    QRandomGenerator generator(3);
    for (char &byte : random)
        byte = char(generator.bounded(256));
    const QByteArray png = pngBytes(basePicture());
    // Valid files of one pixel whose header then claims another size, with a correct CRC: the
    // header's type and data are bytes 12 to 28, width and height at 16, its CRC at 29.
    const auto claimSize = [](QByteArray png, quint32 width, quint32 height) {
        png.replace(16, 8, bigEndian32(width) + bigEndian32(height));
        return png.replace(29, 4, bigEndian32(crc32(png.mid(12, 17))));
    };
    const QByteArray huge = claimSize(craftPng(1, 1, 2, 8, {QByteArray(3, '\x7f')}), 65535, 65535);
    // 8192 x 8192 passes the pixel limit, but takes 512 MB in 16 bits per channel.
    const QByteArray deep = claimSize(craftPng(1, 1, 6, 16, {QByteArray(8, '\x7f')}), 8192, 8192);

    QTest::newRow("empty file") << "file" << QByteArray() << "";
    QTest::newRow("random bytes") << "file" << random << "";
    QTest::newRow("PNG header only") << "file" << png.left(33) << "";
    QTest::newRow("65535 x 65535 header") << "file" << huge << "too large";
    QTest::newRow("16-bit 8192 x 8192 header") << "file" << deep << "";
    QTest::newRow("directory") << "directory" << QByteArray() << "Is a directory";
    QTest::newRow("named pipe") << "fifo" << QByteArray() << "Not a regular file";
    QTest::newRow("loop of links") << "loop" << QByteArray() << "Too many levels of symbolic links";

    // Cut at several lengths, down to the last byte: the decoders salvage a part (black, grey or
    // the last row repeated) and most of them say nothing.
    for (const char *format : {"png", "jpeg", "bmp", "gif", "webp"}) {
        QByteArray whole;
        if (QByteArray(format) == "gif") { // Qt reads GIF but does not write it
            writeFile("base.png", pngBytes(basePicture()));
            QVERIFY2(QProcess::execute("convert", {"base.png", "base.gif"}) == 0, "ImageMagick's convert failed");
            whole = readFile("base.gif");
        } else {
            QBuffer buffer(&whole);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY2(QImageWriter(&buffer, format).write(basePicture()),
                     qPrintable(QStringLiteral("cannot write %1 (scripts/install-deps.sh installs the "
                                               "image format plugins)").arg(format)));
        }
        for (const auto &[fraction, length] : {std::pair("1/4", whole.size() / 4),
                                              std::pair("1/2", whole.size() / 2),
                                              std::pair("3/4", whole.size() * 3 / 4),
                                              std::pair("all but 1 byte", whole.size() - 1)}) {
            QTest::addRow("%s cut to %s", format, fraction) << "file" << whole.left(length) << "";
        }
    }
    // Markers in place, data damaged: what the JPEG decoder goes over with grey.
    const QByteArray jpeg = jpegBytes(QSize(64, 48), "colour");
    QTest::newRow("JPEG without a middle part of its data")
            << "file" << damagedJpeg(jpeg, "cut") << "The JPEG file is truncated or damaged: ";
    QTest::newRow("JPEG with bytes after its data")
            << "file" << damagedJpeg(jpeg, "longer") << "The JPEG file is truncated or damaged: ";

}

void HardeningTest::makeBadPicture(const QString &path)
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    if (kind == "directory")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "loop")
        QVERIFY(QFile::link(path + ".other", path) && QFile::link(path, path + ".other"));
    else if (kind == "fifo")
        QVERIFY2(makeFifo(path), "mkfifo failed");
    else
        writeFile(path, bytes);
}

void HardeningTest::badPictureInWindow_data()
{
    badPictures();
}

// Load Screen of a bad screen.png keeps both pictures, shows the previous one again and says why.
void HardeningTest::badPictureInWindow()
{
    VandoFinder window(2, debugArgs);
    VandoFinderProbe probe(window);
    writeFile("screen.png", pngBytes(basePicture()));
    invoke(window, "on_debugloadButton_clicked");
    QVERIFY(statusMessage(window).isEmpty());
    invoke(window, "on_findButton_clicked"); // circles on the pixmap, so that it differs from the image
    const QImage previousImage = probe.screenImage();
    const QImage previousPixmap = probe.screenPixmap().toImage();
    const QString count = probe.ui().countlabel->text();
    QVERIFY(previousImage.size() == QSize(48, 36));

    QVERIFY(QFile::remove("screen.png"));
    QFile::remove("screen.png.other");
    makeBadPicture("screen.png");
    if (QTest::currentTestFailed())
        return;
    invoke(window, "on_debugloadButton_clicked");
    QVERIFY2(statusMessage(window).contains("screen.png"), qPrintable(statusMessage(window)));
    QVERIFY2(statusMessage(window).contains("previous picture stays"), qPrintable(statusMessage(window)));
    QFETCH(QString, reason);
    QVERIFY2(statusMessage(window).contains(reason), qPrintable(statusMessage(window)));
    QVERIFY(probe.screenImage() == previousImage);
    QVERIFY(probe.screenPixmap().toImage() == previousPixmap);
    QCOMPARE(probe.ui().screenlabel->pixmap().size(), QSize(640, 480));
    QCOMPARE(probe.ui().countlabel->text(), count);
}

void HardeningTest::badPictureInScanner_data()
{
    badPictures();
}

// The scanner refuses a bad picture within seconds, names it, and leaves the results file alone.
void HardeningTest::badPictureInScanner()
{
    writeFile("results.dat", oldResults);
    makeBadPicture("screen.png");
    if (QTest::currentTestFailed())
        return;
    const ScannerRun run = runScanner({"-o", "results.dat", "screen.png"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("screen.png: "), qPrintable(run.errors));
    QFETCH(QString, reason);
    QVERIFY2(run.errors.contains(reason), qPrintable(run.errors));
    QCOMPARE(readFile("results.dat"), QByteArray(oldResults));
    qInfo("refused in %lld ms: %s", run.milliseconds, qPrintable(run.errors.trimmed()));
}


void HardeningTest::jpegChecked_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dataRead"); // the check reads the compressed data block by block
    const QSize sizes[] = {{1, 1}, {8, 8}, {9, 17}, {17, 9}, {33, 65}, {130, 47}};
    for (const QSize &size : sizes) {
        for (const char *kind : {"colour", "grey", "progressive"}) {
            QTest::addRow("%s %d x %d", kind, size.width(), size.height())
                    << size << QString(kind) << (QByteArray(kind) != "progressive");
        }
    }
}

// JPEG files are read through to their last block: whole ones of any size and kind load, and one
// whose data lacks a part or has bytes too many is refused although Qt decodes it.
void HardeningTest::jpegChecked()
{
    QFETCH(QSize, size);
    QFETCH(QString, kind);
    QFETCH(bool, dataRead);
    const QByteArray whole = jpegBytes(size, kind);
    QVERIFY(!whole.isEmpty());
    writeFile("picture.jpg", whole);
    QImage loaded;
    QString error;
    QVERIFY2(loadPicture("picture.jpg", &loaded, &error), qPrintable(error));
    QCOMPARE(loaded.size(), size);
    if (!dataRead || size.width() * size.height() < 64)
        return; // too little data to cut a part out of
    for (const char *how : {"cut", "longer"}) {
        const QByteArray damaged = damagedJpeg(whole, how);
        QVERIFY(!QImage::fromData(damaged, "jpeg").isNull());
        writeFile("picture.jpg", damaged);
        QImage kept(1, 1, QImage::Format_RGB32);
        QVERIFY2(!loadPicture("picture.jpg", &kept, &error), how);
        QVERIFY2(error.startsWith("The JPEG file is truncated or damaged: "), qPrintable(error));
        QCOMPARE(kept.size(), QSize(1, 1));
    }
}

// --- Unusual formats ---------------------------------------------------------------------------------

void HardeningTest::unusualFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("exact"); // the 8-bit colours come through unchanged

    QTest::newRow("16-bit RGB") << "rgb16" << false;
    QTest::newRow("16-bit RGBA") << "rgba16" << false;
    QTest::newRow("8-bit RGBA") << "rgba8" << true;
    QTest::newRow("grey") << "grey8" << false;
    QTest::newRow("16-bit grey") << "grey16" << false;
    QTest::newRow("grey and alpha") << "greyalpha8" << false;
    QTest::newRow("16-bit grey and alpha") << "greyalpha16" << false;
    QTest::newRow("palette") << "palette" << true;
    QTest::newRow("palette with alpha") << "palettealpha" << true;
}

// A picture of any format Qt reads is scanned by its red, green and blue: the hits are those of the
// same picture converted to 8-bit RGB32, in the library, the scanner and the window alike.
void HardeningTest::unusualFormats()
{
    QFETCH(QString, format);
    QFETCH(bool, exact);

    const QImage base = basePicture();
    const QByteArray png = unusualPng(base, format);
    QImage reference = QImage::fromData(png);
    QVERIFY2(!reference.isNull(), "Qt cannot read the crafted file");
    reference = reference.convertToFormat(QImage::Format_RGB32);
    ChannelBuffer channels;
    fitChannelBuffer(channels, reference.width(), reference.height());
    const HitList expected = scanPicturePlain(reference, channels);
    if (exact) {
        ChannelBuffer baseChannels;
        fitChannelBuffer(baseChannels, base.width(), base.height());
        QVERIFY(expected == scanPicturePlain(base, baseChannels));
        QVERIFY(!expected.empty());
    }
    writeFile("screen.png", png);

    QImage loaded;
    QString error;
    QVERIFY2(loadPicture("screen.png", &loaded, &error), qPrintable(error));
    QCOMPARE(loaded.size(), base.size());
    QVERIFY(scanPicture(loaded, channels) == expected);

    const ScannerRun run = runScanner({"-o", "scanned.dat", "screen.png"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readFile("scanned.dat"), resultsText(expected, Signatures::table));

    VandoFinder window(2, debugArgs);
    invoke(window, "on_debugloadButton_clicked");
    invoke(window, "on_findButton_clicked");
    QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
    QCOMPARE(VandoFinderProbe(window).found(), int(expected.size()));
    QCOMPARE(readFile("results.dat"), resultsText(expected, Signatures::table));
}

// --- Unwritable outputs ------------------------------------------------------------------------------

void HardeningTest::unwritableOutputInScanner_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("setUp"); // "directory" or "fifo" made under the output's name
    QTest::addColumn<QString>("named");

    QTest::newRow("results file is a directory")
            << QStringList{"-o", "results.dat"} << QString() << "directory" << "results.dat";
    QTest::newRow("results file is a named pipe")
            << QStringList{"-o", "results.dat"} << QString() << "fifo" << "results.dat";
    QTest::newRow("standard output on a full disk")
            << QStringList{"-o", "-"} << "/dev/full" << QString() << "-: ";
    QTest::newRow("results on a full device")
            << QStringList{"-o", "/dev/full"} << QString() << QString() << "/dev/full";
    QTest::newRow("marked picture is a directory")
            << QStringList{"-m", "marked.png"} << QString() << "directory" << "marked.png";
    QTest::newRow("saved picture on a full device")
            << QStringList{"-s", "/dev/full"} << QString() << QString() << "/dev/full";
}

// The scanner exits 1 and says which output failed; results.dat stays as it was.
void HardeningTest::unwritableOutputInScanner()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, standardOutput);
    QFETCH(QString, setUp);
    QFETCH(QString, named);

    writeFile("picture.png", pngBytes(basePicture()));
    writeFile("results.dat", oldResults);
    const QString target = arguments.at(1);
    if (!setUp.isEmpty())
        QFile::remove(target);
    if (setUp == "directory")
        QVERIFY(QDir().mkdir(target));
    else if (setUp == "fifo")
        QVERIFY(makeFifo(target));

    const ScannerRun run = runScanner(arguments + QStringList{"picture.png"},
                                      {}, {}, standardOutput);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(named), qPrintable(run.errors));
    if (target != "results.dat")
        QCOMPARE(readFile("results.dat"), QByteArray(oldResults));
    if (setUp == "directory")
        QVERIFY(QFileInfo(target).isDir());
    qInfo("%s", qPrintable(run.errors.trimmed()));
}

void HardeningTest::deviceOutputStaysADevice()
{
    writeFile("picture.png", pngBytes(basePicture()));
    const ScannerRun run = runScanner({"-o", "/dev/null", "picture.png"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(std::filesystem::is_character_file("/dev/null"));
}

void HardeningTest::readOnlyOrFullFileSystemInScanner_data()
{
    QTest::addColumn<QString>("mountOptions");
    QTest::addColumn<QString>("folder"); // "rw", "ro", or "nonew": no new file, results.dat writable
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("run");    // "" or a kill during the scan and the writing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("read-only working directory")
            << "size=16m" << "ro" << "" << "" << 1 << "results.dat: Read-only file system";
    QTest::newRow("full disk") << "size=256k" << "rw" << "" << "" << 1 << "results.dat: No space left on device";
    QTest::newRow("full disk, marked picture")
            << "size=256k" << "rw" << "-m marked.png" << "" << 1 << "marked.png: No space left on device";
    QTest::newRow("folder takes no new file") << "size=256m" << "nonew" << "" << "" << 0 << "";
    QTest::newRow("folder takes no new file, full disk")
            << "size=256k" << "nonew" << "" << "" << 1 << "results.dat: No space left on device";
    // (Before the text is whole: the scan of this flood alone takes longer than that.)
    for (const char *delay : {"0.1", "0.15", "0.2", "0.25", "0.3", "0.35", "0.4", "0.45", "0.6"}) {
        QTest::addRow("folder takes no new file, killed after %s s", delay)
                << "size=256m" << "nonew" << "" << delay << -1 << "";
    }
}

// In a private mount namespace (needs unshare): a read-only or full tmpfs as working directory,
// or one that takes no new file while results.dat may be written (a read-only bind mount with
// results.dat bound writable into it). The scanner exits 1 and results.dat keeps its old content,
// or it is written whole; killed at any time, it is old or whole; no temporary file is left behind.
void HardeningTest::readOnlyOrFullFileSystemInScanner()
{
    QFETCH(QString, mountOptions);
    QFETCH(QString, folder);
    QFETCH(QString, options);
    QFETCH(QString, run);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    if (!privateMountsWork(mountPoint.path()))
        QSKIP("cannot make a private read-only mount here (unshare -rm failed)");
    // A flood: a million lines, far more than the full disk holds.
    writeFile("picture.png", pngBytes(floodPicture(1920, 1080)));
    const QString script = QStringLiteral(
            "set -e; d=\"$0\"; mount -t tmpfs -o \"$1\" none \"$d\"; cp picture.png \"$d\"/;"
            " printf '%s' \"$2\" > \"$d\"/results.dat;"
            " if [ \"$3\" = ro ]; then mount -o remount,ro \"$d\"; fi;"
            " if [ \"$3\" = nonew ]; then mount --bind \"$d\"/results.dat \"$d\"/results.dat;"
            "   mount --rbind \"$d\" \"$d\"; mount -o remount,bind,ro \"$d\"; fi;"
            " cd \"$d\"; set +e;"
            " if [ -n \"$7\" ]; then timeout -s TERM \"$7\" \"$4\" $6 -o results.dat picture.png 2> \"$5\"/errors;"
            "   echo -1 > \"$5\"/exit;"
            " else \"$4\" $6 -o results.dat picture.png 2> \"$5\"/errors; echo $? > \"$5\"/exit; fi;"
            " cp results.dat \"$5\"/results.after; ls -A > \"$5\"/files");
    const int shell = QProcess::execute(
            "unshare", {"-rm", "sh", "-c", script, mountPoint.path(), mountOptions, oldResults, folder,
                        scannerProgram(), QDir::currentPath(), options, run});
    QCOMPARE(shell, 0);
    QCOMPARE(readFile("exit").trimmed(), QByteArray::number(exitCode));
    QVERIFY2(readFile("errors").contains(reason.toUtf8()), readFile("errors").constData());
    const QByteArray after = readFile("results.after");
    const QByteArray whole = resultsText(floodHits(1920, 1080), Signatures::table);
    if (!run.isEmpty())
        QVERIFY2(after == oldResults || after == whole,
                 qPrintable(QStringLiteral("%1 bytes of %2").arg(after.size()).arg(whole.size())));
    else if (exitCode == 0)
        QVERIFY(after == whole);
    else
        QCOMPARE(after, QByteArray(oldResults));
    QCOMPARE(readFile("files"), QByteArray("picture.png\nresults.dat\n"));
    qInfo("%s", readFile("errors").trimmed().constData());
}

// The window keeps working when results.dat or screen.png cannot be written, says so, and writes
// again once the way is clear.
void HardeningTest::unwritableOutputsInWindow()
{
    VandoFinder window(2, debugArgs);
    VandoFinderProbe probe(window);
    const QImage picture = floodPicture(64, 48);
    writeFile("screen.png", pngBytes(picture));
    invoke(window, "on_debugloadButton_clicked");
    QVERIFY(QFile::remove("screen.png"));
    const HitList expected = floodHits(64, 48);

    QVERIFY(QDir().mkdir("results.dat"));
    invoke(window, "on_findButton_clicked");
    QVERIFY2(statusMessage(window).startsWith("Could not write results.dat: "), qPrintable(statusMessage(window)));
    QCOMPARE(probe.found(), int(expected.size()));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(expected.size()));
    QVERIFY(QFileInfo("results.dat").isDir());

    QVERIFY(QDir().mkdir("screen.png"));
    const QImage image = probe.screenImage();
    const QImage pixmap = probe.screenPixmap().toImage();
    invoke(window, "on_debugsaveButton_clicked");
    QVERIFY2(statusMessage(window).startsWith("Could not save screen.png: "), qPrintable(statusMessage(window)));
    QVERIFY(probe.screenImage() == image);
    QVERIFY(probe.screenPixmap().toImage() == pixmap);
    QCOMPARE(probe.ui().countlabel->text(), QString::number(expected.size()));
    QVERIFY(QFileInfo("screen.png").isDir());

    QVERIFY(QDir().rmdir("results.dat"));
    QVERIFY(QDir().rmdir("screen.png"));
    invoke(window, "on_findButton_clicked");
    QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
    QCOMPARE(readFile("results.dat"), resultsText(expected, Signatures::table));
    invoke(window, "on_debugsaveButton_clicked");
    QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
    QVERIFY(QImage("screen.png").convertToFormat(QImage::Format_RGB32) == picture);
}

// The window in a read-only working directory. The test runs itself again in a private mount
// namespace (needs unshare), where that directory is a read-only tmpfs.
void HardeningTest::windowInReadOnlyDirectory()
{
    const HitList expected = floodHits(64, 48);
    if (qEnvironmentVariableIsSet("VANDOFINDER_READONLY_CHILD")) {
        const QByteArray screen = readFile("screen.png");
        VandoFinder window(2, debugArgs);
        invoke(window, "on_debugloadButton_clicked");
        QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
        invoke(window, "on_findButton_clicked");
        QVERIFY2(statusMessage(window).startsWith("Could not write results.dat: "), qPrintable(statusMessage(window)));
        QCOMPARE(VandoFinderProbe(window).found(), int(expected.size()));
        QCOMPARE(readFile("results.dat"), QByteArray(oldResults));
        invoke(window, "on_debugsaveButton_clicked");
        QVERIFY2(statusMessage(window).startsWith("Could not save screen.png: "), qPrintable(statusMessage(window)));
        QCOMPARE(readFile("screen.png"), screen);
        return;
    }

    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    if (!privateMountsWork(mountPoint.path()))
        QSKIP("cannot make a private read-only mount here (unshare -rm failed)");
    writeFile("screen.png", pngBytes(floodPicture(64, 48)));
    const QString script = QStringLiteral(
            "set -e; d=\"$0\"; mount -t tmpfs none \"$d\"; cp screen.png \"$d\"/;"
            " printf '%s' \"$1\" > \"$d\"/results.dat; mount -o remount,ro \"$d\"; cd \"$d\";"
            " exec \"$2\" windowInReadOnlyDirectory");
    passesInPrivateMount(mountPoint.path(), script, QStringLiteral("1"), "windowInReadOnlyDirectory");
}

// Where the folder takes no new file but results.dat may be written, the window leaves results.dat
// as it was until the whole text is ready: a look at it at any moment of Find Objects finds the old
// lines, or the new text being copied over them from its start, or all of the new text; never an
// emptied file. The test runs itself again in a private mount namespace (needs
// unshare), where the working directory is a read-only bind mount with results.dat bound writable.
void HardeningTest::windowInFolderWithoutNewFiles()
{
    const HitList expected = floodHits(1920, 1080);
    const QByteArray whole = resultsText(expected, Signatures::table);
    if (qEnvironmentVariable("VANDOFINDER_READONLY_CHILD") == "nonew") {
        VandoFinder window(2, debugArgs);
        invoke(window, "on_debugloadButton_clicked");
        QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
        QStringList seen;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&seen, &whole] {
            const QByteArray now = readFile("results.dat");
            const bool copying = now.size() >= qsizetype(sizeof oldResults) && whole.startsWith(now);
            if (now != oldResults && now != whole && !copying)
                seen.append(QStringLiteral("%1 bytes").arg(now.size()));
        });
        look.start();
        invoke(window, "on_findButton_clicked");
        look.stop();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(", ")));
        QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
        QCOMPARE(VandoFinderProbe(window).found(), int(expected.size()));
        QVERIFY(readFile("results.dat") == whole);
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList({"results.dat", "screen.png"}));
        return;
    }
    if (qEnvironmentVariableIsSet("VANDOFINDER_READONLY_CHILD"))
        QSKIP("runs in its own child");

    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    if (!privateMountsWork(mountPoint.path()))
        QSKIP("cannot make a private read-only mount here (unshare -rm failed)");
    writeFile("screen.png", pngBytes(floodPicture(1920, 1080)));
    const QString script = QStringLiteral(
            "set -e; d=\"$0\"; mount -t tmpfs none \"$d\"; cp screen.png \"$d\"/;"
            " printf '%s' \"$1\" > \"$d\"/results.dat; mount --bind \"$d\"/results.dat \"$d\"/results.dat;"
            " mount --rbind \"$d\" \"$d\"; mount -o remount,bind,ro \"$d\"; cd \"$d\";"
            " exec \"$2\" windowInFolderWithoutNewFiles");
    passesInPrivateMount(mountPoint.path(), script, QStringLiteral("nonew"), "windowInFolderWithoutNewFiles");
}

// --- Out of memory -----------------------------------------------------------------------------------

// Under an address-space limit (prlimit --as on the child), the scanner's channel buffer for an
// 8192 x 8192 flood cannot be had: it exits 1 and says so, and results.dat stays as it was.
void HardeningTest::outOfMemoryInScanner_data()
{
    QTest::addColumn<QString>("limit"); // of the address space, in bytes
    QTest::addColumn<QString>("message");

    // 300,000 KB: the picture itself cannot be decoded, which its decoder reports as unreadable data.
    QTest::newRow("reading") << "307200000" << "flood.png: Not enough memory to read a picture of 8192 x 8192 pixels";
    QTest::newRow("scanning") << "1073741824" << "Not enough memory for";
}

void HardeningTest::outOfMemoryInScanner()
{
    QFETCH(QString, limit);
    QFETCH(QString, message);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than any limit allows");
#endif
    if (QProcess::execute("prlimit", {"--version"}) != 0)
        QSKIP("no prlimit here");
    writeFile("flood.png", pngBytes(floodPicture(8192, 8192)));
    writeFile("results.dat", oldResults);
    QProcess scanner;
    scanner.start("prlimit", {"--as=" + limit, scannerProgram(), "-o", "results.dat", "flood.png"});
    QVERIFY(scanner.waitForFinished(120000));
    const QByteArray errors = scanner.readAllStandardError();
    QCOMPARE(scanner.exitStatus(), QProcess::NormalExit);
    QVERIFY2(scanner.exitCode() == 1, errors.constData());
    QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
    QCOMPARE(readFile("results.dat"), QByteArray(oldResults));
    qInfo("%s", errors.trimmed().constData());
}

// --- Floods of hits ----------------------------------------------------------------------------------

// A million hits at 1920 x 1080: the scanner writes every line, in order.
void HardeningTest::floodInScanner()
{
    writeFile("flood.png", pngBytes(floodPicture(1920, 1080)));
    const HitList expected = floodHits(1920, 1080);
    QVERIFY(expected.size() > 1000000);
    const ScannerRun run = runScanner({"-o", "flood.dat", "-m", "marked.png", "flood.png"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(readFile("flood.dat") == resultsText(expected, Signatures::table));
    QVERIFY2(run.errors.startsWith(QString::number(expected.size()) + " hits"), qPrintable(run.errors));
    qInfo("scanner, %zu hits with the marked picture: %lld ms in all (%s)", expected.size(),
          run.milliseconds, qPrintable(run.errors.trimmed()));
}

// The same flood in the window: every hit counted and written, every circle drawn, and the window
// answers afterwards.
void HardeningTest::floodInWindow()
{
    const QImage picture = floodPicture(1920, 1080);
    writeFile("screen.png", pngBytes(picture));
    const HitList expected = floodHits(1920, 1080);
    VandoFinder window(2, debugArgs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VandoFinderProbe probe(window);
    invoke(window, "on_debugloadButton_clicked");

    // While the flood is scanned, written and circled, the window goes on handling its events and
    // says what it is doing.
    int ticks = 0;
    QString saidMeanwhile;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        if (saidMeanwhile.isEmpty())
            saidMeanwhile = statusMessage(window);
    });
    tick.start();
    QElapsedTimer timer;
    timer.start();
    invoke(window, "on_findButton_clicked");
    const qint64 milliseconds = timer.elapsed();
    tick.stop();
    QVERIFY2(ticks > 0, "no event was handled during Find Objects");
    QVERIFY2(saidMeanwhile.startsWith("Finding objects in the picture of 1920 x 1080 pixels"),
             qPrintable(saidMeanwhile));
    QVERIFY2(statusMessage(window).isEmpty(), qPrintable(statusMessage(window)));
    QCOMPARE(probe.found(), int(expected.size()));
    QCOMPARE(probe.ui().countlabel->text(), QString::number(expected.size()));
    QVERIFY(readFile("results.dat") == resultsText(expected, Signatures::table));
    qInfo("window, %zu hits: Find Objects took %lld ms (scan %s ms)", expected.size(), milliseconds,
          qPrintable(probe.ui().timelabel->text()));

    // The circles, against those drawn on the picture by the scanner's own path.
    QImage marked = picture;
    {
        QPainter painter(&marked);
        drawHitMarkers(painter, expected, Signatures::table);
    }
    QVERIFY(probe.screenPixmap().toImage().convertToFormat(QImage::Format_RGB32) == marked);

    QTest::mouseClick(probe.ui().resizeButton, Qt::LeftButton);
    QCOMPARE(window.size(), QSize(100, 50));
    QVERIFY(probe.ui().findButton->isHidden());
}

// A signal that ends the scanner while it writes the results of a flood: the temporary file
// beside results.dat goes with it, the old results.dat stays, and the process ends by that signal.
void HardeningTest::signalWhileWriting_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void HardeningTest::signalWhileWriting()
{
    QFETCH(int, signal);
    QDir here;
    QVERIFY(here.mkpath("out"));
    writeFile("flood.png", pngBytes(floodPicture(1920, 1080)));
    writeFile("out/results.dat", "old results\n");
    QProcess scanner;
    scanner.start(scannerProgram(), {"-o", "out/results.dat", "flood.png"});
    QVERIFY(scanner.waitForStarted());
    const auto temporaries = [] {
        return QDir("out").entryList({"results.dat.*"}, QDir::Files | QDir::Hidden);
    };
    bool seen = false;
    while (!seen && scanner.state() == QProcess::Running) {
        seen = !temporaries().isEmpty();
        if (!seen)
            ::usleep(200);
    }
    QVERIFY2(seen, "the scanner ended before its temporary file was seen");
    QCOMPARE(::kill(pid_t(scanner.processId()), signal), 0);
    QVERIFY(scanner.waitForFinished(60000));
    QCOMPARE(scanner.exitStatus(), QProcess::CrashExit); // ended by the signal, as it would have
    QCOMPARE(temporaries(), QStringList());
    QCOMPARE(readFile("out/results.dat"), QByteArray("old results\n"));
}

// One rule for links among the outputs: written through only to a file that exists, and not
// through another user's link in a sticky folder that everyone may write to.
void HardeningTest::symbolicLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("to an existing file") << "existing" << 0 << "";
    QTest::newRow("dangling") << "dangling" << 1
                              << "results.dat: a symbolic link to ./nowhere.dat, which does not exist; an output is "
                                 "written through a link only to a file that exists";
    QTest::newRow("own link in a sticky folder") << "sticky, own" << 0 << "";
    QTest::newRow("another user's link in a sticky folder")
            << "sticky, other" << 1
            << "results.dat: a symbolic link of another user in a folder that everyone may write to (sticky); "
               "it is not followed";
}

void HardeningTest::symbolicLinks()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    writeFile("sample.png", pngBytes(basePicture()));
    QDir here;
    QVERIFY(here.mkpath("links"));
    const QString folder = QDir::current().absoluteFilePath("links");
    if (kind.startsWith("sticky")) {
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 01777) == 0);
        if (kind.endsWith("other") && ::geteuid() != 0)
            QSKIP("needs root, to give the link to another user");
    }
    writeFile("links/real.dat", "old results\n");
    QVERIFY(QFile::link(kind == "dangling" ? "./nowhere.dat" : "real.dat", "links/results.dat"));
    if (kind.endsWith("other"))
        QVERIFY(::lchown(QFile::encodeName(folder + "/results.dat").constData(), 65534, 65534) == 0);
    const ScannerRun run = runScanner({"-o", "results.dat", QDir::current().absoluteFilePath("sample.png")}, {}, folder);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(QFileInfo("links/results.dat").isSymLink()); // the link stays a link
    if (exitCode == 0) {
        QVERIFY(readFile("links/real.dat") != QByteArray("old results\n"));
    } else {
        QCOMPARE(run.errors, "vandofinder-scan: " + message + '\n');
        QCOMPARE(readFile("links/real.dat"), QByteArray("old results\n"));
        QVERIFY(!QFile::exists("links/nowhere.dat"));
    }
}

QTEST_MAIN(HardeningTest)
#include "tst_hardening.moc"
