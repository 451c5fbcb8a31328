#!/bin/bash
# Watch on a busy scrolling desktop, under openbox, on the session bus that CTest's dbus-run-session
# gives. The test's own window (e2escene) covers the 1920x1080 screen with a busy scene of planted
# objects (groups of three hits and single ones), has the focus and scrolls by a few pixels every
# 200 ms; watch is turned on the way of the test (WATCH_WAY): `vandofinder --watch-on`, the session
# bus's ActivateAction("watch-on"), or `--watch` at the start. e2escene judges the markers over the
# desktop after each step: one ring per object at its new place, none at an old one, none for the
# object it takes away; every step's rings must come before the next step (two periods at 10 Hz).
# Then the scene stands still: results.dat holds the last state's hits and is not rewritten while
# nothing changes. The focus stays on the test's window throughout. `--watch-off` stops the loop:
# the markers go (onScreen is unchecked) and results.dat is left alone.
#
# WATCH_STEPS, WATCH_STILL_MS set the scroll's length and the still time; WATCH_SOAK=1 makes it the
# soak test: the tool's resident memory after warm-up and its X resources (xrestop) are read every
# 30 s and must stay flat, and no round is lost (the watch's debug line per round).
set -eu
. "$(dirname "$0")/lib.sh"
: "${WATCH_WAY:?}" "${E2E_SCENE:?}"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus: the test runs under dbus-run-session"
STEPS=${WATCH_STEPS:-60}
STILL_MS=${WATCH_STILL_MS:-2000}
SOAK=${WATCH_SOAK:-0}

start_x
# WATCH_COMPOSITOR names a compositing manager to run (xcompmgr): the markers are then translucent
# windows, which have no shape, and e2escene judges the screen's own pixels (E2E_JUDGE=screen).
if [ -n "${WATCH_COMPOSITOR:-}" ]; then
    command -v "$WATCH_COMPOSITOR" >/dev/null || fail "$WATCH_COMPOSITOR is missing: scripts/install-deps.sh installs it"
    "$WATCH_COMPOSITOR" >"$WORK/compositor.log" 2>&1 &
    EXTRA_PIDS="$EXTRA_PIDS $!"
    # xcompmgr owns its selection through a window of its name
    compositing() { xwininfo -root -children | grep -q "\"$WATCH_COMPOSITOR\""; }
    wait_until "the compositing manager" compositing
    export E2E_JUDGE=screen
fi
export QT_LOGGING_RULES="vandofinder.watch.debug=true"
case $WATCH_WAY in
    option) start_app_under_wm --watch ;;
    command | bus) start_app_under_wm ;;
    *) fail "unknown WATCH_WAY $WATCH_WAY" ;;
esac
xdotool windowmove "$WIN" 0 0

mkdir -p "$WORK/scene"
# The soak test judges memory, X resources and rounds; of its steps' rings it allows 5 % late.
# The others allow one late step in twenty too: a busy machine may hold a round past the next step
# now and then (the time from a change to its ring is watchbench's to measure); a ring that does not
# follow, or follows only now and then, misses far more. WATCH_STEP_MS sets the time between two
# steps (200 ms: two periods at 10 Hz); the sanitizers' build, whose rounds take 2 to 3 times as
# long, runs with 1000.
missed_percent=5
STEP_MS=${WATCH_STEP_MS:-200}
"$E2E_SCENE" "$WORK/scene" "$STEPS" "$STEP_MS" $((STEPS / 2)) "$STILL_MS" "$missed_percent" >"$WORK/scene.log" 2>&1 &
SCENE_PID=$!
EXTRA_PIDS="$EXTRA_PIDS $SCENE_PID"
wait_until "the test's scene" test -s "$WORK/scene/window"
SCENE=$(cat "$WORK/scene/window")
xdotool windowactivate --sync "$SCENE"
scene_has_focus() { [ "$(xdotool getwindowfocus)" = "$SCENE" ]; }
wait_until "the focus on the test's scene" scene_has_focus
log "the scene $SCENE has the focus"

