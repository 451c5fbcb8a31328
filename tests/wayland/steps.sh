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

# The first request starts the portal and its back ends on the bus, which on a loaded machine can
# take longer than the scanner waits for an answer (20 s); then the request is made again, twice at
# the most, and each failure is shown.
captured=""
for attempt in 1 2 3; do
    if "$VANDOFINDER_SCAN" --capture -s capture.png -o capture.dat; then
        captured=yes
        break
    fi
    echo "the scanner's --capture, attempt $attempt, failed" >&2
done
[ -n "$captured" ] || fail "the scanner's --capture failed"
grim truth.png
"$E2E_PICTURE" compare capture.png truth.png || fail "the capture through the portal is not grim's picture"
"$E2E_PICTURE" compare capture.png "$DESKTOP_PICTURE" || fail "the capture is not the desktop picture"
echo "the scanner's --capture through the portal is grim's picture pixel for pixel"

"$WINDOW_TEST"

# The window running on the desktop (sway places it at 0 0), told to scan from inside the
# compositor, as a key bound in sway's configuration does: the portal takes the screen, and grim's
# picture shows a ring around every hit of results.dat and the desktop as it was elsewhere. The hot
# key it was given is not grabbed: it says once that the desktop binds keys.
window_area="0 0 240 120"
"$VANDOFINDER" --hotkey Ctrl+Alt+F >app.log 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
window_shown() { grim now.png && ! "$E2E_PICTURE" compare now.png "$DESKTOP_PICTURE" >/dev/null; }
for _ in $(seq 200); do window_shown && break; sleep 0.1; done
window_shown || fail "the window does not show on the desktop"
sleep 0.5 # its first frames
grim before.png
"$E2E_PICTURE" compare before.png "$DESKTOP_PICTURE" $window_area || fail "the window is not at 0 0"
rm -f results.dat
timeout 30 "$VANDOFINDER" --scan || fail "vandofinder --scan: exit $?"
for _ in $(seq 300); do [ -s results.dat ] && break; sleep 0.1; done
sleep 0.2
cmp results.dat "$DESKTOP_HITS" || fail "results.dat is not the desktop's hits"
rings_shown() { grim after.png && "$E2E_PICTURE" rings before.png after.png results.dat $window_area >rings.txt 2>&1; }
for _ in $(seq 200); do rings_shown && break; sleep 0.1; done
rings_shown || { cat rings.txt >&2; fail "no ring over the desktop around every hit in grim's picture"; }
echo "vandofinder --scan: the running window scanned through the portal; grim shows its rings:"
sed 's/^/    /' rings.txt
[ "$(grep -c "The desktop binds the keys here" app.log)" -eq 1 ] ||
    fail "the window does not say once that the desktop binds keys: $(cat app.log)"
echo "--hotkey on Wayland: $(grep "binds the keys" app.log)"
