#!/bin/bash
# The tool on a real Wayland desktop (see session.sh): first the headless scanner's --capture
# through the desktop portal must be grim's picture of the desktop pixel for pixel; then the window
# test (tst_waylandmarkers) takes the screen through the portal and shows its markers over it;
# last the running window is told to scan by `vandofinder --scan` from inside the desktop.
#
# Set by CTest: VANDOFINDER_SCAN, E2E_PICTURE, WINDOW_TEST, WAYLAND_OUT (a directory of the build tree).
set -eu
: "${VANDOFINDER:?}" "${VANDOFINDER_SCAN:?}" "${E2E_PICTURE:?}" "${WINDOW_TEST:?}" "${WAYLAND_OUT:?}"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$WAYLAND_OUT"
"$E2E_PICTURE" fixture markers "$WAYLAND_OUT/desktop.png" >"$WAYLAND_OUT/desktop-hits.txt"
cp "$WAYLAND_OUT/desktop-hits.txt" "$WAYLAND_OUT/session-hits.txt"
exec "$here/session.sh" "$WAYLAND_OUT/session" "$WAYLAND_OUT/desktop.png" \
    env VANDOFINDER="$VANDOFINDER" VANDOFINDER_SCAN="$VANDOFINDER_SCAN" E2E_PICTURE="$E2E_PICTURE" WINDOW_TEST="$WINDOW_TEST" \
    DESKTOP_PICTURE=desktop.png DESKTOP_HITS="$WAYLAND_OUT/session-hits.txt" VANDOFINDER_PORTAL_TIMEOUT_MS=20000 bash "$here/steps.sh"
