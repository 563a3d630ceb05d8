#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the soak, the
# host tests (stand-alone app, lilv, lv2_validate, jalv under JACK, Ardour with LV2 and
# VST3), then the sanitizer builds (AddressSanitizer, UndefinedBehaviorSanitizer and
# ThreadSanitizer over the unit tests, and the fuzzers).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
(cd build && ctest --output-on-failure --no-tests=error --timeout 600)
bash scripts/sanitize.sh
