#include "desktopcapture.h"

#include "portalcapture.h"
#include "translate.h"
#ifdef VANDOFINDER_X11SHM
#include "x11shmcapture.h"
#endif
#ifdef VANDOFINDER_X11COMPOSITE
#include "x11beneath.h"
#endif

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

enum class CaptureWay { Auto, Toolkit, X11Shm, Portal };

// VANDOFINDER_CAPTURE: unset or empty means auto. A value that is none of the three is an error
// rather than a silent auto, so that a typo cannot hide which way the picture came.
bool chosenWay(CaptureWay *way, QString *error)
{
    const QString setting = qEnvironmentVariable("VANDOFINDER_CAPTURE").trimmed();
    if (setting.isEmpty() || setting.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
        *way = CaptureWay::Auto;
    else if (setting.compare(QLatin1String("toolkit"), Qt::CaseInsensitive) == 0)
        *way = CaptureWay::Toolkit;
    else if (setting.compare(QLatin1String("x11shm"), Qt::CaseInsensitive) == 0)
        *way = CaptureWay::X11Shm;
    else if (setting.compare(QLatin1String("portal"), Qt::CaseInsensitive) == 0)
        *way = CaptureWay::Portal;
    else {
        *error = tr("VANDOFINDER_CAPTURE is \"%1\", but it takes auto, toolkit, x11shm or portal")
                         .arg(setting);
        return false;
    }
    return true;
}

// Every screen of the primary screen's virtual desktop (all of them on an ordinary system), each
// grabbed whole at its device resolution and put in its place.
QPixmap grabScreens(QString *error)
{
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary) {
        *error = tr("the toolkit reports no screen");
        return QPixmap();
    }
    const QList<QScreen *> screens = primary->virtualSiblings();
    QList<ScreenPicture> pictures;
    QPixmap grab;
    for (qsizetype index = 0; index < screens.size(); ++index) {
        QScreen *screen = screens[index];
        grab = screen->grabWindow(0, 0, 0, -1, -1);
        if (grab.isNull()) {
            const QString name = screen->name().isEmpty()
                    ? QString::number(index + 1)
                    : QStringLiteral("\"%1\"").arg(screen->name());
            *error = tr("the toolkit could not grab screen %1").arg(name);
            return QPixmap();
        }
        if (screens.size() > 1)
            pictures.append({screen->geometry().topLeft(), screen->devicePixelRatio(), grab.toImage()});
    }
    if (screens.size() > 1)
        return QPixmap::fromImage(composeDesktop(pictures));
    grab.setDevicePixelRatio(1);
    return grab;
}

bool anyOverlap(const QList<QRect> &places)
{
    for (qsizetype first = 0; first < places.size(); ++first) {
        for (qsizetype second = first + 1; second < places.size(); ++second) {
            if (places[first].intersects(places[second]))
                return true;
        }
    }
    return false;
}

// Qt's offscreen and minimal platforms run without a display: the offscreen platform's screens
// show this program's own windows and nothing else, the minimal platform's nothing at all. Without
// a window of the program shown there is no picture to grab: a grab would be black.
bool withoutDesktop(const QString &platform)
{
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        return false;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    return std::none_of(windows.begin(), windows.end(), [](const QWindow *window) { return window->isVisible(); });
}

// Why the display cannot give a picture the scan can use, where that is known before any grab: an X
// server that was lost, or one whose screen has fewer than 24 bits a pixel (8-bit colour maps,
// 15 or 16 bits), which no way of capturing turns into the colours the signatures test.
QString displayProblem(const QString &platform)
{
    if (platform != QLatin1String("xcb"))
        return QString();
#ifdef VANDOFINDER_X11SHM
    if (x11DisplayLost())
        return tr("the display was lost (the connection to the X server broke; did the X server end?)");
#endif
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary && primary->depth() < 24)
        return tr("the display has a colour depth of %1 bits, which is not supported (it needs 24 or 32 "
                  "bits a pixel)")
                .arg(primary->depth());
    return QString();
}

} // namespace

