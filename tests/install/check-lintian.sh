#!/bin/sh
# Builds the Debian package as `make package` does, into a scratch directory, and runs lintian on it:
# no error and no warning (lintian's informational notes are shown, not counted).
# Usage: check-lintian.sh BUILD_DIR
set -eu
build=$1
check=check-lintian
. "$(dirname "$0")/common.sh"
command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps.sh installs it"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb=$(find "$scratch/out" -maxdepth 1 -name 'vandofinder_*.deb')
[ -n "$deb" ] || fail "cpack made no vandofinder_*.deb"
status=0
lintian --tag-display-limit 0 --display-info "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || status=$?
cat "$scratch/lintian.txt"
grep -q '^[EW]: ' "$scratch/lintian.txt" && fail "lintian reports errors or warnings on $(basename "$deb")"
[ "$status" -eq 0 ] || { cat "$scratch/lintian.err" >&2; fail "lintian exit code $status"; }
echo "check-lintian: $(basename "$deb"): no error and no warning"