case $WATCH_WAY in
    command) timeout "$TIMEOUT" "$VANDOFINDER" --watch-on >"$WORK/send.log" 2>&1 ||
        fail "vandofinder --watch-on: exit $?: $(cat "$WORK/send.log")" ;;
    bus) gdbus call --session --dest org.vandofinder.VandoFinder --object-path /org/vandofinder/VandoFinder \
        --method org.freedesktop.Application.ActivateAction watch-on '[]' '{}' >"$WORK/send.log" 2>&1 ||
        fail "ActivateAction(\"watch-on\") on the session bus: $(cat "$WORK/send.log")" ;;
esac
rounds() { grep -c 'vandofinder.watch: round [0-9]*:' "$WORK/app.log" || true; }
has_rounds() { [ "$(rounds)" -ge "$1" ]; }
wait_until "the first round of the watch" has_rounds 1
scene_has_focus || fail "the focus moved to $(xdotool getwindowfocus) when watch started"
windows=$(xdotool search --onlyvisible --name "^$TITLE\$" | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows of the tool, not 1"
log "watch is on ($WATCH_WAY); the scene scrolls"
touch "$WORK/scene/go"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status"; }
# The X resources of the tool's client, from xrestop's batch output: the client whose resource base
# is that of the tool's window, each count as name=value (windows, pixmaps, GCs, pictures, cursors,
# the others, pixmap bytes), without the estimated byte totals.
x_resources() {
    base=$(printf '0x%x' $((WIN & ~0x1fffff)))
    xrestop -b -m 1 | awk -F: -v base="$base" '
        /^[0-9]+ - / { mine = 0; next }
        { key = $1; value = $2; gsub(/^[ \t]+|[ \t]+$/, "", key); gsub(/^[ \t~]+|[ \t]+$/, "", value) }
        key == "res_base" { mine = (value == base); next }
        mine && key != "res_mask" && key != "other bytes" && key != "total bytes" { gsub(/ /, "-", key); out = out key "=" value " " }
        END { print out }'
}
# The least or the most of each count over lines of counts.
counts_reduce() {
    awk -v way="$1" '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (!(kv[1] in value)) order[++n] = kv[1];
                           if (!(kv[1] in value) || (way == "least" ? kv[2] + 0 < value[kv[1]] + 0 : kv[2] + 0 > value[kv[1]] + 0))
                               value[kv[1]] = kv[2] } }
                     END { for (i = 1; i <= n; ++i) printf "%s=%s ", order[i], value[order[i]]; print "" }'
}
# Eight looks a third of a second apart.
x_resources_looks() {
    for _ in 1 2 3 4 5 6 7 8; do
        x_resources
        sleep 0.3
    done
}
# Whether no count of the second list is above the first's.
x_resources_within() {
    awk -v before="$1" -v after="$2" 'BEGIN {
        n = split(before, b, " "); for (i = 1; i <= n; ++i) { split(b[i], kv, "="); most[kv[1]] = kv[2] }
        n = split(after, a, " "); for (i = 1; i <= n; ++i) { split(a[i], kv, "="); if (!(kv[1] in most) || kv[2] + 0 > most[kv[1]] + 0) exit 1 }
        exit 0 }'
}
# Some resources live for a while only: Qt's pixmap of each window's backing store, the pixmap that
# a grab names for the window beneath the markers; a look may or may not see them, for a moment or
# for minutes. A leak keeps what it took: at the end, the least of eight looks must be no more than
# the most that any look saw before (eight after the warm-up, then one every 30 s).
if [ "$SOAK" = 1 ]; then
    command -v xrestop >/dev/null || fail "xrestop is missing: scripts/install-deps.sh installs it"
    sleep 60 # the warm-up: the first minute's allocations (buffers, the markers' windows)
    rss_start=$(rss_kb) looks=$(x_resources_looks)
    res_start=$(printf '%s\n' "$looks" | counts_reduce least) res_most=$(printf '%s\n' "$looks" | counts_reduce most)
    rounds_start=$(rounds) since=$EPOCHREALTIME
    [ -n "$res_start" ] || fail "xrestop shows no client with the tool's window"
    log "after warm-up: $rss_start kB resident; X resources: $res_start (at most $res_most)"
    scene_going() { ! [ -e "$WORK/scene/still-begin" ] && ! [ -e "$WORK/scene/over" ]; }
    seconds=0
    while scene_going; do
        sleep 1
        seconds=$((seconds + 1))
        [ $((seconds % 30)) -eq 0 ] || continue
        look=$(x_resources)
        res_most=$(printf '%s\n%s\n' "$res_most" "$look" | counts_reduce most)
        log "$(rss_kb) kB resident; X resources $look; $(($(rounds) - rounds_start)) rounds"
    done
