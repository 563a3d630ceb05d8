#!/usr/bin/env bash
# Installs the Debian packages that are missing. Skips apt entirely when everything is
# already installed, so a warm machine starts at once.
#
#   setup.sh app       what building and running the product needs (scripts/run.sh)
#   setup.sh package   that, and what making the Debian package needs (scripts/package.sh)
#   setup.sh           all of that, and everything the tests need (scripts/test.sh)
set -euo pipefail

packages=(
    juce-modules-source   # JUCE 7.0.5 and, through it, the X11, ALSA, freetype and codec dev packages
    libjack-jackd2-dev    # the stand-alone app's JACK support (its header; the library is loaded at run time)
    libexpat1-dev         # the XML reader of states, the settings file and Hydrogen kits
    libarchive-dev        # kit archives (.h2drumkit and others)
    libsndfile1-dev       # the sample formats JUCE does not read (W64, CAF, AU, VOC, MP3)
    cmake ninja-build g++ pkg-config ccache
)

if [ "${1:-}" != app ]; then
    packages+=(
        dpkg-dev file              # cpack's Debian package: dpkg-shlibdeps finds the dependencies in the binaries
    )
fi

if [ "${1:-}" != app ] && [ "${1:-}" != package ]; then
    packages+=(
        libgtest-dev libbenchmark-dev
        xvfb xauth x11-utils xdotool  # the stand-alone app and the LV2 editor run in a virtual display in tests
        desktop-file-utils         # the installed desktop entry is validated
        lilv-utils lv2-dev sordi   # lv2ls, lv2info and lv2_validate check the LV2 bundle
        jalv jackd2                # the LV2 plug-in played under JACK
        ardour                     # Ardour 7 sessions with the LV2 and VST3 plug-ins (headless)
        clang libclang-rt-14-dev   # sanitizer builds and libFuzzer
        clang-format               # the format check
        python3                    # small helpers of the host tests
        lintian appstream man-db   # the Debian package is checked: lintian, its AppStream listing, its manual pages
        libxcursor1 libxinerama1 libxrandr2 libxss1  # ... and every library its binaries open is matched to its package
    )
fi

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
