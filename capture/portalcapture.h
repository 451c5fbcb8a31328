#ifndef VANDOFINDER_PORTALCAPTURE_H
#define VANDOFINDER_PORTALCAPTURE_H

#include <QImage>
#include <QString>

// How long a capture through the desktop portal waits for its answer by default: the first request
// may ask the user for permission.
constexpr int defaultPortalTimeoutMs = 60000;

// The wait that grabThroughPortal uses when given none: VANDOFINDER_PORTAL_TIMEOUT_MS where it is a
// positive whole number of milliseconds (meant for tests), otherwise the default.
int portalTimeoutMs();

// Asks the desktop portal (org.freedesktop.portal.Screenshot on the session bus) for a picture of the
// whole desktop, without a dialog, and waits for its answer for at most timeoutMs milliseconds (a
// negative value: portalTimeoutMs()). The wait runs a local event loop that handles everything but
// user input, so windows repaint meanwhile. The portal's file is read and then removed.
// Returns the picture with a device pixel ratio of 1, or an empty picture and the reason in *error
// (no session bus, no portal, denied or cancelled, failed, no answer in time, unreadable file).
// Needs a QGuiApplication or at least a QCoreApplication.
QImage grabThroughPortal(QString *error = nullptr, int timeoutMs = -1);

#endif