fi

TIMEOUT=$((TIMEOUT + STEPS * STEP_MS / 1000)) wait_until "the still scene's rings" test -e "$WORK/scene/still-begin"
scene_has_focus || fail "the focus moved to $(xdotool getwindowfocus) while watching"
sleep 0.5 # the round that showed the rings writes results.dat after them
cmp "$WORK/results.dat" "$WORK/scene/expected.txt" || fail "results.dat is not the still scene's hits"
written=$(stat -c '%i %Y.%y' "$WORK/results.dat")
log "results.dat holds the still scene's $(wc -l <"$WORK/results.dat") hits"
rounds_still=$(rounds)
TIMEOUT=$((TIMEOUT + STILL_MS / 1000)) wait_until "the end of the still time" test -e "$WORK/scene/still-end"
[ "$(stat -c '%i %Y.%y' "$WORK/results.dat")" = "$written" ] ||
    fail "results.dat was rewritten on a still desktop ($written, then $(stat -c '%i %Y.%y' "$WORK/results.dat"))"
[ $(($(rounds) - rounds_still)) -ge 5 ] || fail "only $(($(rounds) - rounds_still)) rounds in the still time"
log "$(($(rounds) - rounds_still)) rounds on the still desktop left results.dat alone"

wait_until "the scene's verdict" test -e "$WORK/scene/over"
scene_has_focus || fail "the focus moved to $(xdotool getwindowfocus) while watching"

# The soak's last look, while the scene still shows its objects (and the markers their rings).
if [ "$SOAK" = 1 ]; then
    rss_end=$(rss_kb) res_end=$(x_resources_looks | counts_reduce least) rounds_end=$(rounds)
    elapsed=$(awk "BEGIN { print $EPOCHREALTIME - $since }")
    log "at the end: $rss_end kB resident; X resources $res_end; $((rounds_end - rounds_start)) rounds in $elapsed s"
    [ $((rss_end - rss_start)) -lt 2048 ] || fail "resident memory grew by $((rss_end - rss_start)) kB after warm-up"
    x_resources_within "$res_most" "$res_end" ||
        fail "the tool's X resources grew: at the end $res_end, at most $res_most before (after the warm-up $res_start)"
    # No round lost: every round began is over (the last may be under way), at 10 a second less what the
    # rounds themselves take.
    started=$(grep -c 'round [0-9]*:' "$WORK/app.log")
    last=$(grep -o 'round [0-9]*:' "$WORK/app.log" | tail -n 1 | tr -dc 0-9)
    [ "$started" = "$last" ] || fail "$started round lines, but the last is round $last: rounds were lost"
    expected=$(awk "BEGIN { printf \"%d\", $elapsed * 10 * 0.9 }")
    [ $((rounds_end - rounds_start)) -ge "$expected" ] ||
        fail "$((rounds_end - rounds_start)) rounds in $elapsed s, fewer than $expected"
fi

# Off while the scene still shows its objects: the loop stops and the rings go (onScreen is unchecked).
markers_shown() { xwininfo -root -children | grep -q '"VANDO Finder markers"'; }
markers_shown || fail "no markers over the scene before --watch-off"
timeout "$TIMEOUT" "$VANDOFINDER" --watch-off >"$WORK/send.log" 2>&1 || fail "vandofinder --watch-off: exit $?: $(cat "$WORK/send.log")"
wait_until "the markers gone after --watch-off" eval '! markers_shown'
off=$(rounds)
sleep 1
[ "$(rounds)" -le $((off + 1)) ] || fail "$(($(rounds) - off)) rounds after --watch-off"
log "--watch-off: the loop stopped and the markers are gone"
touch "$WORK/scene/quit"
status=0
wait "$SCENE_PID" || status=$?
sed 's/^/    /' "$WORK/scene.log" | grep -v '^    step [0-9]*: [0-9.]* ms$' || true
[ "$status" -eq 0 ] || fail "the rings did not follow the scene (e2escene exit $status)"


