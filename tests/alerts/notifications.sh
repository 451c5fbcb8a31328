#!/bin/sh
# Runs a suite of the desktop notifications on a private session bus (dbus-run-session), on which no
# service is started on demand: only the notification server that the suite starts itself (dunst,
# on a private Xvfb) answers there. Exit code 77 (skipped), with the reason, where a program is
# missing. Usage: notifications.sh BUS-CONFIG SUITE [ARGUMENT...]
set -eu
config=$1
shift
for program in dbus-run-session dbus-daemon dbus-monitor dunst Xvfb; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "notifications.sh: skipped: $program is missing (scripts/install-deps.sh installs it)" >&2
        exit 77
    fi
done
exec dbus-run-session --config-file="$config" -- "$@"