namespace {

// desktopLayout of screens given by position, device pixel ratio and device size.
QList<QRect> layoutPlaces(const QList<QPoint> &positions, const QList<qreal> &ratios,
                          const QList<QSize> &sizes)
{
    QList<QRect> places;
    for (qsizetype index = 0; index < positions.size(); ++index)
        places.append(QRect(positions[index], sizes[index]));
    if (anyOverlap(places)) {
        const qreal largest = *std::max_element(ratios.begin(), ratios.end());
        places.clear();
        for (qsizetype index = 0; index < positions.size(); ++index)
            places.append(QRect((QPointF(positions[index]) * largest).toPoint(), sizes[index]));
    }
    QRect box;
    for (const QRect &place : places)
        box |= place;
    for (QRect &place : places)
        place.translate(-box.topLeft());
    return places;
}

} // namespace

QList<QRect> desktopLayout(const QList<ScreenPicture> &screens)
{
    QList<QPoint> positions;
    QList<qreal> ratios;
    QList<QSize> sizes;
    for (const ScreenPicture &screen : screens) {
        positions.append(screen.position);
        ratios.append(screen.devicePixelRatio);
        sizes.append(screen.picture.size());
    }
    return layoutPlaces(positions, ratios, sizes);
}

QList<QRect> screenPlaces(const QList<QScreen *> &screens)
{
    QList<QPoint> positions;
    QList<qreal> ratios;
    QList<QSize> sizes;
    for (const QScreen *screen : screens) {
        const QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        positions.append(geometry.topLeft());
        ratios.append(ratio);
        sizes.append(QSize(qRound(geometry.width() * ratio), qRound(geometry.height() * ratio)));
    }
    return layoutPlaces(positions, ratios, sizes);
}

QImage composeDesktop(const QList<ScreenPicture> &screens)
{
    if (screens.size() == 1) {
        QImage picture = screens.first().picture;
        picture.setDevicePixelRatio(1);
        return picture;
    }
    const QList<QRect> places = desktopLayout(screens);
    QRect box;
    for (const QRect &place : places)
        box |= place;
    if (box.isEmpty())
        return QImage();

    QImage desktop(box.size(), QImage::Format_RGB32);
    desktop.fill(Qt::black);
    QPainter painter(&desktop);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (qsizetype index = 0; index < screens.size(); ++index) {
        QImage picture = screens[index].picture;
        picture.setDevicePixelRatio(1); // pixel for pixel, not scaled down by the screen's ratio
        painter.drawImage(places[index].topLeft(), picture);
    }
    painter.end();
    return desktop;
}

struct DesktopGrabber::State
{
#ifdef VANDOFINDER_X11SHM
    X11ShmGrabber sharedMemory;
#endif
#ifdef VANDOFINDER_X11COMPOSITE
    X11Beneath beneath;
#endif
    std::optional<quint64> digest; // the last grab's, where it took one

    // The root window through the X server's shared memory, where this build has that back end.
    QPixmap grabSharedMemory(QString *error)
    {
#ifdef VANDOFINDER_X11SHM
        X11GrabPlace place;
        QImage picture = sharedMemory.grab(error, &place);
        if (!picture.isNull())
            digest = place.digest;
        return QPixmap::fromImage(std::move(picture)); // takes the picture's pixels over without a copy
#else
        *error = tr("this build has no X11 shared-memory capture");
        return QPixmap();
#endif
    }
};

DesktopGrabber::DesktopGrabber() : state(std::make_unique<State>()) {}

DesktopGrabber::~DesktopGrabber() = default;

QPixmap grabDesktop(QString *error)
{
    return DesktopGrabber().grab(error);
}

std::optional<quint64> DesktopGrabber::lastDigest() const
{
    return state->digest;
}

