#!/usr/bin/env bash
# Opens the "Load Custom" file chooser of the stand-alone app in a virtual display and
# checks that the app goes on running (its quit timer fires while the chooser is open)
# and quits cleanly with it open: the chooser never runs a modal loop of its own.
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home" WORK="$work" APP="$app"

status=0
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash -c '
    "$APP" --choose-sample 3 --quit-after 5 > "$WORK/app.log" 2>&1 &
    pid=$!
    seen=0
    for i in $(seq 1 60); do
        sleep 0.1
        if xwininfo -root -tree 2> /dev/null | grep -q "Choose a sample for track 3"; then seen=1; break; fi
    done
    wait $pid
    code=$?
    [ "$seen" = 1 ] || { echo "the chooser window never opened"; exit 1; }
    exit $code
' || status=$?
cat "$work/app.log"

[ "$status" -eq 0 ] || { echo "failed with status $status"; exit 1; }
echo "the chooser opened, the app kept running and quit cleanly"
