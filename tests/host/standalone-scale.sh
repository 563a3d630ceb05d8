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
"$app" --quit-after 6 > "$work/app.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 40); do
    window=$(xdotool search --onlyvisible --name '^Zembatrix$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.25
done
[ -n "$window" ] || { echo "no window appeared"; kill "$pid"; exit 1; }
sleep 1

xwininfo -id "$window" > "$work/window.txt"
width=$(awk '/^ *Width:/ { print $2 }' "$work/window.txt")
height=$(awk '/^ *Height:/ { print $2 }' "$work/window.txt")
echo "window $width x $height"

# The editor fills the window below the title bar, inside a thin border.
border=$(( (width - 1440) / 2 ))
top=$(( height - 960 - border ))
xdotool mousemove --window "$window" $(( border + 2 * 76 )) $(( top + 2 * 292 )) click 1

wait "$pid"
EOF

status=0
timeout 60 xvfb-run -a -s "-screen 0 2560x1600x24 -noreset" bash "$work/inside.sh" "$app" "$work" > "$work/run.log" 2>&1 || status=$?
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
