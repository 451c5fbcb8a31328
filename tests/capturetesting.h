#ifndef VANDOFINDER_CAPTURETESTING_H
#define VANDOFINDER_CAPTURETESTING_H

// What the capture suites share: a window that shows a known picture, comparing pictures by their
// colours, and running the headless scanner.

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QRasterWindow>
#include <QStringList>

// A frameless top-level window that shows a picture at its top-left corner, for a known desktop.
class PictureWindow : public QRasterWindow
{
public:
    PictureWindow(const QImage &picture, const QRect &geometry) : picture(picture)
    {
        setFlags(Qt::FramelessWindowHint);
        setGeometry(geometry);
    }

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

struct ScannerRun
{
    int exitCode = -1;
    QString errorOutput;
};

// Runs vandofinder-scan (its path in SCANNER) with the arguments, in the working directory, with the
// test's environment changed by `changes` (NAME=VALUE; an empty VALUE removes NAME).
inline ScannerRun runScanner(const QStringList &arguments, const QStringList &changes = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &change : changes) {
        const QString name = change.section(QLatin1Char('='), 0, 0);
        const QString value = change.section(QLatin1Char('='), 1);
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    QProcess scanner;
    scanner.setProcessEnvironment(environment);
    scanner.start(qEnvironmentVariable("SCANNER"), arguments);
    ScannerRun run;
    if (!scanner.waitForFinished(120000)) {
        scanner.kill();
        scanner.waitForFinished();
        run.errorOutput = QStringLiteral("the scanner did not finish: %1").arg(scanner.errorString());
        return run;
    }
    run.exitCode = scanner.exitStatus() == QProcess::NormalExit ? scanner.exitCode() : -1;
    run.errorOutput = QString::fromLocal8Bit(scanner.readAllStandardError());
    return run;
}

#endif
