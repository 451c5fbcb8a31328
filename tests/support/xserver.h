#ifndef VANDOFINDER_TESTS_XSERVER_H
#define VANDOFINDER_TESTS_XSERVER_H

// A private X server (Xvfb) for one test: started with the given screen ("1920x1080x24", say) on a
// display number it picks itself, stopped (or killed on purpose, as a lost display) by the test.

#include <QProcess>
#include <QString>
#include <QStringList>

class PrivateXServer
{
public:
    explicit PrivateXServer(const QString &screen)
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        if (!server.waitForStarted(10000))
            return;
        QByteArray number;
        while (!number.contains('\n') && server.state() == QProcess::Running && server.waitForReadyRead(10000))
            number += server.readAllStandardOutput();
        if (number.contains('\n'))
            name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~PrivateXServer() { stop(); }

    // ":N", or empty where the server did not start.
    QString display() const { return name; }

    void stop()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.kill();
        server.waitForFinished(10000);
    }

private:
    QProcess server;
    QString name;
};

#endif
