#ifndef VANDOFINDER_DISPLAYPROBE_H
#define VANDOFINDER_DISPLAYPROBE_H

struct xcb_connection_t;

// Whether the display that the toolkit would open for a program started with these arguments
// answers, asked before any QGuiApplication exists: where it cannot connect, the toolkit ends the
// program with an abort. The platform is the one asked for ("-platform NAME", else
// QT_QPA_PLATFORM, a list tried in its order), else the toolkit's own choice (X11, or Wayland in a
// Wayland session); an X display answers where a connection to it opens (a build without xcb
// leaves that to the toolkit), a Wayland display where its socket takes a connection. Any other
// platform (offscreen, minimal, ...) counts as answering.
//
// An X connection that answered stays open until release() (or the probe's end): an X server
// with no other client resets when its last client leaves, and the toolkit's own connection,
// opened right after the probe's, would meet the reset and fail.
class DisplayProbe
{
public:
    DisplayProbe(int argc, char **argv);
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe &) = delete;
    DisplayProbe &operator=(const DisplayProbe &) = delete;

    bool answers() const { return answered; }
    // Once the toolkit has its own connection.
    void release();

private:
    bool answered = false;
    xcb_connection_t *x11 = nullptr;
};

#endif
