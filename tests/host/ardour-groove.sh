#!/usr/bin/env bash
# The groove player follows Ardour's transport and tempo: a session at 96 BPM (headless,
# dummy backend) with Zembatrix playing "Bossa Nova/Main", only the rim track audible,
# is reloaded in a new process and its first four bars are exported. The rim's onsets
# must lie on the 3-2 clave of that tempo's grid.
#
#   ardour-groove.sh lv2|vst3 ARTEFACTS_DIR WORK_DIR
set -eu
format=$1
artefacts=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)

. "$here/ardour-setup.sh"
ardour_prepare "$format" "$artefacts" "$work"
ardour_float_export_preset

session="$work/session"
timeout 120 ardour7-lua "$here/ardour-groove.lua" create "$format" "$session" > "$work/create.log" 2>&1 || { cat "$work/create.log"; exit 1; }
grep -q "created and saved" "$work/create.log" || { cat "$work/create.log"; exit 1; }

# The groove and the rim on track 2 are not host parameters: they go into the state
# the plug-in saved (LV2: its state folder, VST3: the session file). With no grooveMode
# the groove follows the host.
if [ "$format" = lv2 ]; then
    state="$(ls -dt "$session"/plugins/*/state* | head -n 1)/state.ttl"
else
    state="$session/groove.ardour"
fi
python3 "$here/plugin_state.py" set "$state" "groove=Bossa Nova/Main" inst1=Cmar

# Four bars at 96 BPM are 10 s; a quarter more, so that the hit on bar 5 is whole.
# Ardour 7.3 headless now and then corrupts its memory while exporting (in a session
# without any plug-in as well): it then crashes, and the file may hold garbage. Only an
# export whose process ends cleanly counts.
seconds=10.625
for try in 1 2 3 4; do
    rm -rf "$work/export"
    timeout 60 ardour7-lua "$here/ardour-groove.lua" export "$format" "$session" "$work/export" $seconds > "$work/export.log" 2>&1 && break
    echo "(export $try: Ardour exited with status $?)"
    [ $try -lt 4 ] || { cat "$work/export.log"; echo "FAIL no export ended cleanly"; exit 1; }
done
grep -qx "session tempo 96.000" "$work/export.log" || { cat "$work/export.log"; echo "FAIL the session is not at 96 BPM"; exit 1; }

# Clave 3-2 over two bars: quarters 0, 1.5, 3 | 5, 6.5.
python3 "$here/groove_onsets.py" "$work/export/groove.wav" $seconds 96 8 0 1.5 3 5 6.5
