#!/bin/bash
# The X server ends while the window writes results.dat (a flood of hits, so that the writing
# lasts): the program ends (Qt's exit on the lost connection), and the temporary file beside
# results.dat goes with it.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
echo "old results" >"$WORK/results.dat"
start_flooding_app
log "clicking Find Objects, then ending the X server while results.dat is written"
click_find
deadline=$(($(date +%s) + TIMEOUT))
until compgen -G "$WORK/results.dat.*" >/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "no temporary file beside results.dat was seen"
done
kill -9 "$XVFB_PID"
XVFB_PID=""
CLOSING=1
wait_ended "vandofinder to end after the X server"
left=$(compgen -G "$WORK/results.dat.*" || true)
[ -z "$left" ] || fail "left behind: $left"
log "nothing left beside results.dat"
