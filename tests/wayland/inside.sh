#!/bin/bash
# The inside of session.sh, run as the unprivileged user: starts the desktop, runs the command,
# stops the desktop.
set -eu
work=$1
shift
cd "$work"
pids=""
bus_pid=""
stop_all() {
    status=$?
    # The portal and its back ends, which the bus started, first; then what was started here.
    [ -z "$bus_pid" ] || pids="$(ps -o pid= --ppid "$bus_pid" 2>/dev/null | tr '\n' ' ') $pids"
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        for log in sway.log bus.log pipewire.log; do
            [ -s "$log" ] && { echo "--- $log:" >&2; tail -n 30 "$log" >&2; }
        done
    fi
    exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM
wait_for() {
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "timed out waiting for: $*" >&2
    return 1
}

export XDG_CURRENT_DESKTOP=sway:GNOME XDG_SESSION_TYPE=wayland
unset DISPLAY

dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile >bus.log 2>&1 &
bus_pid=$!
pids="$! $pids"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
wait_for test -S "$XDG_RUNTIME_DIR/bus"

cat >sway.conf <<CONF
output * resolution 1024x768 position 0 0 bg $work/desktop.png stretch
default_border none
default_floating_border none
focus_follows_mouse no
xwayland disable
for_window [title="^VANDO Finder build"] floating enable, move position 0 0
CONF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c sway.conf >sway.log 2>&1 &
pids="$! $pids"
wayland_socket() { ls "$XDG_RUNTIME_DIR"/wayland-[0-9] 2>/dev/null | head -n 1 | grep .; }
wait_for wayland_socket
WAYLAND_DISPLAY=$(basename "$(wayland_socket)")
export WAYLAND_DISPLAY
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE

pipewire >pipewire.log 2>&1 &
pids="$! $pids"

# The background is drawn once swaybg is up: wait until grim sees the picture's size.
wait_for grim "$work/started.png"

export QT_QPA_PLATFORM=wayland
"$@"
