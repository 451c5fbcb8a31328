#!/bin/bash
# Normal mode as a user meets it: the window opens collapsed with its title, "Take Screen" expands it,
# "<<" collapses it, "onTop" keeps its size, the debug buttons cannot be reached, closing ends with 0.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
"$E2E_PICTURE" fixture desktop "$WORK/desktop.png" >/dev/null
set_desktop "$WORK/desktop.png"
start_app

[ "$(xdotool getwindowname "$WIN")" = "$TITLE" ] || fail "title is '$(xdotool getwindowname "$WIN")'"
expect_size 100 50
measure_form
keep_window_shot collapsed

click_take
wait_size 660 560
click_collapse
wait_size 100 50
click_take
wait_size 660 560
log "Take Screen expands, << collapses, Take Screen expands again"

# Where "Save Screen" and "Load Screen" sit in debug mode there is nothing to click: a click there
# saves nothing. The collapse clicked afterwards is handled after them, so once the window is small
# again, a save would have happened already.
button_drawn 20 75 || fail "the check for a drawn button does not see Take Screen"
# (The note, on two lines where the fonts leave it no room on one, lies where Save Screen and the
# left half of Load Screen sit in debug mode; the right half of Load Screen's place is bare.)
! button_drawn 560 30 || fail "Load Screen is drawn in normal mode"
click_save
click_load
click_collapse
wait_size 100 50
[ ! -e "$WORK/screen.png" ] || fail "a click where Save Screen sits in debug mode wrote screen.png"
log "no Save Screen in normal mode"

click_take
wait_size 660 560
# "onTop" gives the window new flags: Qt makes a new native window for them. Checked, it asks to stay
# above the others and for minimise and maximise buttons (Motif decoration bits 0x20 and 0x40);
# unchecked, for neither. The size stays.
for state in checked unchecked; do
    old=$WIN
    click_ontop
    wait_until "the window to show again ($state)" new_window "$old"
    WIN=$(find_window)
    expect_size 660 560
    [ "$WIN_X" -eq 0 ] && [ "$WIN_Y" -eq 0 ] || fail "onTop moved the window to $WIN_X $WIN_Y"
    above=no
    xprop -id "$WIN" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE && above=yes
    decorations=$(xprop -id "$WIN" _MOTIF_WM_HINTS | sed -n 's/.*= *[^,]*, *[^,]*, *\([^,]*\),.*/\1/p')
    minmax=no
    [ $((decorations & 0x60)) -eq $((0x60)) ] && minmax=yes
    wanted=yes
    [ "$state" = checked ] || wanted=no
    [ "$above" = "$wanted" ] || fail "onTop $state: stays on top is $above"
    [ "$minmax" = "$wanted" ] || fail "onTop $state: minimise and maximise buttons: $minmax"
    log "onTop $state: still 660x560 at 0 0, on top $above, minimise and maximise $minmax"
done

close_app
