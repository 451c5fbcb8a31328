#!/bin/bash
# How often the desktop portal's screenshot can be taken on a real Wayland desktop (headless sway
# with xdg-desktop-portal-wlr, as the Wayland test runs it; no dialog there): the headless scanner's
# --capture ROUNDS times, against as many scans of a stored picture, so that the start of the
# process drops out of the figure.
#
#   bench/portalrate.sh BUILD [ROUNDS]
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$here/../data/sample.png" "$work/desktop.png"
cat >"$work/rate.sh" <<'INSIDE'
set -eu
for _ in $(seq 200); do grim shown.png >/dev/null 2>&1 && break; sleep 0.1; done
# the first request starts the portal on the bus
for _ in 1 2 3; do "$SCAN" --capture -o first.dat >/dev/null 2>&1 && break; done
milliseconds() { echo $(($(date +%s%N) / 1000000)); }
start=$(milliseconds)
for _ in $(seq "$ROUNDS"); do "$SCAN" --capture -o capture.dat >/dev/null 2>&1; done
captures=$(($(milliseconds) - start))
start=$(milliseconds)
for _ in $(seq "$ROUNDS"); do "$SCAN" -o stored.dat shown.png >/dev/null 2>&1; done
stored=$(($(milliseconds) - start))
per=$(((captures - stored) * 1000 / ROUNDS))
echo "portal screenshots on sway: $ROUNDS in $captures ms with the scanner's start, $stored ms for as many scans of a stored picture"
echo "one screenshot through the portal: $((per / 1000)).$(printf %03d $((per % 1000))) ms, at most $((ROUNDS * 1000 / (captures - stored > 0 ? captures - stored : 1))) a second"
INSIDE
bash "$here/../tests/wayland/session.sh" "$work/session" "$work/desktop.png" \
    env SCAN="$build/tools/vandofinder-scan" ROUNDS="$rounds" VANDOFINDER_PORTAL_TIMEOUT_MS=20000 bash "$work/rate.sh"
