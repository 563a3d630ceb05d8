#!/usr/bin/env bash
# The stand-alone app in a virtual display: a Shift-click on track 2's instrument button
# opens the track page, and dragging the start mark on its waveform from the left edge
# to a quarter of the way in sets track 2's start (read back from the state the app
# saves when it quits); the end mark stays where it was, so the length shrinks to 75 %.
#
#   standalone-track-page.sh APP WORK_DIR
set -euo pipefail
app=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/home/.config/Zembatrix"
export HOME="$work/home"   # keep the run's settings away from the user's

cat > "$work/inside.sh" << 'INSIDE'
set -u
app=$1
work=$2
. "$3/app-window.sh"
"$app" --quit-after 8 > "$work/app.log" 2>&1 &
pid=$!

wait_for_window "$pid"
sleep 1
find_editor 720 480
at() { echo $(( left + $1 )) $(( top + $2 )); }

# Track 2's instrument button, with Shift held.
xdotool mousemove --window "$window" $(at 125 330)
xdotool keydown shift click 1 keyup shift
sleep 0.5

# The waveform spans x 88 to 632 inside the page; its start mark sits at 88. Drag it
# to a quarter: 88 + 544 / 4 = 224.
xdotool mousemove --window "$window" $(at 88 204) mousedown 1
for x in 120 160 200 224; do
    xdotool mousemove --window "$window" $(at $x 204)
    sleep 0.05
done
xdotool mouseup 1

wait "$pid"
INSIDE

status=0
timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$work/inside.sh" "$app" "$work" "$here" > "$work/run.log" 2>&1 || status=$?
cat "$work/run.log"
[ "$status" -eq 0 ] || { echo "the run failed with status $status"; cat "$work/app.log"; exit 1; }

python3 "$here/plugin_state.py" read "$HOME/.config/Zembatrix/ZembatrixStandalone.settings" > "$work/state.txt"
start=$(awk '$1 == "start2" { print $2 }' "$work/state.txt")
length=$(awk '$1 == "length2" { print $2 }' "$work/state.txt")
other=$(awk '$1 == "start1" { print $2 }' "$work/state.txt")
python3 - "$start" "$length" "$other" << 'CHECK'
import sys
start, length, other = sys.argv[1:]
if not start or not length:
    sys.exit("FAIL the saved state holds no start2 / length2: the drag set nothing")
if abs(float(start) - 25.0) > 1.0 or abs(float(length) - 75.0) > 1.0:
    sys.exit(f"FAIL start2 = {start}, length2 = {length}; expected about 25 and 75")
if other:
    sys.exit(f"FAIL track 1 was shaped too (start1 = {other})")
print(f"the page opened on a Shift-click and the drag set start2 = {start}, length2 = {length}")
CHECK
