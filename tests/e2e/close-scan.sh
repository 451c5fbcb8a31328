#!/bin/bash
# Closing the window while Find Objects works on an 8192 x 8192 picture on which an object matches
# at half of all positions (33 million hits), loaded with Load Screen: the scan stops, the process
# ends within 2 s of the close with exit code 0, and results.dat is the old file or the whole new
# one. CLOSE_WAY says how the window is closed: "wmctrl" (the window manager is asked to close it,
# and sends WM_DELETE_WINDOW) or "key" (Alt+F4, openbox's own close).
set -eu
. "$(dirname "$0")/lib.sh"
way=${CLOSE_WAY:-wmctrl}

start_x
"$E2E_PICTURE" fixture flood "$WORK/screen.png" 8192 8192
printf 'Possible Kessel found at 1 2\n' >"$WORK/results.dat"
cp "$WORK/results.dat" "$WORK/old.dat"
start_app_under_wm -d

log "clicking Take Screen, then Load Screen"; click_take
wait_size 660 560
click_load
# Loading and converting 256 MB of pixels takes a while; Find Objects is shown all along.
loaded() { screenshot "$WORK/now.png" && [ "$("$E2E_PICTURE" pixel "$WORK/now.png" $(form_point 200 200))" != "0 0 0" ]; }
wait_until "the loaded picture in the window" loaded
log "clicking Find Objects"; click_find
sleep 1 # the scan is under way
kill -0 "$APP_PID" || fail "the tool ended before the close"

log "closing the window ($way)"
CLOSING=yes
closed_at=$EPOCHREALTIME
case $way in
    wmctrl) wmctrl -i -c "$WIN" ;;
    key) xdotool windowactivate --sync "$WIN" key --clearmodifiers alt+F4 ;;
esac
wait_until "the tool to end" app_ended
ended=$(awk "BEGIN { printf \"%.2f\", $EPOCHREALTIME - $closed_at }")
status=0
wait "$APP_PID" || status=$?
APP_PID=""
log "the tool ended $ended s after the close, exit code $status"
[ "$status" -eq 0 ] || fail "exit code $status after the close"
awk "BEGIN { exit !($ended <= 2.0) }" || fail "the tool took $ended s to end after the close"
if ! cmp -s "$WORK/results.dat" "$WORK/old.dat"; then
    lines=$(wc -l <"$WORK/results.dat")
    [ "$lines" -eq 33505298 ] || fail "results.dat is neither the old file nor the whole new one ($lines lines)"
fi
leftover=$(find "$WORK" -maxdepth 1 -name 'results.dat?*' | head -n 1)
[ -z "$leftover" ] || fail "a temporary file was left behind: $leftover"
log "results.dat is whole; nothing left behind"
