#!/usr/bin/env bash
# Installs what is missing, builds, and starts the stand-alone app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
app=build/Zembatrix_artefacts/Release/Standalone/Zembatrix

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the app in a virtual display for a few seconds instead."
    exec xvfb-run -a "$app" --quit-after 5
fi

exec "$app" "$@"
