#!/bin/sh
# monitors.sh [MONITOR...] -- COMMAND [ARGUMENT...]: splits the X screen into RandR monitors, each
# MONITOR as `xrandr --setmonitor` takes it ("NAME GEOMETRY OUTPUTS"), then runs the command. The X
# server must run with -noreset, or it forgets the monitors as soon as xrandr disconnects.
set -eu
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    # shellcheck disable=SC2086 # the three words of one monitor
    xrandr --setmonitor $1 >/dev/null
    shift
done
shift
exec "$@"
