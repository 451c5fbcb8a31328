#!/bin/bash
# Scans asked for from outside while another window has the focus, under openbox, on the session
# bus that CTest's dbus-run-session gives: `vandofinder --scan` (REMOTE_WAY=command), the hot key
# (hotkey), the hot key with NumLock and CapsLock on (hotkey-locks), and the hot key held by
# another program first, beside a key the keyboard lacks (held). Each time results.dat holds the
# desktop's hits but the one whose circle meets the tool's window, their rings are over the
# desktop, the focus stays on the test's window and the tool's window keeps its place and size; no
# second window opens.
set -eu
. "$(dirname "$0")/lib.sh"
: "${REMOTE_WAY:?}"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus: the test runs under dbus-run-session"

start_x
"$E2E_PICTURE" fixture markers "$WORK/desktop.png" >"$WORK/desktop-hits.txt"
set_desktop "$WORK/desktop.png"

case $REMOTE_WAY in
    command) start_app_under_wm ;;
    hotkey | hotkey-locks) start_app_under_wm --hotkey Ctrl+Alt+F --hide-hotkey Ctrl+Alt+H ;;
    held)
        # Another program holds the key first: a tool of its own, on a bus of its own.
        (cd "$WORK" && exec dbus-run-session -- "$VANDOFINDER" --hotkey Ctrl+Alt+F >"$WORK/holder.log" 2>&1) &
        EXTRA_PIDS="$EXTRA_PIDS $!"
        wait_until "the holder's window" find_window
        HOLDER=$(find_window)
        # and a key that this keyboard (Xvfb's) lacks
        start_app_under_wm --hotkey Ctrl+Alt+F --hide-hotkey Ctrl+F35
        not_holder() { xdotool search --onlyvisible --name "^$TITLE\$" | grep -vx "$HOLDER" | head -n 1 | grep .; }
        wait_until "the tool's own window beside the holder's" not_holder
        WIN=$(not_holder)
        wait_until "the window manager to frame the window" framed
        wait_until "the message on standard error" grep -q "Ctrl+Alt+F is held by another program" "$WORK/app.log"
        grep -q "Ctrl+F35: there is no such key on this keyboard" "$WORK/app.log" ||
            fail "no message about the missing key: $(cat "$WORK/app.log")"
        log "the message: $(grep held "$WORK/app.log")"
        ;;
    *) fail "unknown REMOTE_WAY $REMOTE_WAY" ;;
esac

# The tool's window just left of the planted hit at (900, 420), its frame's right edge 10 pixels
# from it: the hit itself is in the capture, but its circle would meet the window: it is left out.
HIT_X=900 HIT_Y=420
grep -q " found at $HIT_X $HIT_Y\$" "$WORK/desktop-hits.txt" || fail "the fixture has no hit at $HIT_X $HIT_Y"
# xdotool moves the client; the frame's left and right parts are its borders.
frame_geometry
xdotool windowmove "$WIN" $((HIT_X - 10 - FRAME_W + WIN_X - FRAME_X)) $((HIT_Y - 30))
beside_hit() {
    frame_geometry
    [ $((FRAME_X + FRAME_W)) -eq $((HIT_X - 10)) ] && [ "$FRAME_Y" -le "$HIT_Y" ] && [ $((FRAME_Y + FRAME_H)) -gt "$HIT_Y" ]
}
wait_until "the window beside the hit at $HIT_X $HIT_Y" beside_hit
frame_geometry
frame_before="$FRAME_X $FRAME_Y $FRAME_W $FRAME_H"
window_area=$frame_before
awk -v x="$FRAME_X" -v y="$FRAME_Y" -v w="$FRAME_W" -v h="$FRAME_H" \
    '{ hx = $(NF - 1); hy = $NF; if (hx + 20 <= x || hx - 20 >= x + w || hy + 20 <= y || hy - 20 >= y + h) print }' \
    "$WORK/desktop-hits.txt" >"$WORK/expected.txt"
left_out=$(($(wc -l <"$WORK/desktop-hits.txt") - $(wc -l <"$WORK/expected.txt")))
[ "$left_out" -ge 1 ] || fail "the window meets no planted hit's circle"
log "the tool's window at $frame_before meets the circles of $left_out of the planted hits"

