#!/usr/bin/env bash
# The plug-in binaries export their entry points and nothing else: no recordings, no
# JUCE or C++ library code that could clash with another plug-in in the same host.
#
#   exported-symbols.sh BUILD_DIR
set -euo pipefail
build=$1
fail=0

check() { # binary allowed-symbols...
    local binary=$1
    shift
    [ -f "$binary" ] || { echo "FAIL missing: $binary"; fail=1; return; }
    # Symbols the linker itself defines for every shared object are not exports of ours.
    local extra
    extra=$(nm -D --defined-only "$binary" | awk '{ print $NF }' | grep -vxF -e _init -e _fini -e _edata -e _end -e __bss_start $(printf -- '-e %s ' "$@") || true)
    if [ -n "$extra" ]; then
        echo "FAIL $binary also exports:"
        sed 's/^/  /' <<< "$extra" | head -n 20
        fail=1
    else
        echo "ok   $(basename "$binary"): $(nm -D --defined-only "$binary" | awk '{ printf "%s ", $NF }')"
    fi
}

for plugin in Zembatrix "Zembatrix Multi"; do
    artefacts="$build/$(tr -d ' ' <<< "$plugin")_artefacts/Release"
    [ -d "$artefacts" ] || continue
    check "$artefacts/VST3/$plugin.vst3/Contents/x86_64-linux/$plugin.so" GetPluginFactory ModuleEntry ModuleExit
    check "$artefacts/LV2/$plugin.lv2/lib$plugin.so" lv2_descriptor lv2ui_descriptor
done

exit $fail
