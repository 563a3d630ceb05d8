#!/usr/bin/env bash
# The LV2 bundle is listed by lilv under its URN and describes a MIDI-driven instrument
# with a stereo audio output.
set -eu
bundle_dir=$(dirname "$1")   # the folder that holds Zembatrix.lv2
uri=$2

export LV2_PATH="$bundle_dir:/usr/lib/lv2"   # the system bundles describe the plug-in classes
grep -qx "$uri" <<< "$(lv2ls)" || { echo "lv2ls does not list $uri"; lv2ls; exit 1; }

info=$(lv2info "$uri")
sed -n 1,12p <<< "$info"
grep -q "Class: *Instrument Plugin" <<< "$info" || { echo "not an instrument"; exit 1; }
[ "$(grep -c 'lv2core#AudioPort' <<< "$info")" -eq 2 ] || { echo "expected two audio ports"; exit 1; }
grep -q "midi:MidiEvent" "$1/dsp.ttl" || { echo "the event input does not take MIDI"; exit 1; }
echo "LV2 bundle OK"
