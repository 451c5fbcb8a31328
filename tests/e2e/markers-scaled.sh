#!/bin/bash
# "onScreen" at a scale factor of 2: each ring is centred on the hit's device pixel, also where that
# pixel lies between two scaled ones, and nothing else on the desktop changes.
set -eu
export QT_SCALE_FACTOR=2 SCREEN_W=2048 SCREEN_H=1536
. "$(dirname "$0")/lib.sh"

start_x
"$E2E_PICTURE" fixture markers-large "$WORK/desktop.png" >"$WORK/desktop-hits.txt"
set_desktop "$WORK/desktop.png"
start_app -d
measure_form
log "clicking Take Screen"; click_take
wait_size 1320 1120
click_onscreen
sleep 0.2 # the check box repaints
geometry
window_area="$WIN_X $WIN_Y $WIN_W $WIN_H"
screenshot "$WORK/before.png"

log "clicking Find Objects"; click_find
wait_file "$WORK/results.dat"
cmp "$WORK/results.dat" "$WORK/desktop-hits.txt" || fail "results.dat is not the planted hits"
wait_rings "the rings are not centred on the hits' device pixels, or other pixels changed"
log "every ring is centred on its hit's device pixel"

close_app
