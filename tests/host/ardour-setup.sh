# Sourced by the Ardour host tests: what every headless Ardour 7 run here needs.

# ardour_prepare FORMAT ARTEFACTS_DIR WORK_DIR [BUNDLE]: a fresh WORK_DIR whose home
# holds Ardour's configuration and caches (and our settings file), and the plug-in where
# Ardour finds it: the LV2 on LV2_PATH, or the VST3 bundle copied into ~/.vst3 and scanned.
ardour_prepare() {
    local format=$1 artefacts=$2 work=$3 bundle=${4:-Zembatrix}
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

    rm -rf "$work"
    mkdir -p "$work/home"
    export HOME="$work/home"
    export ARDOUR_TESTS_DIR="$here" # where the Lua scripts find what they share

    if [ "$format" = lv2 ]; then
        export LV2_PATH="$artefacts/LV2:/usr/lib/lv2"
    else
        mkdir -p "$HOME/.vst3"
        cp -r "$artefacts/VST3/$bundle.vst3" "$HOME/.vst3/"
        timeout 120 ardour7-lua "$here/ardour-discover.lua" "$work/discover" > "$work/discover.log" 2>&1 || { cat "$work/discover.log"; exit 1; }
        LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/$bundle.vst3"
    fi
}

# ardour_float_export_preset: the export preset "zembatrix-groove" in the home made above.
# Ardour's own WAV presets dither to 16 bits, and dither noise would hide where a hit
# starts: this one exports floats, undithered, at the session's rate.
ardour_float_export_preset() {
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
}
