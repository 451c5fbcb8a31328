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

# Peak memory of learning: one example on a 1920x1080 screen of real game art with two screens to
# avoid (learnbench --scenes writes them; skipped without wesnoth-1.16-data), game-art settings
# (LearnSettings::forGameArt()).
if learn_args=$("$build/bench/learnbench" --scenes "$work"); then
    # shellcheck disable=SC2086 # the arguments are file names without spaces, made above
    /usr/bin/time -v "$build/tools/vandofinder-scan" --learn Object $learn_args --size 15 --margin 7 \
        --copy-size 13 --max-tests 16 --tolerance 12 -o "$work/learned.json" 2>"$work/learn-time.txt" || true
    learn_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/learn-time.txt")
    learn_s=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/learn-time.txt")
    echo "vandofinder-scan --learn on three 1920x1080 screens of game art: peak RSS $((learn_kb / 1024)) MB" \
         "(budget 256 MB), $learn_s wall clock"
else
    echo "learning's peak memory skipped: no game art (wesnoth-1.16-data)"
fi
