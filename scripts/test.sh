#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit tests, the stand-alone
# app in a virtual display, and the LV2 bundle checks).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
cd build
ctest --output-on-failure --no-tests=error --timeout 600
