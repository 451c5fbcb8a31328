#!/bin/bash
# "onScreen" at the sizes and scale factors that players have, one row of a table in
# tests/e2e/CMakeLists.txt each (QT_SCALE_FACTOR, SCREEN_W, SCREEN_H, MARKERS_FIXTURE): each ring is
# centred on its hit's device pixel, also where that pixel lies between two scaled ones, every hit
# of a busy desktop (hundreds or thousands of hits, their rings in more rectangles than one request
# to the X server takes) has its ring, nothing else on the desktop changes, and the next capture has
# no marker. Without a row's settings: a scale factor of 2 on 2048 x 1536 with a few hits.
set -eu
export QT_SCALE_FACTOR=${QT_SCALE_FACTOR:-2} SCREEN_W=${SCREEN_W:-2048} SCREEN_H=${SCREEN_H:-1536}
FIXTURE=${MARKERS_FIXTURE:-markers-large}
. "$(dirname "$0")/lib.sh"

WINDOW_W=$(scaled 660)
WINDOW_H=$(scaled 560)
start_x
if [ "$FIXTURE" = busy ]; then
    # The window opens at the top-left corner: no object beneath it.
    "$E2E_PICTURE" fixture busy "$WORK/desktop.png" "$SCREEN_W" "$SCREEN_H" "$WINDOW_W" "$WINDOW_H" \
        >"$WORK/desktop-hits.txt"
else
    "$E2E_PICTURE" fixture "$FIXTURE" "$WORK/desktop.png" >"$WORK/desktop-hits.txt"
fi
log "$(wc -l <"$WORK/desktop-hits.txt") objects on a ${SCREEN_W}x$SCREEN_H desktop, scale $SCALE"
set_desktop "$WORK/desktop.png"
start_app -d
measure_form
log "clicking Take Screen"; click_take
wait_size "$WINDOW_W" "$WINDOW_H"
click_onscreen
sleep 0.2 # the check box repaints
geometry
window_area="$WIN_X $WIN_Y $WIN_W $WIN_H"
screenshot "$WORK/before.png"

log "clicking Find Objects"; click_find
wait_file "$WORK/results.dat"
cmp "$WORK/results.dat" "$WORK/desktop-hits.txt" || fail "results.dat is not the planted hits"
wait_rings "the rings are not centred on the hits' device pixels, a hit has none, or other pixels changed" \
    >"$WORK/rings-found.txt"
log "every one of $(wc -l <"$WORK/results.dat") rings is centred on its hit's device pixel"

# Take Screen again: the capture has no marker.
log "clicking Take Screen with the markers shown"; click_take
wait_size "$WINDOW_W" "$WINDOW_H"
click_save
wait_file "$WORK/screen.png"
"$E2E_PICTURE" compare "$WORK/screen.png" "$WORK/before.png" $window_area ||
    fail "screen.png from Take Screen has marker pixels"
log "Take Screen: the capture has no marker"

close_app
