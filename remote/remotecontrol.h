#ifndef VANDOFINDER_REMOTECONTROL_H
#define VANDOFINDER_REMOTECONTROL_H

#include <QObject>
#include <QString>

#include <memory>

// Actions asked of the running tool by another process ("scan", "hide-markers"): the running
// window listens, `vandofinder --scan` sends. On Linux the session bus carries them, under the
// desktop entry's id as well-known name with the org.freedesktop.Application interface, so that
// docks and launchers reach the same actions (dbusremote.cpp); elsewhere a local socket
// (localremote.cpp).
class RemoteControl : public QObject
{
    Q_OBJECT

public:
    enum SendOutcome {
        Delivered,  // the running instance took the action
        NoInstance, // none runs on this desktop
        Failed,     // it could not be delivered; the error says why
    };

    // The name of the running instance: the desktop entry's id.
    static QString name() { return QStringLiteral("org.vandofinder.VandoFinder"); }

    // The way of this platform.
    static std::unique_ptr<RemoteControl> create();

    // Starts listening as the instance of this desktop; false (and *error says why) where another
    // instance listens already or the channel cannot be opened.
    virtual bool listen(QString *error) = 0;
    // Hands the action to the instance that listens, waiting for its answer.
    virtual SendOutcome send(const QString &action, QString *error) = 0;

signals:
    void actionRequested(const QString &action);
};

#endif
