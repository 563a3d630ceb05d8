#!/usr/bin/env bash
# Installs what is missing, builds what the package holds, and makes the Debian package
# build/zembatrix_<version>_amd64.deb (cpack, as cmake/Packaging.cmake sets it up).
# Install it with:  sudo apt install ./build/zembatrix_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh package

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb="build/zembatrix_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd build && cpack -G DEB --config CPackConfig.cmake)
[ -f "$deb" ] || { echo "cpack did not write $deb"; exit 1; }

echo "The package is $deb; install it with:  sudo apt install ./$deb"
