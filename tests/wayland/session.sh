#!/bin/bash
# A real Wayland desktop for one test: sway without a screen (headless, software rendering) with a
# known picture as its background, a session bus, PipeWire and the desktop portal with its wlroots
# (Screenshot) and GTK (Access) back ends, all run as an unprivileged user (sway refuses root; as
# root the user vandotest is created). Runs the command given inside that desktop, then stops
# everything it started.
#
#   session.sh WORKDIR PICTURE COMMAND...
#
# WORKDIR: a fresh directory for the session's files, written by the user; the command starts there.
# Inside, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_CURRENT_DESKTOP=sway:GNOME are set, and
# QT_QPA_PLATFORM=wayland. Exit code: the command's; 77 (skipped) with the reason when something
# needed is missing here.
set -eu
work=$1
picture=$2
shift 2

skip() {
    echo "SKIPPED: $*: scripts/install-deps.sh installs it" >&2
    exit 77
}
for tool in sway swaybg grim pipewire dbus-daemon dbus-update-activation-environment runuser; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
done
for program in xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk; do
    [ -x "/usr/libexec/$program" ] || skip "$program is missing"
done
qt_plugins=$(ls -d /usr/lib/*/qt6/plugins/platforms 2>/dev/null | head -n 1)
[ -n "$qt_plugins" ] && ls "$qt_plugins"/libqwayland-*.so >/dev/null 2>&1 ||
    skip "Qt's Wayland platform (qt6-wayland) is missing"

if [ "$(id -u)" -eq 0 ]; then
    user=vandotest
    if ! id "$user" >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
            skip "the unprivileged user $user could not be created"
    fi
else
    user=$(id -un)
fi

here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/runtime"
work=$(cd "$work" && pwd)
cp "$picture" "$work/desktop.png"
chmod 700 "$work/runtime"

# The user must reach these scripts and the build tree. A checkout in a private directory (such as
# one made by mktemp -d) lets nobody else through: each such directory above them is opened for
# passing through (o+x, not for listing) while the test runs, and gets its own mode back afterwards.
reopened=()
restore_modes() {
    for entry in "${reopened[@]}"; do chmod "${entry%%:*}" "${entry#*:}" || true; done
}
if [ "$(id -u)" -eq 0 ]; then
    chown -R "$user" "$work"
    trap restore_modes EXIT
    for start in "$here" "$work"; do
        dir=$(dirname "$start")
        while [ "$dir" != / ]; do
            if ! runuser -u "$user" -- test -x "$dir"; then
                reopened+=("$(stat -c %a "$dir"):$dir")
                chmod o+x "$dir"
            fi
            dir=$(dirname "$dir")
        done
    done
fi

# A clean environment, but for the sanitizers' settings of a sanitizer build.
environment=(PATH="$PATH" HOME="$work" LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime")
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!name:-}" ] || environment+=("$name=${!name}")
done
status=0
if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- env -i "${environment[@]}" bash "$here/inside.sh" "$work" "$@" ||
        status=$?
else
    env -i "${environment[@]}" bash "$here/inside.sh" "$work" "$@" || status=$?
fi
exit "$status"
