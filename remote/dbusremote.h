#ifndef VANDOFINDER_DBUSREMOTE_H
#define VANDOFINDER_DBUSREMOTE_H

#include "remotecontrol.h"

// The session bus: the listening instance owns RemoteControl::name() and serves
// org.freedesktop.Application at the path that name gives (/org/vandofinder/VandoFinder).
class DBusRemote : public RemoteControl
{
    Q_OBJECT

public:
    DBusRemote();
    ~DBusRemote() override;
    bool listen(QString *error) override;
    SendOutcome send(const QString &action, QString *error) override;

private:
    bool registered = false;
};

#endif