# The test's own window, away from the hits, has the focus.
xev -geometry 40x40+980+720 -name focuswindow -event focus >"$WORK/focus.txt" 2>&1 &
EXTRA_PIDS="$EXTRA_PIDS $!"
wait_until "the test's window" xdotool search --onlyvisible --name '^focuswindow$'
FOCUS=$(xdotool search --onlyvisible --name '^focuswindow$' | head -n 1)
xdotool windowactivate --sync "$FOCUS"
has_focus() { [ "$(xdotool getactivewindow)" = "$FOCUS" ]; }
wait_until "the focus on the test's window" has_focus
sleep 0.3 # repaints after the focus moved
screenshot "$WORK/before.png"

# scan_from_outside: asks for a scan the way of this test and checks what it did.
scan_from_outside() {
    rm -f "$WORK/results.dat"
    case $REMOTE_WAY in
        command | held)
            timeout "$TIMEOUT" "$VANDOFINDER" --scan >"$WORK/send.log" 2>&1 || fail "vandofinder --scan: exit $?: $(cat "$WORK/send.log")" ;;
        hotkey | hotkey-locks) xdotool key ctrl+alt+f ;;
    esac
    wait_file "$WORK/results.dat"
    cmp "$WORK/results.dat" "$WORK/expected.txt" || fail "results.dat is not the desktop's hits outside the window"
    wait_rings "no ring over the desktop around every hit, or other pixels changed"
    [ "$(xdotool getactivewindow)" = "$FOCUS" ] || fail "the focus moved to $(xdotool getactivewindow)"
    frame_geometry
    [ "$FRAME_X $FRAME_Y $FRAME_W $FRAME_H" = "$frame_before" ] ||
        fail "the window moved from $frame_before to $FRAME_X $FRAME_Y $FRAME_W $FRAME_H"
    windows=$(xdotool search --onlyvisible --name "^$TITLE\$" | wc -l)
    [ "$windows" -eq "$expected_windows" ] || fail "$windows windows of the tool, not $expected_windows"
    log "scanned from outside: results.dat, the rings, the focus and the window as they should be"
}
desktop_as_before() {
    screenshot "$WORK/now.png"
    "$E2E_PICTURE" compare "$WORK/now.png" "$WORK/before.png" $window_area
}
hide_markers() {
    case $REMOTE_WAY in
        hotkey | hotkey-locks) xdotool key ctrl+alt+h ;;
        *) timeout "$TIMEOUT" "$VANDOFINDER" --hide-markers || fail "vandofinder --hide-markers: exit $?" ;;
    esac
    wait_until "the markers gone" desktop_as_before
    log "the markers are gone"
}

expected_windows=1
[ "$REMOTE_WAY" = held ] && expected_windows=2
locks_on() { xset q | grep -q "Caps Lock: *on .*Num Lock: *on"; }
if [ "$REMOTE_WAY" = hotkey-locks ]; then
    xdotool key Num_Lock Caps_Lock
    wait_until "NumLock and CapsLock on" locks_on
    log "NumLock and CapsLock on"
fi
scan_from_outside
hide_markers
if [ "$REMOTE_WAY" = hotkey-locks ]; then
    xdotool key Num_Lock Caps_Lock
    wait_until "NumLock and CapsLock off" eval '! locks_on'
    log "NumLock and CapsLock off again"
    scan_from_outside
fi

if [ "$REMOTE_WAY" = command ]; then
    close_app
    set +e
    "$VANDOFINDER" --hide-markers >"$WORK/none.log" 2>&1
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "--hide-markers without an instance: exit $status, not 1"
    grep -q "no VANDO Finder runs" "$WORK/none.log" || fail "--hide-markers without an instance says: $(cat "$WORK/none.log")"
    log "--hide-markers without an instance: exit 1, $(cat "$WORK/none.log")"
    # Without an instance, --scan starts one, which scans at once.
    rm -f "$WORK/results.dat"
    start_app --scan
    wait_file "$WORK/results.dat"
    [ "$(wc -l <"$WORK/results.dat")" -ge 1 ] || fail "the instance --scan started found nothing"
    log "--scan without an instance started one that scanned: $(wc -l <"$WORK/results.dat") hits"
    kill -0 "$APP_PID" || fail "the instance that --scan started ended"
fi