QPixmap DesktopGrabber::grab(QString *error, bool *portalNeeded)
{
    if (portalNeeded)
        *portalNeeded = false;
    state->digest.reset();
    QString reason;
    CaptureWay way = CaptureWay::Auto;
    QPixmap picture;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        reason = tr("the capture needs a GUI application");
    if (!reason.isEmpty() || !chosenWay(&way, &reason)) {
        if (error)
            *error = reason;
        return picture;
    }

    // Wayland gives no client the screen's contents: only the portal can.
    const QString platform = QGuiApplication::platformName();
    reason = displayProblem(platform);
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return picture;
    }
    const bool wayland = platform.startsWith(QLatin1String("wayland"));
    if (way == CaptureWay::X11Shm || (way == CaptureWay::Auto && platform == QLatin1String("xcb"))) {
        // Auto takes the shared memory where it works and otherwise, without a word, the toolkit.
        QString sharedMemoryReason;
        picture = state->grabSharedMemory(&sharedMemoryReason);
        if (picture.isNull() && !(reason = displayProblem(platform)).isEmpty()) {
            if (error) // a failed request is often the first to see that the server has gone
                *error = reason;
            return picture;
        }
        if (!picture.isNull() || way == CaptureWay::X11Shm) {
            if (error && picture.isNull())
                *error = tr("the X11 shared-memory capture failed: %1").arg(sharedMemoryReason);
            return picture;
        }
    }
    QString toolkitReason;
    if (way == CaptureWay::Toolkit || (way == CaptureWay::Auto && !wayland)) {
        if (withoutDesktop(platform)) {
            // Auto asks the portal, which may still reach a desktop (a program on the minimal or
            // offscreen platform inside a Wayland session, say).
            toolkitReason = tr("there is no display: the platform \"%1\" has no screens to grab").arg(platform);
            if (way == CaptureWay::Toolkit) {
                if (error)
                    *error = toolkitReason;
                return QPixmap();
            }
        } else {
            picture = grabScreens(&toolkitReason);
            if (picture.isNull() && !(reason = displayProblem(platform)).isEmpty()) {
                if (error)
                    *error = reason;
                return picture;
            }
        }
        if (!picture.isNull() || way == CaptureWay::Toolkit) {
            if (error && picture.isNull())
                *error = toolkitReason;
            return picture;
        }
    }

    // The portal answers later, through the event loop: to a caller that waits for it.
    if (portalNeeded) {
        *portalNeeded = true;
        if (error)
            *error = toolkitReason;
        return QPixmap();
    }
    if (error)
        *error = toolkitReason.isEmpty()
                ? tr("only the desktop portal can take the picture here, and this capture does not wait for its answer")
                : tr("%1, and this capture does not wait for the desktop portal's answer").arg(toolkitReason);
    return QPixmap();
}

QString portalCaptureError(const QString &otherReason, const QString &portalReason)
{
    return otherReason.isEmpty() ? portalReason
                                 : tr("%1, and through the desktop portal: %2").arg(otherReason, portalReason);
}

// Where the grab would leave windows out: X11 through the shared memory with Composite; otherwise why
// not.
bool DesktopGrabber::canLeaveOut(QString *reason)
{
    QString why;
    CaptureWay way = CaptureWay::Auto;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        why = tr("the capture needs a GUI application");
    else if (!chosenWay(&way, &why))
        Q_ASSERT(!why.isEmpty()); // the bad setting named
    else if (way != CaptureWay::Auto && way != CaptureWay::X11Shm)
        why = tr("only the X11 shared-memory capture leaves windows out (VANDOFINDER_CAPTURE is \"%1\")")
                      .arg(qEnvironmentVariable("VANDOFINDER_CAPTURE").trimmed());
    else if (QGuiApplication::platformName() != QLatin1String("xcb"))
        why = tr("leaving windows out of a capture works on X11 only (the platform is \"%1\")")
                      .arg(QGuiApplication::platformName());
    else {
#ifdef VANDOFINDER_X11COMPOSITE
        state->beneath.prepare(&why);
#else
        why = tr("this build cannot leave windows out of a capture (no xcb-composite)");
#endif
    }
    if (reason)
        *reason = why;
    return why.isEmpty();
}

QPixmap DesktopGrabber::grabBeneath(const QList<WId> &ownWindows, QString *error, QString *shortfall)
{
    state->digest.reset();
    QString why;
    if (shortfall)
        shortfall->clear();
    if (!canLeaveOut(&why)) {
        const QPixmap picture = grab(error);
        if (shortfall && !picture.isNull())
            *shortfall = tr("the capture shows the program's own windows: %1").arg(why);
        return picture;
    }
#ifdef VANDOFINDER_X11COMPOSITE
    QList<quintptr> windows;
    for (const WId window : ownWindows)
        windows.append(quintptr(window));
    QString reason;
    const QString platform = QGuiApplication::platformName();
    const QString problem = displayProblem(platform);
    QImage picture;
    if (problem.isEmpty())
        picture = state->beneath.grab(state->sharedMemory, windows, &reason, shortfall, &state->digest);
    if (picture.isNull()) {
        const QString lost = problem.isEmpty() ? displayProblem(platform) : problem; // a failure may be the first sign
        if (error)
            *error = lost.isEmpty() ? tr("the X11 shared-memory capture failed: %1").arg(reason) : lost;
        return QPixmap();
    }
    return QPixmap::fromImage(std::move(picture));
#else
    Q_UNUSED(ownWindows);
    return QPixmap();
#endif
}
