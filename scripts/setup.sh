#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the product need. Skips apt
# entirely when everything is already installed, so a warm machine starts at once.
set -euo pipefail

packages=(
    juce-modules-source   # JUCE 7.0.5 and, through it, the X11, ALSA, freetype and codec dev packages
    cmake ninja-build g++ pkg-config ccache
    libgtest-dev libbenchmark-dev
    xvfb xauth x11-utils  # the stand-alone app and the LV2 editor run in a virtual display in tests
    lilv-utils lv2-dev sordi   # lv2ls, lv2info and lv2_validate check the LV2 bundle
    jalv jackd2                # the LV2 plug-in played under JACK
    ardour                     # Ardour 7 sessions with the LV2 and VST3 plug-ins (headless)
    clang libclang-rt-14-dev   # sanitizer builds and libFuzzer
    clang-format               # the format check
    python3                    # small helpers of the host tests
)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
