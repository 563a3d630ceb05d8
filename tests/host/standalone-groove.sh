#!/usr/bin/env bash
# The stand-alone app plays a groove with no MIDI in: in a virtual display and through a
# JACK dummy server of the test's own, its output is silent until Play on the groove
# control is clicked, and holds the groove afterwards. Just before it quits, the app
# writes a screenshot of its window while the groove plays.
#
#   standalone-groove.sh APP WORK_DIR
set -u
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/jack-server.sh"
work=$2
rm -rf "$work"
mkdir -p "$work/home/.config/Zembatrix"
export HOME="$work/home"   # keep the run's settings away from the user's
trap stop_jack EXIT

period=1024
start_jack $period "$work/jackd.log" || fail "the JACK server did not start"

# The app plays through JACK, to the dummy server's "system" ports.
cat > "$HOME/.config/Zembatrix/ZembatrixStandalone.settings" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML

# Runs inside the virtual display: start the app, record a second of it, click Play,
# record again, and let it quit with its screenshot.
cat > "$work/inside.sh" << 'SCRIPT'
set -u
app=$1
work=$2
. "$3/app-window.sh"
cd "$work"
"$app" --quit-after 9 --screenshot window.png > app.log 2>&1 &
pid=$!

wait_for_window "$pid"

for _ in $(seq 40); do
    jack_lsp 2>/dev/null | grep -q '^Zembatrix:out_2$' && break
    sleep 0.25
done
jack_lsp | grep -q '^Zembatrix:out_2$' || { echo "the app has no JACK outputs"; jack_lsp; kill "$pid"; exit 1; }

timeout 10 jack_rec -f before.wav -d 1 -b 16 Zembatrix:out_1 Zembatrix:out_2 > rec-before.log 2>&1

# Play sits at (226 + 18, 14 + 13) on the 720 x 480 panel, which fills the window below
# its title bar, inside a thin border.
find_editor 720 480
xdotool mousemove --window "$window" $(( left + 244 )) $(( top + 27 )) click 1
sleep 0.5

timeout 10 jack_rec -f after.wav -d 3 -b 16 Zembatrix:out_1 Zembatrix:out_2 > rec-after.log 2>&1
wait "$pid"
SCRIPT

status=0
timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$work/inside.sh" "$app" "$work" "$here" > "$work/run.log" 2>&1 || status=$?
cat "$work/run.log"
[ "$status" -eq 0 ] || fail "the run failed with status $status"

peak() { python3 -c "
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    samples = array.array('h', w.readframes(w.getnframes()))
print(max((abs(s) for s in samples), default=0))" "$1"; }

before=$(peak "$work/before.wav")
after=$(peak "$work/after.wav")
echo "peak before Play $before, after $after"
[ "$before" -lt 30 ] || fail "the app sounded before Play, with no MIDI in"
[ "$after" -gt 1000 ] || fail "Play made no sound"
[ -s "$work/window.png" ] || fail "no screenshot was written"
echo "the stand-alone app played its groove with no MIDI in"
