#!/usr/bin/env bash
# The Groove parameter as Ardour automates it: a session at 96 BPM (headless, dummy
# backend) with Zembatrix playing "Bossa Nova/Main", only the shaker (track 5, panned
# left) and the chocalho (track 8, panned right) audible, and Groove automated in one
# step from 1 (Main) to 2 (Variation) at STEP_QUARTER (default 16: bar 5's first
# sample). Main plays the shaker's sixteenths and no chocalho, Variation the
# chocalho's and no shaker. The session is reloaded in a new process and six bars are
# exported twice: with the automation playing, and with it off. Without it the shaker
# plays throughout and the chocalho never; with it the chocalho must start on bar 5's
# first sample and the shaker stop there, since a change lands at the next bar line.
#
# Ardour 7 hands an LV2 with a MIDI input its automation only at the start of each
# process cycle (it does not split the cycle at an automation point, see
# LV2Plugin::requires_fixed_sized_buffers), so a step right on the bar line reaches
# the plug-in after the bar's first block has played, and lands a bar later. A VST3
# gets the step at the start of the cycle it falls in. Hence the LV2 test steps a beat
# early (STEP_QUARTER 15).
#
#   ardour-groove-automation.sh lv2|vst3 ARTEFACTS_DIR WORK_DIR [STEP_QUARTER]
set -eu
format=$1
artefacts=$2
work=$3
step=${4:-16}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/ardour-setup.sh"
ardour_prepare "$format" "$artefacts" "$work"
ardour_float_export_preset

session="$work/session"
timeout 120 ardour7-lua "$here/ardour-groove-automation.lua" create "$format" "$session" "$step" > "$work/create.log" 2>&1 || { cat "$work/create.log"; exit 1; }
grep -q "created and saved" "$work/create.log" || { cat "$work/create.log"; exit 1; }

# The groove and the tracks' instruments are not host parameters: they go into the
# state the plug-in saved (LV2: its state folder, VST3: the session file). Choosing
# "Bossa Nova/Main" makes Bossa Nova the style whose grooves Groove counts.
if [ "$format" = lv2 ]; then
    state="$(ls -dt "$session"/plugins/*/state* | head -n 1)/state.ttl"
else
    state="$session/groove.ardour"
fi
python3 "$here/plugin_state.py" set "$state" "groove=Bossa Nova/Main" inst4=Shaker inst7=Choc

# Six bars at 96 BPM are 15 s. Ardour 7.3 headless now and then corrupts its memory while
# exporting (see ardour-groove.sh; here about one process in three aborts): only an
# export whose process ends cleanly counts, and with two exports each gets six tries.
seconds=15
export_session() { # MODE
    for try in 1 2 3 4 5 6; do
        rm -rf "$work/export-$1"
        timeout 60 ardour7-lua "$here/ardour-groove-automation.lua" export "$format" "$session" "$work/export-$1" $seconds "$1" > "$work/export-$1.log" 2>&1 && break
        echo "(export $1 $try: Ardour exited with status $?)"
        [ $try -lt 6 ] || { cat "$work/export-$1.log"; echo "FAIL no $1 export ended cleanly"; exit 1; }
    done
    grep -qx "session tempo 96.000" "$work/export-$1.log" || { cat "$work/export-$1.log"; echo "FAIL the session is not at 96 BPM"; exit 1; }
    grep "^Groove automation" "$work/export-$1.log"
}
export_session automated
export_session reference
grep -q "^Groove automation plays" "$work/export-automated.log" || { echo "FAIL the Groove automation was not saved in Play"; exit 1; }

# Bar 5 begins at quarter 16.
python3 "$here/compare_exports.py" "$work/export-reference/groove.wav" "$work/export-automated/groove.wav" $seconds 96 16
