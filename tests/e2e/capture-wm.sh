#!/bin/bash
# Take Screen under a window manager, from the expanded window: openbox answers the collapse to
# 100 x 50 later, when it has applied it, and the grab waits for that; so a second Take Screen on a
# changed desktop captures the new desktop everywhere but where the collapsed window is, never the
# expanded window with its old thumbnail.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
"$E2E_PICTURE" fixture desktop "$WORK/desktop.png" >/dev/null
convert "$WORK/desktop.png" -flop "$WORK/desktop-flopped.png"
set_desktop "$WORK/desktop.png"
start_app_under_wm -d
# openbox moves the window when its size changes; so the captures are judged by how much of them
# differs from the desktop: at most the collapsed window with its frame, never the expanded window.
at_most_strip_differs() { # PICTURE DESKTOP
    differing=$("$E2E_PICTURE" compare "$1" "$2" | awk '{ print $1 }')
    [ "${differing:-0}" -le $((140 * 100)) ]
}

log "clicking Take Screen"; click_take
wait_size 660 560
wait_file_saved() {
    rm -f "$WORK/screen.png"
    has_size 660 560 && click_save
    sleep 0.2
    file_done "$WORK/screen.png"
}
wait_until "Save Screen" wait_file_saved
at_most_strip_differs "$WORK/screen.png" "$WORK/desktop.png" || fail "the first capture is not the desktop ($differing pixels differ)"
log "the first capture differs from the desktop in $differing pixels: the collapsed window"

display -window root "$WORK/desktop-flopped.png" 2>/dev/null || true
desktop_changed() { screenshot "$WORK/now.png" && [ "$("$E2E_PICTURE" compare "$WORK/now.png" "$WORK/desktop-flopped.png" | awk '{ print $1 }')" -le $((700 * 620)) ]; }
wait_until "the changed desktop beside the window" desktop_changed
log "clicking Take Screen on the expanded window"; click_take
# A click on Save Screen while the window is still collapsed misses the button; it is clicked again.
saved_is_desktop() { wait_file_saved && at_most_strip_differs "$WORK/screen.png" "$WORK/desktop-flopped.png"; }
wait_until "screen.png to be the changed desktop but for the collapsed window" saved_is_desktop
log "the second capture differs from the desktop in $differing pixels: the collapsed window, not the expanded one"
close_app
