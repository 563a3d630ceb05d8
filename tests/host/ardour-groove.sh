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

rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home"   # Ardour's configuration and caches, and our settings file

if [ "$format" = lv2 ]; then
    export LV2_PATH="$artefacts/LV2:/usr/lib/lv2"
else
    mkdir -p "$HOME/.vst3"
    cp -r "$artefacts/VST3/Zembatrix.vst3" "$HOME/.vst3/"
    timeout 120 ardour7-lua "$here/ardour-discover.lua" "$work/discover" > "$work/discover.log" 2>&1 || { cat "$work/discover.log"; exit 1; }
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/Zembatrix.vst3"
fi

# Ardour's own WAV presets dither to 16 bits, and dither noise would hide where a
# hit starts: export floats, undithered, at the session's rate.
mkdir -p "$HOME/.config/ardour7/export"
cat > "$HOME/.config/ardour7/export/zembatrix-groove.format" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Zembatrix groove" id="0c6f1b9e-5e4a-4d36-9a51-7a0d2e6b1f02">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"/></Start>
      <End><Trim enabled="false"/><Add enabled="false"/></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
EOF
cat > "$HOME/.config/ardour7/export/zembatrix-groove.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="0c6f1b9e-5e4a-4d36-9a51-7a0d2e6b1f01" name="zembatrix-groove">
  <ExportFormat id="0c6f1b9e-5e4a-4d36-9a51-7a0d2e6b1f02"/>
  <ExportFilename>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
EOF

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
