#!/bin/bash
# The window destroyed from outside (xdotool windowclose, as a window manager's kill does) while a
# scan runs: the program ends as after a close, with exit code 0, instead of running on without a
# window. The scan is of a flood (a signature that every pixel passes), so that it lasts.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
"$E2E_PICTURE" fixture desktop "$WORK/desktop.png" >/dev/null
set_desktop "$WORK/desktop.png"
cat >"$WORK/everything.json" <<'JSON'
{ "version": 1, "scanMargin": 0, "signatures": [
  { "name": "Everything", "requiredHits": 1,
    "tests": [ { "dx": 0, "dy": 0, "red": [-1, 256], "green": [-1, 256], "blue": [-1, 256] } ] } ] }
JSON
start_app --signatures "$WORK/everything.json"
click_take
wait_size 660 560
log "clicking Find Objects, then destroying the window"
click_find
sleep 0.2
xdotool windowclose "$WIN"
CLOSING=1
ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
wait_until "vandofinder to end after its window was destroyed" ended
status=0
wait "$APP_PID" || status=$?
APP_PID=""
[ "$status" -eq 0 ] || fail "vandofinder ended with exit code $status"
log "vandofinder ended with exit code 0"
