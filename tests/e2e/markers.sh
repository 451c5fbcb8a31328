#!/bin/bash
# "onScreen": the circles over the live desktop. Take Screen, Find Objects with the box checked: the
# screen shows the desktop as it was everywhere outside the tool's window except on ring pixels of
# the hits' colours around each hit; the pointer over a ring is over the window beneath and a click
# there reaches it; Take Screen again captures no marker; unchecking, "<<" and Load Screen take the
# markers away, and a scan of a loaded picture shows none over the desktop.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
"$E2E_PICTURE" fixture markers "$WORK/desktop.png" >"$WORK/desktop-hits.txt"
set_desktop "$WORK/desktop.png"

# A small window beneath the ring of the Kessel at (850, 200) that records its clicks: the ring's
# right side, 20 pixels right of the hit, runs through it.
stdbuf -oL xev -geometry 30x30+860+185 -name clickrecorder -event button >"$WORK/clicks.txt" 2>&1 &
EXTRA_PIDS=$!
wait_until "the click recorder" xdotool search --onlyvisible --name '^clickrecorder$'
RECORDER=$(xdotool search --onlyvisible --name '^clickrecorder$' | head -n 1)
# The state a window manager gives its windows, by which xdotool tells a program's window from others.
xprop -id "$RECORDER" -f WM_STATE 32a -set WM_STATE 1

start_app -d
measure_form
log "clicking Take Screen"; click_take
wait_size 660 560
wait_until "the capture in the window" shows_colour 100 700 5/8 70 215 110
click_onscreen
geometry
window_area="$WIN_X $WIN_Y $WIN_W $WIN_H"
sleep 0.2 # the check box repaints
screenshot "$WORK/before.png"

log "clicking Find Objects"; click_find
wait_file "$WORK/results.dat"
cmp "$WORK/results.dat" "$WORK/desktop-hits.txt" || fail "results.dat is not the planted hits"
wait_rings "no ring over the desktop around every hit, or other pixels changed"
log "every hit has its ring over the desktop; nothing else changed outside the window"
cp "$WORK/after.png" "$SHOTS/desktop-markers.png"
keep_window_shot markers-window

# The pointer on the ring is over the window beneath, and the click goes there.
xdotool mousemove 870 200
eval "$(xdotool getmouselocation --shell)"
[ "$WINDOW" = "$RECORDER" ] || fail "the pointer on the ring is over window $WINDOW, not the one beneath ($RECORDER)"
xdotool click 1
wait_until "the click to reach the window beneath" grep -q ButtonRelease "$WORK/clicks.txt"
log "the pointer over the ring is over the window beneath, and the click reached it"

# Take Screen again: the capture has no marker.
log "clicking Take Screen with the markers shown"; click_take
wait_size 660 560
click_save
wait_file "$WORK/screen.png"
"$E2E_PICTURE" compare "$WORK/screen.png" "$WORK/before.png" $window_area ||
    fail "screen.png from Take Screen has marker pixels"
log "Take Screen: the capture has no marker"
desktop_as_before() {
    screenshot "$WORK/now.png"
    "$E2E_PICTURE" compare "$WORK/now.png" "$WORK/before.png" $window_area
}
wait_until "the markers gone after Take Screen" desktop_as_before

# Each of unchecking, "<<" and Load Screen takes the markers away.
show_markers_again() {
    rm -f "$WORK/results.dat"
    click_find
    wait_file "$WORK/results.dat"
    wait_rings "no markers after Find Objects" >/dev/null
}
show_markers_again
click_onscreen
wait_until "the markers gone after unchecking onScreen" desktop_as_before
log "unchecking onScreen takes them away"
click_onscreen
show_markers_again
click_collapse
wait_size 100 50
wait_until "the markers gone after <<" desktop_as_before
log "<< takes them away"
click_take
wait_size 660 560
show_markers_again
click_load
wait_until "the markers gone after Load Screen" desktop_as_before
log "Load Screen takes them away"

# A loaded picture's hits are circled in the window only: its positions need not be the desktop's.
rm -f "$WORK/results.dat"
click_find
wait_file "$WORK/results.dat"
wait_until "gold circles on the loaded picture" shows_markers 300 700 5/8 gold
desktop_as_before || fail "Find Objects on a loaded picture drew markers over the desktop"
log "Load Screen, Find Objects: circles on the picture, none over the desktop"

close_app
