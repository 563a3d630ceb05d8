#!/usr/bin/env bash
# Configures and builds into build/ (Release, Ninja), installing what is missing first.
#
#   build.sh app       the stand-alone app and zembatrix-render only (scripts/run.sh)
#   build.sh package   what the Debian package holds: the app, zembatrix-render and both
#                      plug-ins as VST3 and LV2 (scripts/package.sh)
#   build.sh           everything: both plug-ins in every format, tests, benchmarks, tools
set -euo pipefail
cd "$(dirname "$0")/.."

# ccache keys on paths relative to the checkout, so any clone reuses the same cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

if [ "${1:-}" = app ]; then
    bash scripts/setup.sh app
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBATRIX_BUILD_TESTS=OFF -DZEMBATRIX_BUILD_BENCHMARKS=OFF
    cmake --build build --parallel "$(nproc)" --target Zembatrix_Standalone zembatrix-render
elif [ "${1:-}" = package ]; then
    bash scripts/setup.sh package
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBATRIX_BUILD_TESTS=OFF -DZEMBATRIX_BUILD_BENCHMARKS=OFF -DZEMBATRIX_BUILD_MULTI=ON
    cmake --build build --parallel "$(nproc)" --target Zembatrix_Standalone zembatrix-render Zembatrix_VST3 Zembatrix_LV2 \
        ZembatrixMulti_VST3 ZembatrixMulti_LV2
else
    bash scripts/setup.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBATRIX_BUILD_TESTS=ON -DZEMBATRIX_BUILD_BENCHMARKS=ON
    cmake --build build --parallel "$(nproc)"
fi
