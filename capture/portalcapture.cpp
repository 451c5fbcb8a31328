#include "portalcapture.h"

#include "translate.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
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

// A handle token no other request of this process uses; only letters, digits and '_' are allowed.
QString uniqueToken()
{
    static QAtomicInteger<quint32> counter;
    return QStringLiteral("vandofinder_%1_%2")
            .arg(++counter)
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// The object path of the request the portal creates for this token (sender ":1.42" -> "1_42").
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService();
    sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString callErrorText(const QDBusError &error)
{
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
    return QString::number(ms / 1000.0, 'g', 4);
}

// A capture through the portal is waiting in its local event loop.
bool portalBusy = false;

} // namespace

// Receives the Response signal of one request and ends the wait.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    explicit PortalRequest(QEventLoop &loop) : loop(loop) {}

    bool answered = false;
    uint code = Failed;
    QVariantMap results;

public slots:
    void response(uint responseCode, const QVariantMap &responseResults)
    {
        if (answered)
            return;
        answered = true;
        code = responseCode;
        results = responseResults;
        loop.quit();
    }

private:
    QEventLoop &loop;
};

int portalTimeoutMs()
{
    bool valid = false;
    const int ms = qEnvironmentVariableIntValue("VANDOFINDER_PORTAL_TIMEOUT_MS", &valid);
    return valid && ms > 0 ? ms : defaultPortalTimeoutMs;
}

QImage grabThroughPortal(QString *error, int timeoutMs)
{
    const auto failure = [&](const QString &text) {
        if (error)
            *error = text;
        return QImage();
    };
    if (portalBusy)
        return failure(tr("a capture is already waiting for the desktop portal"));
    if (timeoutMs < 0)
        timeoutMs = portalTimeoutMs();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return failure(tr("there is no D-Bus session bus to reach the desktop portal (%1)")
                               .arg(bus.lastError().message()));

    const QString token = uniqueToken();
    QString path = requestPath(bus, token);
    const QString service = QLatin1String(portalService);
    const QString request = QLatin1String(requestInterface);
    const QString response = QStringLiteral("Response");
    const char *slot = SLOT(response(uint, QVariantMap));

    QEventLoop loop;
    PortalRequest answer(loop);
    // Subscribed before the call, so that an answer cannot come before anyone listens.
    if (!bus.connect(service, path, request, response, &answer, slot))
        return failure(tr("could not listen for the desktop portal's answer (%1)")
                               .arg(bus.lastError().message()));

    QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(portalPath),
                                                       QLatin1String(screenshotInterface),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                     {QStringLiteral("interactive"), false}};

    QString callError;
    bool timedOut = false;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (reply.isError()) {
            callError = callErrorText(reply.error());
            loop.quit();
            return;
        }
        // Portals older than version 0.9 choose the request's path themselves.
        const QString handle = reply.value().path();
        if (!answer.answered && handle != path) {
            bus.disconnect(service, path, request, response, &answer, slot);
            path = handle;
            bus.connect(service, path, request, response, &answer, slot);
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs);

    portalBusy = true;
    if (!answer.answered && callError.isEmpty())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    portalBusy = false;
    timer.stop();
    bus.disconnect(service, path, request, response, &answer, slot);

    if (!answer.answered) {
        if (!callError.isEmpty())
            return failure(callError);
        if (timedOut)
            return failure(tr("the desktop portal did not answer in time (waited %1 s)")
                                   .arg(secondsText(timeoutMs)));
        return failure(tr("the wait for the desktop portal was interrupted"));
    }
    if (answer.code == Cancelled)
        return failure(tr("the screenshot was cancelled or not allowed"));
    if (answer.code != Success)
        return failure(tr("the desktop portal could not take the screenshot (response %1)")
                               .arg(answer.code));

    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        return failure(tr("the desktop portal gave no picture file (uri \"%1\")")
                               .arg(uri.toString()));
    const QString fileName = uri.toLocalFile();
    QImage picture;
    const bool loaded = picture.load(fileName);
    QFile::remove(fileName);
    if (!loaded || picture.isNull())
        return failure(tr("the desktop portal's picture %1 could not be read").arg(fileName));
    picture.setDevicePixelRatio(1);
    return picture;
}

#include "portalcapture.moc"
