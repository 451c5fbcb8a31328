# Shared steps of the end-to-end tests: a private X server with a known desktop picture, the real
# vandofinder binary in a fresh working directory, clicks on its buttons, screenshots, and the
# clean-up of everything started here, also when a step fails.
#
# Set by CTest: VANDOFINDER, VANDOFINDER_SCAN, E2E_PICTURE (the helper e2epicture), E2E_OUT (a
# directory of the build tree for the working directories and screenshots).

set -eu
: "${VANDOFINDER:?}" "${VANDOFINDER_SCAN:?}" "${E2E_PICTURE:?}" "${E2E_OUT:?}"

TITLE="VANDO Finder build 13-11-23"
SCREEN_W=${SCREEN_W:-1024}
SCREEN_H=${SCREEN_H:-768}
SCALE=${QT_SCALE_FACTOR:-1} # the tool's scale factor: form positions are SCALE device pixels apart
# scaled N: N form pixels in device pixels, rounded (the scale may be a fraction such as 1.5).
scaled() { awk -v n="$1" -v s="$SCALE" 'BEGIN { v = n * s; printf "%d\n", v < 0 ? v - 0.5 : v + 0.5 }'; }
TIMEOUT=${E2E_TIMEOUT:-30} # seconds to wait for any one condition

TEST_NAME=${E2E_NAME:-$(basename "$0" .sh)} # one script may run as several tests of a table
WORK="$E2E_OUT/$TEST_NAME"
SHOTS="$E2E_OUT/screenshots"
XVFB_PID=""
APP_PID=""
WM_PID=""
EXTRA_PIDS="" # other programs that a test starts, stopped with the rest
WIN=""
CLOSING=""
OFF_X=0
OFF_Y=0

LC_NUMERIC=C # for the timings in the log
STARTED=$EPOCHREALTIME
log() { printf '%s: %6.2fs: %s\n' "$TEST_NAME" "$(awk "BEGIN { print $EPOCHREALTIME - $STARTED }")" "$*"; }
fail() {
    printf '%s: FAILED: %s\n' "$TEST_NAME" "$*" >&2
    exit 1
}

stop_pid() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
}

