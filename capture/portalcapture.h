#ifndef VANDOFINDER_PORTALCAPTURE_H
#define VANDOFINDER_PORTALCAPTURE_H

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QDBusPendingCallWatcher;

// How long a capture through the desktop portal waits for its answer by default: the first request
// may ask the user for permission.
constexpr int defaultPortalTimeoutMs = 60000;

// The wait that PortalScreenshot uses when given none: VANDOFINDER_PORTAL_TIMEOUT_MS where it is a
// positive whole number of milliseconds (meant for tests), otherwise the default.
int portalTimeoutMs();

// A picture of the whole desktop from the desktop portal (org.freedesktop.portal.Screenshot on the
// session bus), without a dialog. start() sends the request and returns at once; the answer comes
// through the event loop of the object's thread, and finished() says that it is in: picture() with
// a device pixel ratio of 1, or an empty picture and errorString() (no session bus, no portal,
// denied or cancelled, failed, no answer in time, unreadable file). The portal's file is read and
// then removed. One request at a time: start() while one is waited for fails at once and asks the
// portal nothing.
class PortalScreenshot : public QObject
{
    Q_OBJECT

public:
    explicit PortalScreenshot(QObject *parent = nullptr);
    ~PortalScreenshot() override;

    // Asks the portal, waiting at most timeoutMs milliseconds (negative: portalTimeoutMs()). False
    // and the reason in *error where the request could not be sent (finished() then does not come).
    bool start(QString *error = nullptr, int timeoutMs = -1);
    bool isWaiting() const { return waiting; }

    // The last request's answer.
    const QImage &picture() const { return shot; }
    const QString &errorString() const { return error; }

signals:
    void finished();

private slots:
    void response(uint code, const QVariantMap &results);

private:
    void callAnswered();
    void timedOut();
    void finish(const QImage &picture, const QString &reason);
    void stopListening();

    bool waiting = false;
    quint32 requests = 0; // of this object, in its handle tokens
    QString path;         // of the Request object that answers
    std::unique_ptr<QDBusPendingCallWatcher> call;
    QTimer timer;
    int waitMs = 0;
    QImage shot;
    QString error;
};

#endif
