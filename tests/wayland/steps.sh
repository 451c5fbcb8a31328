#!/bin/bash
# The steps of wayland.sh, inside the desktop, in the session's directory.
set -eu
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
shows_desktop() { grim shown.png && "$E2E_PICTURE" compare shown.png "$DESKTOP_PICTURE"; }
for _ in $(seq 200); do shows_desktop >/dev/null 2>&1 && break; sleep 0.1; done
shows_desktop || fail "the compositor does not show the desktop picture"

"$VANDOFINDER_SCAN" --capture -s capture.png -o capture.dat || fail "the scanner's --capture failed"
grim truth.png
"$E2E_PICTURE" compare capture.png truth.png || fail "the capture through the portal is not grim's picture"
"$E2E_PICTURE" compare capture.png "$DESKTOP_PICTURE" || fail "the capture is not the desktop picture"
echo "the scanner's --capture through the portal is grim's picture pixel for pixel"

"$WINDOW_TEST"