cleanup() {
    status=$?
    stop_pid "$APP_PID"
    for pid in $EXTRA_PIDS; do stop_pid "$pid"; done
    stop_pid "$WM_PID"
    stop_pid "$XVFB_PID"
    if [ "$status" -ne 0 ]; then
        for file in app.log xvfb.log wm.log; do
            [ -s "$WORK/$file" ] || continue
            echo "--- $file:" >&2
            cat "$WORK/$file" >&2
        done
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_until DESCRIPTION COMMAND...: polls the command until it succeeds, fails after TIMEOUT, or
# at once when the tool has ended while it should still run.
wait_until() {
    what=$1
    shift
    deadline=$(($(date +%s) + TIMEOUT))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "timed out waiting for $what"
        if [ -n "$APP_PID" ] && [ -z "$CLOSING" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
            fail "vandofinder ended while waiting for $what"
        fi
        sleep 0.05
    done
}

# Starts Xvfb on a free display (it writes the number it took) with a 1024 x 768 screen.
start_x() {
    for tool in Xvfb xdotool xprop import display openbox wmctrl; do
        command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps.sh installs it"
    done
    rm -rf "$WORK"
    mkdir -p "$WORK" "$SHOTS"
    : >"$WORK/display"
    Xvfb -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -noreset -nolisten tcp \
        3>"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    wait_until "Xvfb to start" test -s "$WORK/display"
    DISPLAY=:$(cat "$WORK/display")
    XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export DISPLAY XDG_RUNTIME_DIR
    log "Xvfb on $DISPLAY"
}

# PNG at zlib level 1: a busy 3840x2160 desktop takes seconds, not the default level's tens of seconds.
screenshot() { import -window root -quality 10 "$1"; }

# Puts the picture on the desktop (the root window's background) and waits until the screen shows it.
set_desktop() {
    display -window root "$1" 2>/dev/null || true # sets the background, then says 1 on Xvfb
    wait_until "the desktop picture" desktop_shows "$1"
}
desktop_shows() {
    screenshot "$WORK/desktop-now.png" && "$E2E_PICTURE" compare "$WORK/desktop-now.png" "$1"
}

# Starts the tool in the test's working directory and waits for its window.
start_app() {
    (cd "$WORK" && exec "$VANDOFINDER" "$@" >"$WORK/app.log" 2>&1) &
    APP_PID=$!
    wait_until "the window" find_window
    WIN=$(find_window)
}
find_window() { xdotool search --onlyvisible --name "^$TITLE\$" | head -n 1 | grep .; }

# Sets WIN_X, WIN_Y, WIN_W, WIN_H from the window's geometry.
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$WIN" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=\([0-9-]*\)$/WIN_\1=\2/p')"
    WIN_W=$WIN_WIDTH
    WIN_H=$WIN_HEIGHT
}
has_size() { geometry && [ "$WIN_W" -eq "$1" ] && [ "$WIN_H" -eq "$2" ]; }
wait_size() { wait_until "the window to be $1x$2" has_size "$1" "$2"; }
expect_size() {
    geometry
    [ "$WIN_W" -eq "$1" ] && [ "$WIN_H" -eq "$2" ] || fail "window is ${WIN_W}x$WIN_H, not $1x$2"
}

# Finds where the central area (the form's origin) lies inside the window: below the menu bar,
# whose height the platform decides.
measure_form() {
    wait_until "the window's buttons" form_found
    set -- $FORM
    OFF_X=$1
    OFF_Y=$2
    log "the form starts at $OFF_X $OFF_Y inside the window"
}
# Found when two screenshots in a row agree, so that a window still being painted does not count.
form_found() {
    geometry
    screenshot "$WORK/form.png"
    first=$("$E2E_PICTURE" offset "$WORK/form.png" "$WIN_X" "$WIN_Y" "$SCALE") || return 1
    screenshot "$WORK/form.png"
    FORM=$("$E2E_PICTURE" offset "$WORK/form.png" "$WIN_X" "$WIN_Y" "$SCALE") || return 1
    [ "$FORM" = "$first" ]
}

# button_drawn X W: whether the top edge of a button at form position (X, 5), W wide, is drawn; where
# no button is, that row is plain window background (the labels begin lower).
button_drawn() {
    screenshot "$WORK/now.png"
    ! "$E2E_PICTURE" plain "$WORK/now.png" $(form_point "$1" 5) "$2"
}

# form_point X Y: the screen position of a point of the form.
form_point() {
    geometry
    echo $((WIN_X + OFF_X + $(scaled "$1"))) $((WIN_Y + OFF_Y + $(scaled "$2")))
}

# click X Y W H: clicks the middle of a widget given by its form geometry.
click() {
    set -- $(form_point $(($1 + $3 / 2)) $(($2 + $4 / 2)))
    xdotool mousemove "$1" "$2" click 1
}
click_take() { click 20 5 75 23; }
click_find() { click 110 5 75 23; }
click_collapse() { click 200 5 31 23; }
click_save() { click 430 5 75 23; }
click_load() { click 520 5 75 23; }
click_ontop() { click 602 8 51 17; }

# A file that the tool writes: present and no longer growing.
file_done() {
    [ -s "$1" ] || return 1
    size=$(stat -c %s "$1")
    sleep 0.05
    [ "$(stat -c %s "$1")" = "$size" ]
}
wait_file() { wait_until "$1 to be written" file_done "$1"; }

# label_point X Y SCALE: where a pixel of the full-size picture appears on the screen in the
# window's 640 x 480 label at (10, 40); SCALE is a fraction "NUM/DEN".
label_point() {
    num=${3%/*}
    den=${3#*/}
    form_point $((10 + $1 * num / den)) $((40 + $2 * num / den))
}

# markers SHOT X Y SCALE red|gold: number of marker-coloured pixels around a scaled hit position.
markers() {
    set -- "$1" $(label_point "$2" "$3" "$4") "$5"
    "$E2E_PICTURE" count "$1" "$2" "$3" 20 "$4"
}
shows_markers() {
    screenshot "$WORK/now.png"
    [ "$(markers "$WORK/now.png" "$@")" -ge 20 ]
}

# Keeps a picture of the window for people to look at.
keep_window_shot() {
    geometry
    screenshot "$WORK/shot.png"
    "$E2E_PICTURE" crop "$WORK/shot.png" "$WIN_X" "$WIN_Y" "$WIN_W" "$WIN_H" "$SHOTS/$1.png"
}

# Starts the tool on the test desktop with a set whose one signature every pixel passes, and takes a
# screen, so that Find Objects then floods: a hit at every position, for as long as a test needs.
start_flooding_app() {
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
}

# Waits until the tool has ended after CLOSING was set, and sets STATUS to its exit code.
wait_ended() {
    wait_until "$1" app_ended
    STATUS=0
    wait "$APP_PID" || STATUS=$?
    APP_PID=""
}

# Closes the window the way a user does. Bare Xvfb has no window manager to ask the window to close,
# so one is started now; it asks the tool to close (WM_DELETE_WINDOW), and the tool must end with 0.
close_app() {
    start_wm
    CLOSING=yes
    wmctrl -i -c "$WIN"
    wait_ended "the tool to end"
    [ "$STATUS" -eq 0 ] || fail "the tool ended with exit code $STATUS after its window was closed"
    log "closed, exit code 0"
}
# Starts openbox (once) and waits until it manages the tool's window.
start_wm() {
    if [ -z "${WM_PID:-}" ]; then
        openbox --sm-disable >"$WORK/wm.log" 2>&1 &
        WM_PID=$!
    fi
    wait_until "the window manager" wm_running
    wait_until "the window manager to take the window" wm_knows_window
}
# Sets FRAME_X, FRAME_Y, FRAME_W, FRAME_H: the window's place on the screen with its frame.
frame_geometry() {
    geometry
    set -- $(xprop -id "$WIN" _NET_FRAME_EXTENTS | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)/\1 \2 \3 \4/p')
    FRAME_X=$((WIN_X - ${1:-0})) FRAME_Y=$((WIN_Y - ${3:-0}))
    FRAME_W=$((WIN_W + ${1:-0} + ${2:-0})) FRAME_H=$((WIN_H + ${3:-0} + ${4:-0}))
}
# For a test that runs under openbox from the start: openbox, then the tool (with the arguments
# given), framed by it. The window's place then comes from xwininfo (xdotool's is off by the frame),
# and the form fills the client area, as measured without a window manager.
start_app_under_wm() {
    openbox --sm-disable >"$WORK/wm.log" 2>&1 &
    WM_PID=$!
    wait_until "the window manager" wm_running
    start_app "$@"
    wait_until "the window manager to take the window" wm_knows_window
    wait_until "the window manager to frame the window" framed
    geometry() {
        eval "$(xwininfo -id "$WIN" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)$/WIN_X=\1/p; s/^ *Absolute upper-left Y: *\(-*[0-9]*\)$/WIN_Y=\1/p; s/^ *Width: *\([0-9]*\)$/WIN_W=\1/p; s/^ *Height: *\([0-9]*\)$/WIN_H=\1/p')"
    }
    OFF_X=0 OFF_Y=0
}
framed() { xprop -id "$WIN" _NET_FRAME_EXTENTS | grep -q '= *[0-9]'; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wm_knows_window() { wmctrl -l | grep -qF "$TITLE"; }
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }

# shows_colour X Y SCALE R G B: the label shows, near enough, that colour at a scaled picture point.
shows_colour() {
    screenshot "$WORK/now.png"
    set -- $("$E2E_PICTURE" pixel "$WORK/now.png" $(label_point "$1" "$2" "$3")) "$4" "$5" "$6"
    for channel in 1 2 3; do
        eval "seen=\$$channel wanted=\${$((channel + 3))}"
        [ $((seen - wanted)) -le 12 ] && [ $((wanted - seen)) -le 12 ] || return 1
    done
}
no_markers_at() {
    screenshot "$WORK/now.png"
    [ "$(markers "$WORK/now.png" "$1" "$2" "$3" red)" -eq 0 ] &&
        [ "$(markers "$WORK/now.png" "$1" "$2" "$3" gold)" -eq 0 ]
}
new_window() {
    found=$(find_window) && [ "$found" != "$1" ]
}

# The check box "onScreen", under the picture.
click_onscreen() { click 10 500 81 17; }

# wait_rings MESSAGE: waits until the screen is $WORK/before.png with a ring around every hit of
# $WORK/results.dat and nothing else changed outside the tool's window ($window_area: X Y W H); then
# prints the rings found, or fails with the message and what differs.
wait_rings() {
    deadline=$(($(date +%s) + TIMEOUT))
    until rings_shown; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            cat "$WORK/rings.txt" >&2
            fail "$1"
        fi
        sleep 0.05
    done
    sed 's/^/    /' "$WORK/rings.txt"
}
rings_shown() {
    screenshot "$WORK/after.png"
    "$E2E_PICTURE" rings "$WORK/before.png" "$WORK/after.png" "$WORK/results.dat" $window_area \
        >"$WORK/rings.txt" 2>&1
}
