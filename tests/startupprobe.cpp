// Runs the program's start-up (the application object takes Qt's options out of the arguments,
// then the window is built from what is left) and prints the window's mode and state, one
// "key=value" pair a line, instead of entering the event loop. A bad signature file ends it as it
// ends the program: the message on standard error, exit code 1, no window shown.

#include "windowprobe.h"

#include <QApplication>
#include <QByteArrayList>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    VandoFinder window(argc, argv);
    if (!window.start()) {
        int shown = 0;
        for (const QWidget *widget : QApplication::topLevelWidgets())
            shown += widget->isVisible() ? 1 : 0;
        QTextStream(stdout) << "shown=" << shown << '\n';
        return 1;
    }
    VandoFinderProbe probe(window);
    const FinderForm &ui = probe.ui();
    QTextStream out(stdout);
    out << "debug=" << probe.debugMode() << '\n'
        << "notelabel=" << ui.notelabel->isVisible() << '\n'
        << "debugsaveButton=" << ui.debugsaveButton->isVisible() << '\n'
        << "debugloadButton=" << ui.debugloadButton->isVisible() << '\n'
        << "fixlabel2=" << ui.fixlabel2->isVisible() << '\n'
        << "timelabel=" << ui.timelabel->isVisible() << '\n'
        << "findButton=" << ui.findButton->isVisible() << '\n'
        << "screenlabel=" << ui.screenlabel->isVisible() << '\n'
        << "size=" << window.width() << 'x' << window.height() << '\n'
        << "title=" << window.windowTitle() << '\n'
        << "scanMargin=" << probe.scanMargin() << '\n';
    QByteArrayList names;
    for (int k = 0; k < probe.signatureCount(); ++k)
        names.append(probe.signatures()[k].name);
    out << "signatures=" << QString::fromUtf8(names.join('|')) << '\n';
    return 0;
}
