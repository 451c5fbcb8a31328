#!/bin/bash
# The window destroyed from outside (xdotool windowclose, as a window manager's kill does) while a
# scan runs: the program ends as after a close, with exit code 0, instead of running on without a
# window. The scan is of a flood (a signature that every pixel passes), so that it lasts.
set -eu
. "$(dirname "$0")/lib.sh"

start_x
start_flooding_app
log "clicking Find Objects, then destroying the window"
click_find
sleep 0.2
xdotool windowclose "$WIN"
CLOSING=1
wait_ended "vandofinder to end after its window was destroyed"
[ "$STATUS" -eq 0 ] || fail "vandofinder ended with exit code $STATUS"
log "vandofinder ended with exit code 0"
