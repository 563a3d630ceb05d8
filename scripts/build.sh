#!/usr/bin/env bash
# Configures and builds into build/ (Release, Ninja), installing what is missing first.
#
#   build.sh app     the stand-alone app and zembatrix-render only (scripts/run.sh)
#   build.sh         everything: both plug-ins in every format, tests, benchmarks, tools
set -euo pipefail
cd "$(dirname "$0")/.."

# ccache keys on paths relative to the checkout, so any clone reuses the same cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

if [ "${1:-}" = app ]; then
    bash scripts/setup.sh app
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBATRIX_BUILD_TESTS=OFF -DZEMBATRIX_BUILD_BENCHMARKS=OFF
    cmake --build build --parallel "$(nproc)" --target Zembatrix_Standalone zembatrix-render
else
    bash scripts/setup.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBATRIX_BUILD_TESTS=ON -DZEMBATRIX_BUILD_BENCHMARKS=ON
    cmake --build build --parallel "$(nproc)"
fi
