#!/usr/bin/env bash
# The LV2 bundle is listed by lilv under its URN and describes a MIDI-driven instrument
# with the given number of audio outputs (2 for Zembatrix, 18 for Zembatrix Multi).
#
#   lv2-bundle.sh BUNDLE URN AUDIO_OUTPUTS
set -eu
bundle_dir=$(dirname "$1")   # the folder that holds the bundle
uri=$2
outputs=$3

export LV2_PATH="$bundle_dir:/usr/lib/lv2"   # the system bundles describe the plug-in classes
grep -qx "$uri" <<< "$(lv2ls)" || { echo "lv2ls does not list $uri"; lv2ls; exit 1; }

info=$(lv2info "$uri")
sed -n 1,12p <<< "$info"
grep -q "Class: *Instrument Plugin" <<< "$info" || { echo "not an instrument"; exit 1; }
audio_ports=$(grep -c 'lv2core#AudioPort' <<< "$info")
audio_outputs=$(awk '/^\tPort [0-9]+:/ { n += audio && output; audio = output = 0 }
                     /lv2core#AudioPort/ { audio = 1 } /lv2core#OutputPort/ { output = 1 }
                     END { print n + (audio && output) }' <<< "$info")
[ "$audio_ports" -eq "$outputs" ] && [ "$audio_outputs" -eq "$outputs" ] ||
    { echo "expected $outputs audio ports, all outputs; found $audio_ports audio ports, $audio_outputs outputs"; exit 1; }
grep -q "midi:MidiEvent" "$1/dsp.ttl" || { echo "the event input does not take MIDI"; exit 1; }
echo "LV2 bundle OK"
