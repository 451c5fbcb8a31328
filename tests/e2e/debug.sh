#!/bin/bash
# Debug mode as a user meets it: Take Screen, Save Screen (screen.png is the desktop), Find Objects
# (results.dat as the headless scanner finds it, circles in the window), Load Screen of another
# stored picture and Find Objects on it, and closing with exit code 0.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
"$E2E_PICTURE" fixture desktop "$WORK/desktop.png" >"$WORK/desktop-hits.txt"
"$E2E_PICTURE" fixture stored "$WORK/stored.png" >"$WORK/stored-hits.txt"
set_desktop "$WORK/desktop.png"
start_app -d
expect_size 100 50
measure_form

# The capture is taken while the window is collapsed: it covers the desktop there and nowhere else.
geometry
covered="$WIN_X $WIN_Y $WIN_W $WIN_H"
log "clicking Take Screen"; click_take
wait_size 660 560
wait_until "the capture in the window" shows_colour 100 700 5/8 70 215 110
keep_window_shot capture
button_drawn 430 75 || fail "Save Screen is not drawn in debug mode"
button_drawn 520 75 || fail "Load Screen is not drawn in debug mode"

click_save
wait_file "$WORK/screen.png"
"$E2E_PICTURE" compare "$WORK/screen.png" "$WORK/desktop.png" $covered ||
    fail "screen.png differs from the desktop outside the window ($covered)"
log "screen.png is the desktop, but for the window at $covered"

# No circle before the scan, circles of each object's colour around its planted hits after it.
screenshot "$WORK/before-scan.png"
[ "$(markers "$WORK/before-scan.png" 604 301 5/8 red)" -eq 0 ] || fail "red before any scan"
log "clicking Find Objects"; click_find
wait_file "$WORK/results.dat"
"$VANDOFINDER_SCAN" -o "$WORK/expected.dat" "$WORK/screen.png" 2>/dev/null
cmp "$WORK/results.dat" "$WORK/expected.dat" || fail "results.dat differs from the scanner's"
cmp "$WORK/results.dat" "$WORK/desktop-hits.txt" || fail "results.dat is not the planted hits"
log "results.dat: $(wc -l <"$WORK/results.dat") hits, as planted and as the scanner finds them"
wait_until "red circles around the Kessel hits" shows_markers 604 301 5/8 red
wait_until "gold circles around the Kuerbis hits" shows_markers 303 600 5/8 gold
[ "$(markers "$WORK/now.png" 604 301 5/8 gold)" -eq 0 ] || fail "gold around the Kessel hits"
keep_window_shot scan

# The circles are on the shown picture only: a save after the scan still writes the bare desktop,
# and a second scan finds the same hits again.
rm "$WORK/screen.png" "$WORK/results.dat"
click_save
click_find
wait_file "$WORK/screen.png"
wait_file "$WORK/results.dat"
"$E2E_PICTURE" compare "$WORK/screen.png" "$WORK/desktop.png" $covered ||
    fail "screen.png saved after the scan is not the bare desktop"
cmp "$WORK/results.dat" "$WORK/desktop-hits.txt" || fail "a second scan found other hits"
log "Save Screen after the scan: no circles; a second scan: the same hits"

# Another stored picture, of another size: its own hits and circles at its own scale.
cp "$WORK/stored.png" "$WORK/screen.png"
rm "$WORK/results.dat"
click_load
wait_until "the loaded picture without circles" no_markers_at 604 301 5/8
shows_colour 100 550 4/5 70 215 110 || fail "the window does not show the loaded picture"
click_find
wait_file "$WORK/results.dat"
cmp "$WORK/results.dat" "$WORK/stored-hits.txt" || fail "results.dat is not the stored picture's hits"
"$VANDOFINDER_SCAN" -o "$WORK/expected.dat" "$WORK/stored.png" 2>/dev/null
cmp "$WORK/results.dat" "$WORK/expected.dat" || fail "results.dat differs from the scanner's"
wait_until "gold circles on the stored picture" shows_markers 200 156 4/5 gold
wait_until "red circles on the stored picture" shows_markers 503 451 4/5 red
keep_window_shot loaded-scan
log "Load Screen, Find Objects: $(wc -l <"$WORK/results.dat") hits of the stored picture"

close_app
