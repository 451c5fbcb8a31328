#ifndef VANDOFINDER_GLOBALHOTKEYS_H
#define VANDOFINDER_GLOBALHOTKEYS_H

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <memory>

// Keys that reach the tool while another program has the focus: a grab of the key on the whole
// desktop. Only X11 has one for every program (x11hotkeys.cpp, through xcb); elsewhere create()
// gives none and the desktop's own keyboard settings bind `vandofinder --scan`.
class GlobalHotkeys : public QObject
{
    Q_OBJECT

public:
    // The way of the platform the application runs on; nullptr where there is none.
    static std::unique_ptr<GlobalHotkeys> create();

    // Grabs one key with its modifiers (the first key of the sequence; a sequence of more keys is
    // refused) under the id; pressed(id) then says when it is pressed, with or without the lock
    // keys (NumLock, CapsLock, ScrollLock) on. False, and *error says why, when the key is not on
    // the keyboard or another program holds it.
    virtual bool grab(int id, const QKeySequence &keys, QString *error) = 0;

signals:
    void pressed(int id);
};

#endif
