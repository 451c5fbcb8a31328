/*
 * Carries actions over a local socket, one line for each action. The listening side accepts
 * clients in take(), answers every full line and emits it as actionRequested; the sending side
 * connects, writes one line and waits for a line back. Both build the socket's name from the same
 * environment variables, so they meet only if these agree.
 */
#include "localremote.h"

#include "translate.h"

#include <QLocalSocket>

namespace {

QString socketName()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return RemoteControl::name() + QLatin1Char('-') + user;
}

} // namespace

LocalRemote::LocalRemote()
{
    connect(&server, &QLocalServer::newConnection, this, &LocalRemote::take);
}

bool LocalRemote::listen(QString *error)
{
    // Takes effect only when set before listen().
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(socketName()))
        return true;
    // A socket left by an instance that ended without closing it is taken over; one that answers is not.
    QLocalSocket probe;
    // The probe sends no line, so an instance that answers it emits no action.
    probe.connectToServer(socketName());
    if (probe.waitForConnected(1000)) {
        *error = ::tr("%1 runs already").arg(name());
        return false;
    }
    QLocalServer::removeServer(socketName());
    if (server.listen(socketName()))
        return true;
    *error = server.errorString();
    return false;
}

void LocalRemote::take()
{
    while (QLocalSocket *client = server.nextPendingConnection()) {
        // Each client socket deletes itself once its peer has gone.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // One readyRead may bring several lines or part of one; a partial line stays buffered
            // until its end arrives.
            while (client->canReadLine()) {
                const QString action = QString::fromUtf8(client->readLine()).trimmed();
                // Queued before the action is emitted, so the answer means received, not carried
                // out.
                client->write("ok\n");
                emit actionRequested(action);
            }
        });
    }
}

RemoteControl::SendOutcome LocalRemote::send(const QString &action, QString *error)
{
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(1000))
        return NoInstance;
    socket.write(action.toUtf8() + '\n');
    // Any full line counts as the answer; its text is not compared.
    if (!socket.waitForBytesWritten(5000) || !socket.waitForReadyRead(10000) || !socket.canReadLine()) {
        *error = ::tr("%1 did not answer: %2").arg(name(), socket.errorString());
        return Failed;
    }
    return Delivered;
}

std::unique_ptr<RemoteControl> RemoteControl::create()
{
    return std::make_unique<LocalRemote>();
}
