#ifndef VANDOFINDER_WINDOWPROBE_H
#define VANDOFINDER_WINDOWPROBE_H

#include "form/finderform.h"
#include "scansession.h"
#include "vandofinder.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

// Argument lists for building the window in normal and in debug mode.
inline char windowProgramName[] = "vandofinder";
inline char windowDebugFlag[] = "-d";
inline char *normalArgs[] = {windowProgramName, nullptr};
inline char *debugArgs[] = {windowProgramName, windowDebugFlag, nullptr};

// The markers over the desktop, as the tests see them: the top-level windows named "desktopmarkers".
struct MarkerView
{
    QList<QWidget *> windows() const
    {
        QList<QWidget *> shown;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("desktopmarkers") && widget->isVisible())
                shown.append(widget);
        }
        return shown;
    }
    bool isShown() const { return !windows().isEmpty(); }
};

// Waits until every marker window is exposed and its first paint has gone to the server.
inline void waitShown(const MarkerView &markers)
{
    auto exposed = [&markers] {
        for (QWidget *window : markers.windows()) {
            if (!window->windowHandle() || !window->windowHandle()->isExposed())
                return false;
        }
        return true;
    };
    while (!exposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(); // the paint
    QGuiApplication::sync();
}

// Waits until what a click on the widget started in its window is over.
inline bool settle(QWidget *widget)
{
    const auto *window = qobject_cast<VandoFinder *>(widget->window());
    return !window || QTest::qWaitFor([window] { return !window->isWorking(); }, 60000);
}

// A click as the user gives it, and the wait for what it started.
inline void clickAndSettle(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
    settle(widget);
}

// A click, and the event loop run until what it started has announced its end (for benchmarks,
// where a test's polling would add its own delay).
inline void clickThrough(QAbstractButton *button)
{
    auto *window = qobject_cast<VandoFinder *>(button->window());
    button->click();
    if (!window || !window->isWorking())
        return;
    QEventLoop loop;
    for (auto signal : {&VandoFinder::captured, &VandoFinder::loaded, &VandoFinder::scanned, &VandoFinder::learned})
        QObject::connect(window, signal, &loop, &QEventLoop::quit);
    loop.exec();
}

// The tests' view of the window: its widgets by their object names, and its scan session (a child
// of the window) through the session's own interface.
struct VandoFinderProbe
{
    explicit VandoFinderProbe(VandoFinder &window) : window(window)
    {
        form.centralWidget = window.centralWidget();
        form.takeButton = child<QPushButton>("takeButton");
        form.findButton = child<QPushButton>("findButton");
        form.screenlabel = child<QLabel>("screenlabel");
        form.resizeButton = child<QPushButton>("resizeButton");
        form.debugsaveButton = child<QPushButton>("debugsaveButton");
        form.debugloadButton = child<QPushButton>("debugloadButton");
        form.fixlabel = child<QLabel>("fixlabel");
        form.countlabel = child<QLabel>("countlabel");
        form.notelabel = child<QLabel>("notelabel");
        form.ontopcheckbox = child<QCheckBox>("ontopcheckbox");
        form.onscreencheckbox = child<QCheckBox>("onscreencheckbox");
        form.watchcheckbox = child<QCheckBox>("watchcheckbox");
        form.fixlabel2 = child<QLabel>("fixlabel2");
        form.timelabel = child<QLabel>("timelabel");
        form.menuBar = child<QMenuBar>("menuBar");
        form.statusBar = child<QStatusBar>("statusBar");
    }

    template<typename Widget>
    Widget *child(const char *name) const
    {
        return window.findChild<Widget *>(QLatin1String(name));
    }

    FinderForm ui() const { return form; } // the pointers, copied: a probe may be a temporary
    ScanSession &session() const { return *window.findChild<ScanSession *>(); }
    bool busy() const { return window.isWorking(); }
    // Waits until a capture, scan or learning that a click started is over.
    bool waitIdle(int timeoutMs = 60000) const
    {
        return QTest::qWaitFor([this] { return !busy(); }, timeoutMs);
    }

    bool debugMode() const { return !form.debugloadButton->isHidden(); }
    const SignatureStore &signatureSet() const { return session().signatureSet(); }
    const ObjectSignature *signatures() const { return signatureSet().signatures(); }
    int signatureCount() const { return signatureSet().size(); }
    int scanMargin() const { return signatureSet().scanMargin(); }
    int found() const { return int(session().lastFind().hitCount); }
    int bufferWidth() const { return session().bufferWidth(); }
    int bufferHeight() const { return session().bufferHeight(); }
    const ChannelBuffer &channels() const { return session().channels(); }
    QPixmap screenPixmap() const { return QPixmap::fromImage(session().markedPicture()); }
    const QImage &screenImage() const { return session().screenImage(); }
    bool pictureIsCapture() const { return session().pictureIsCapture(); }
    // A picture of the test's own in place of a capture (isCapture) or of a loaded picture.
    void setPicture(const QImage &picture, bool isCapture = false) const { session().setPicture(picture, isCapture); }
    MarkerView desktopMarkers() const { return MarkerView(); }
    // Paints on the marked picture, as marks that no scan of the picture would draw.
    template<typename Paint>
    void paintMarked(Paint paint) const
    {
        QImage marked = session().markedPicture();
        {
            QPainter painter(&marked);
            paint(painter);
        }
        session().setMarkedPicture(marked);
    }

    VandoFinder &window;
    FinderForm form;
};

#endif
