#!/usr/bin/env bash
# Starts the stand-alone app in a virtual display, lets it show its window, takes a
# screenshot and checks that it quits cleanly by itself.
set -euo pipefail
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home"

export HOME="$work/home"   # keep the run's settings away from the user's
cd "$work"

status=0
timeout 60 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$app" --quit-after 4 --screenshot window.png > app.log 2>&1 || status=$?
cat app.log

[ "$status" -eq 0 ] || { echo "the app exited with status $status"; exit 1; }
[ -s window.png ] || { echo "no screenshot was written"; exit 1; }
settings="$HOME/.config/Zembatrix"
[ -f "$settings/Zembatrix.settings" ] || { echo "the user-kit settings file was not created"; exit 1; }
grep -q 'name="filterState"' "$settings/ZembatrixStandalone.settings" || { echo "the app did not save its state at exit"; exit 1; }
echo "stand-alone app started, showed its window and quit cleanly"
