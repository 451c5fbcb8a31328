#ifndef VANDOFINDER_DISPLAYPROBE_H
#define VANDOFINDER_DISPLAYPROBE_H

// Whether the display that the toolkit would open for a program started with these arguments
// answers, asked before any QGuiApplication exists: where it cannot connect, the toolkit ends the
// program with an abort. The platform is the one asked for ("-platform NAME", else
// QT_QPA_PLATFORM, a list tried in its order), else the toolkit's own choice (X11, or Wayland in a
// Wayland session); an X display answers where a connection to it opens (a build without xcb
// leaves that to the toolkit), a Wayland display where its socket takes a connection. Any other
// platform (offscreen, minimal, ...) counts as answering.
bool displayAnswers(int argc, char **argv);

#endif
