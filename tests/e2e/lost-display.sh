#!/bin/bash
# The X server ends while the window writes results.dat (a flood of hits, so that the writing
# lasts): the program ends (Qt's exit on the lost connection), and the temporary file beside
# results.dat goes with it.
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
echo "old results" >"$WORK/results.dat"
start_app --signatures "$WORK/everything.json"
click_take
wait_size 660 560
log "clicking Find Objects, then ending the X server while results.dat is written"
click_find
deadline=$(($(date +%s) + TIMEOUT))
until compgen -G "$WORK/results.dat.*" >/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "no temporary file beside results.dat was seen"
done
kill -9 "$XVFB_PID"
XVFB_PID=""
CLOSING=1
ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
wait_until "vandofinder to end after the X server" ended
wait "$APP_PID" || true
APP_PID=""
left=$(compgen -G "$WORK/results.dat.*" || true)
[ -z "$left" ] || fail "left behind: $left"
log "nothing left beside results.dat"
