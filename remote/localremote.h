#ifndef VANDOFINDER_LOCALREMOTE_H
#define VANDOFINDER_LOCALREMOTE_H

#include "remotecontrol.h"

#include <QLocalServer>

// A local socket (a named pipe on Windows) named after RemoteControl::name() and the user: an
// action is one line, answered with "ok".
class LocalRemote : public RemoteControl
{
    Q_OBJECT

public:
    LocalRemote();
    bool listen(QString *error) override;
    SendOutcome send(const QString &action, QString *error) override;

private:
    void take();

    QLocalServer server;
};

#endif
