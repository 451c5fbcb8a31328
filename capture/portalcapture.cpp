/*
 * Asks the desktop portal for a screenshot over the session bus and turns whatever comes back into
 * one finished() signal. start() subscribes to the request's Response signal, sends the call and
 * arms a timer. The call's own reply brings only an error or the request's path; the picture's
 * address comes later, in Response. An error reply, the timeout and the response all end in
 * finish(), which clears the waiting flag so that anything arriving afterwards is ignored.
 */
#include "portalcapture.h"

#include "translate.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace {

const char portalService[] = "org.freedesktop.portal.Desktop";
const char portalPath[] = "/org/freedesktop/portal/desktop";
const char screenshotInterface[] = "org.freedesktop.portal.Screenshot";
const char requestInterface[] = "org.freedesktop.portal.Request";

// The portal's response codes.
enum PortalResponse : uint { Success = 0, Cancelled = 1, Failed = 2 };

// The object path of the request the portal creates for this token (sender ":1.42" -> "1_42").
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // The result has to equal the path the portal builds from the same sender and token, or the
    // early subscription hears nothing; callAnswered() then moves it to the path the portal
    // returned.
    QString sender = bus.baseService();
    sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString callErrorText(const QDBusError &error)
{
    // Sorts bus errors by what the user can conclude: nobody answered, the portal has no
    // screenshot interface, or it refused, where the error's name is shown as well.
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return tr("no desktop portal answers on the session bus (%1: %2)")
                .arg(QLatin1String(portalService), error.message());
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
        return tr("the desktop portal offers no screenshots (%1)").arg(error.message());
    default:
        return tr("the desktop portal refused the request (%1: %2)")
                .arg(error.name(), error.message());
    }
}

QString secondsText(int ms)
{
    // At most four significant digits, without trailing zeros: 60000 gives "60", 1500 gives "1.5".
    return QString::number(ms / 1000.0, 'g', 4);
}

} // namespace

int portalTimeoutMs()
{
    bool valid = false;
    // valid is false for an unset variable as well as for text that is no number, so those, zero
    // and negative values all give the default.
    const int ms = qEnvironmentVariableIntValue("VANDOFINDER_PORTAL_TIMEOUT_MS", &valid);
    return valid && ms > 0 ? ms : defaultPortalTimeoutMs;
}

PortalScreenshot::PortalScreenshot(QObject *parent) : QObject(parent)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &PortalScreenshot::timedOut);
}

PortalScreenshot::~PortalScreenshot()
{
    stopListening();
}

bool PortalScreenshot::start(QString *reason, int timeoutMs)
{
    const auto refused = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    // Checked before any member changes, so the request under way keeps its path, call and timer.
    if (waiting)
        return refused(::tr("a capture is already waiting for the desktop portal"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return refused(::tr("there is no D-Bus session bus to reach the desktop portal (%1)")
                               .arg(bus.lastError().message()));
    waitMs = timeoutMs < 0 ? portalTimeoutMs() : timeoutMs;
    // A handle token that no other request of this process uses (only letters, digits and '_').
    const QString token = QStringLiteral("vandofinder_%1_%2")
                                  .arg(++requests)
                                  .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    path = requestPath(bus, token);
    // Subscribed before the call, so that an answer cannot come before anyone listens.
    if (!bus.connect(QLatin1String(portalService), path, QLatin1String(requestInterface), QStringLiteral("Response"),
                     this, SLOT(response(uint, QVariantMap)))) {
        // Nothing was subscribed, so stopListening() must find no path to disconnect.
        path.clear();
        return refused(::tr("could not listen for the desktop portal's answer (%1)").arg(bus.lastError().message()));
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(portalService), QLatin1String(portalPath),
                                                          QLatin1String(screenshotInterface),
                                                          QStringLiteral("Screenshot"));
    message << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    // This limit covers only the reply to the method call; the timer below covers the whole wait,
    // including the time the user takes to answer a permission question.
    call = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, waitMs));
    connect(call.get(), &QDBusPendingCallWatcher::finished, this, &PortalScreenshot::callAnswered);
    // The previous answer is dropped only once the new request is out; a start() that was refused
    // leaves picture() and errorString() as they were.
    waiting = true;
    shot = QImage();
    error.clear();
    timer.start(waitMs);
    return true;
}

void PortalScreenshot::callAnswered()
{
    if (!waiting || !call)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        finish(QImage(), callErrorText(reply.error()));
        return;
    }
    // Portals older than version 0.9 choose the request's path themselves.
    const QString handle = reply.value().path();
    // stopListening() needs the old path to end the first subscription and then clears it, so the
    // new path may be stored only afterwards.
    if (handle != path) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        stopListening();
        path = handle;
        bus.connect(QLatin1String(portalService), path, QLatin1String(requestInterface), QStringLiteral("Response"),
                    this, SLOT(response(uint, QVariantMap)));
    }
}

void PortalScreenshot::timedOut()
{
    if (waiting)
        finish(QImage(), ::tr("the desktop portal did not answer in time (waited %1 s)").arg(secondsText(waitMs)));
}

void PortalScreenshot::response(uint code, const QVariantMap &results)
{
    if (!waiting)
        return;
    if (code == Cancelled) {
        finish(QImage(), ::tr("the screenshot was cancelled or not allowed"));
        return;
    }
    // Takes in Failed and any code the enum does not list.
    if (code != Success) {
        finish(QImage(), ::tr("the desktop portal could not take the screenshot (response %1)").arg(code));
        return;
    }
    // A result without "uri" gives an empty address, which is no local file and so ends in the
    // error below.
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        finish(QImage(), ::tr("the desktop portal gave no picture file (uri \"%1\")").arg(uri.toString()));
        return;
    }
    const QString fileName = uri.toLocalFile();
    QImage picture;
    const bool loaded = picture.load(fileName);
    // Removed whether or not it could be read, so that no screenshot stays behind on disk; the
    // pixels are already in memory by now.
    QFile::remove(fileName);
    if (!loaded || picture.isNull()) {
        finish(QImage(), ::tr("the desktop portal's picture %1 could not be read").arg(fileName));
        return;
    }
    picture.setDevicePixelRatio(1);
    finish(picture, QString());
}

void PortalScreenshot::finish(const QImage &picture, const QString &reason)
{
    // The order matters: the state is settled and the answer stored before finished() is emitted,
    // so a slot may read the picture or call start() again at once. Nothing may be touched after
    // the signal, as it could belong to that new request.
    waiting = false;
    timer.stop();
    stopListening();
    if (call)
        call.release()->deleteLater(); // finish() may run in its finished()
    shot = picture;
    error = reason;
    emit finished();
}

void PortalScreenshot::stopListening()
{
    // An empty path means no subscription, which lets the destructor call this after finish()
    // already has. The arguments below must match those of the connect, or the subscription stays.
    if (path.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(QLatin1String(portalService), path, QLatin1String(requestInterface),
                                             QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    path.clear();
}
