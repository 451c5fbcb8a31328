// testportal: a stand-in for the desktop portal's screenshot service on a private session bus, for
// the capture tests. It owns org.freedesktop.portal.Desktop, serves
// org.freedesktop.portal.Screenshot.Screenshot at /org/freedesktop/portal/desktop and answers each
// request through its Request object's Response signal, as the real portal does.
//
//   testportal success SOURCE TARGET [DELAY_MS]   copies SOURCE to TARGET, answers 0 with its uri
//   testportal deny                               answers 1 (cancelled or not allowed)
//   testportal fail                               answers 2 (other failure)
//   testportal silent                             never answers
//
// A request without a handle_token, or one that asks for the interactive dialog, is answered 2.
// Prints "ready" once it owns the name, and "request <token>" for every request.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>

namespace {

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

} // namespace

class ScreenshotPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    QString mode;
    QString source;
    QString target;
    int delayMs = 0;

public slots:
    QDBusObjectPath Screenshot(const QString &parentWindow, const QVariantMap &options,
                               const QDBusMessage &message)
    {
        Q_UNUSED(parentWindow);
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        say(QStringLiteral("request %1").arg(token));
        QString sender = message.service();
        sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                     .arg(sender, token.isEmpty() ? QStringLiteral("t") : token);
        const bool valid = !token.isEmpty()
                && options.value(QStringLiteral("interactive"), true).toBool() == false;
        // Without a delay the answer goes out even before the reply to this call, which only a
        // caller that listened before calling receives.
        const bool answers = mode != QLatin1String("silent") || !valid;
        if (answers && delayMs == 0)
            respond(path, valid);
        else if (answers)
            QTimer::singleShot(delayMs, this, [this, path, valid] { respond(path, valid); });
        return QDBusObjectPath(path);
    }

private:
    void respond(const QString &path, bool valid)
    {
        uint code = 2;
        QVariantMap results;
        if (!valid) {
            code = 2;
        } else if (mode == QLatin1String("success")) {
            QFile::remove(target);
            if (QFile::copy(source, target)) {
                code = 0;
                results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(target).toString());
            }
        } else if (mode == QLatin1String("deny")) {
            code = 1;
        }
        QDBusMessage signal = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << results;
        QDBusConnection::sessionBus().send(signal);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    ScreenshotPortal portal;
    portal.mode = arguments.value(1);
    const QStringList modes = {QStringLiteral("success"), QStringLiteral("deny"),
                               QStringLiteral("fail"), QStringLiteral("silent")};
    if (!modes.contains(portal.mode) || (portal.mode == QLatin1String("success") && arguments.size() < 4)) {
        std::fprintf(stderr, "usage: testportal success SOURCE TARGET [DELAY_MS] | deny | fail | silent\n");
        return 2;
    }
    portal.source = arguments.value(2);
    portal.target = arguments.value(3);
    portal.delayMs = arguments.value(4).toInt();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "testportal: no session bus\n");
        return 1;
    }
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "testportal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say(QStringLiteral("ready"));
    return application.exec();
}

#include "testportal.moc"
