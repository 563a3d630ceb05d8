#!/usr/bin/env bash
# The stand-alone app with editorScale 2 in the user's settings file, in a virtual
# display: its window opens about twice the size of the 720 x 480 panel, and a click on
# track 1's mute button where the scaled editor shows it mutes track 1 (read back from
# the state the app saves when it quits).
#
#   standalone-scale.sh APP WORK_DIR
set -euo pipefail
app=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/home/.config/Zembatrix"

export HOME="$work/home"   # keep the run's settings away from the user's
cat > "$HOME/.config/Zembatrix/Zembatrix.settings" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="editorScale" val="2"/>
</PROPERTIES>
EOF

# Runs inside the virtual display: start the app, find its window, click, let it quit.
cat > "$work/inside.sh" << 'EOF'
set -u
app=$1
work=$2
. "$3/app-window.sh"
"$app" --quit-after 6 > "$work/app.log" 2>&1 &
pid=$!

wait_for_window "$pid"
sleep 1
find_editor 1440 960
echo "window $width x $height"

xdotool mousemove --window "$window" $(( left + 2 * 76 )) $(( top + 2 * 292 )) click 1

wait "$pid"
EOF

status=0
timeout 60 xvfb-run -a -s "-screen 0 2560x1600x24 -noreset" bash "$work/inside.sh" "$app" "$work" "$here" > "$work/run.log" 2>&1 || status=$?
cat "$work/run.log"
[ "$status" -eq 0 ] || { echo "the run failed with status $status"; cat "$work/app.log"; exit 1; }

read -r width height < <(awk '/^window/ { print $2, $4 }' "$work/run.log")
# Twice 720 x 480 plus the window's title bar and border.
[ "$width" -ge 1440 ] && [ "$width" -le 1460 ] && [ "$height" -ge 960 ] && [ "$height" -le 1010 ] ||
    { echo "FAIL the window is $width x $height, not about 1440 x 960"; exit 1; }

python3 "$here/plugin_state.py" read "$HOME/.config/Zembatrix/ZembatrixStandalone.settings" > "$work/state.txt"
muted=$(awk '$1 == "ismu1" { print $2 }' "$work/state.txt")
[ "$muted" = 1 ] || [ "$muted" = 1.0 ] || { echo "FAIL the click did not mute track 1 (ismu1 = '$muted')"; exit 1; }
echo "the editor opened at 200 % and a click on a scaled button reached it"
