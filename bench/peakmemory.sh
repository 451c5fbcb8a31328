#!/bin/sh
# Peak memory of the headless scanner on a 3840x2160 picture, against the budget of
# 1.5 x (4 bytes of picture + 12 bytes of channel buffer) per pixel + 40 MB.
# Usage: bench/peakmemory.sh BUILD_DIR
set -eu
build=$1
width=3840
height=2160
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/benchpicture" photo $width $height "$work/photo.png"
/usr/bin/time -v "$build/tools/vandofinder-scan" -o "$work/results.dat" "$work/photo.png" \
    2>"$work/time.txt"
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
budget_kb=$(( (width * height * 16 * 3 / 2 + 40 * 1024 * 1024) / 1024 ))
echo "vandofinder-scan on ${width}x${height}: peak RSS $((peak_kb / 1024)) MB," \
     "budget 1.5 x 16 B/pixel + 40 MB = $((budget_kb / 1024)) MB" \
     "($(grep -c . "$work/results.dat") hits)"
[ "$peak_kb" -lt "$budget_kb" ] && echo "peak RSS within budget" || echo "peak RSS OVER budget"
