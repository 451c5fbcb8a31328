#ifndef VANDOFINDER_WINDOWPROBE_H
#define VANDOFINDER_WINDOWPROBE_H

#include "desktopmarkers.h"
#include "form/finderform.h"
#include "vandofinder.h"

// Argument lists for building the window in normal and in debug mode.
inline char windowProgramName[] = "vandofinder";
inline char windowDebugFlag[] = "-d";
inline char *normalArgs[] = {windowProgramName, nullptr};
inline char *debugArgs[] = {windowProgramName, windowDebugFlag, nullptr};

// The tests' view of the window's fields.
struct VandoFinderProbe
{
    explicit VandoFinderProbe(VandoFinder &window) : window(window) {}

    FinderForm &ui() const { return *window.ui; }
    bool debugMode() const { return window.debugMode; }
    const ObjectSignature *signatures() const { return window.signatures.get(); }
    int signatureCount() const { return window.signatureCount; }
    int scanMargin() const { return window.scanMargin; }
    int found() const { return window.found; }
    int bufferWidth() const { return window.bufferWidth; }
    int bufferHeight() const { return window.bufferHeight; }
    const ChannelBuffer &channels() const { return window.channels; }
    QPixmap &screenPixmap() const { return window.screenPixmap; }
    QImage &screenImage() const { return window.screenImage; }
    DesktopMarkers &desktopMarkers() const { return *window.desktopMarkers; }
    bool &pictureIsCapture() const { return window.pictureIsCapture; }

    VandoFinder &window;
};

#endif
