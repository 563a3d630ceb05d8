#!/usr/bin/env bash
# Installs what is missing, builds, and starts the stand-alone app. Without a display it
# says so and renders a demo groove with zembatrix-render instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh app

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    out="$PWD/build/demo-groove.wav"
    echo "No display found, so the app cannot open its window."
    echo "Rendering the demo groove (docs/demo-groove.mid) with zembatrix-render instead..."
    build/zembatrix-render --kit "Samba Lento" docs/demo-groove.mid "$out"
    echo "The demo groove is in $out"
    exit 0
fi

exec build/Zembatrix_artefacts/Release/Standalone/Zembatrix "$@"
