#!/usr/bin/env bash
# cmake --install, as any CMake project: the default prefix (~/.local of the user who
# configured) gives the per-user layout, with the plug-ins in ~/.vst3 and ~/.lv2; an
# explicit prefix is kept as given and gets the system layout under it. DESTDIR is
# honoured, nothing is written into the build tree while installing, and the desktop
# entry is valid, starts the installed app and names an icon where desktops look.
#   install-layout.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

expect() { # path...
    for path in "$@"; do
        [ -e "$path" ] || { echo "missing after install: $path"; exit 1; }
    done
}

entry() { # desktop-file exec-line-path installed-app
    expect "$1"
    desktop-file-validate "$1" || { echo "invalid desktop entry: $1"; exit 1; }
    grep -qx "Exec=$2" "$1" || { echo "$1 does not start $2:"; grep '^Exec' "$1"; exit 1; }
    grep -qx "Icon=zembatrix" "$1" || { echo "$1 names another icon"; exit 1; }
    [ -x "$3" ] || { echo "the app the entry starts is not installed: $3"; exit 1; }
}

install_into() { # destdir
    touch "$work/marker"
    sleep 1
    DESTDIR="$1" cmake --install "$build" > "$1.log"
    written=$(find "$build" -path "$work" -prune -o -newer "$work/marker" -type f ! -name 'install_manifest*.txt' -print | head -5)
    [ -z "$written" ] || { echo "installing wrote into the build tree: $written"; exit 1; }
}

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
restore() { cmake -DCMAKE_INSTALL_PREFIX="$prefix" "$build" > /dev/null 2>&1; }
trap restore EXIT

# The per-user layout, as the build was configured (into a staging folder, so that the
# real home stays untouched).
cmake -DCMAKE_INSTALL_PREFIX="$HOME/.local" "$build" > /dev/null 2>&1
install_into "$work/user"
home="$work/user$HOME"
expect "$home/.vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so" \
       "$home/.lv2/Zembatrix.lv2/manifest.ttl" \
       "$home/.vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
       "$home/.lv2/Zembatrix Multi.lv2/manifest.ttl" \
       "$home/.local/bin/Zembatrix" "$home/.local/bin/zembatrix-render" \
       "$home/.local/share/icons/hicolor/256x256/apps/zembatrix.png"
entry "$home/.local/share/applications/zembatrix.desktop" "$HOME/.local/bin/Zembatrix" "$home/.local/bin/Zembatrix"
# ... and nothing else: the manual pages, the other icon sizes and the AppStream listing
# belong to system installs and the Debian package.
installed=$(cd "$work/user$HOME" && find . -type f | LC_ALL=C sort)
expected=$(printf '%s\n' ./.local/bin/Zembatrix ./.local/bin/zembatrix-render ./.local/share/applications/zembatrix.desktop \
    ./.local/share/icons/hicolor/256x256/apps/zembatrix.png "./.lv2/Zembatrix Multi.lv2/"{dsp.ttl,"libZembatrix Multi.so",manifest.ttl,ui.ttl} \
    ./.lv2/Zembatrix.lv2/{dsp.ttl,libZembatrix.so,manifest.ttl,ui.ttl} "./.vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
    ./.vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so | LC_ALL=C sort)
[ "$installed" = "$expected" ] || { diff <(echo "$expected") <(echo "$installed"); echo "the per-user install holds other files (< expected, > installed)"; exit 1; }

# A packager's prefix, never rewritten.
cmake -DCMAKE_INSTALL_PREFIX=/usr/local "$build" > /dev/null 2>&1
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr/local' "$build/CMakeCache.txt" || { echo "the prefix /usr/local was rewritten"; exit 1; }
install_into "$work/stage"
expect "$work/stage/usr/local/lib/vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so" \
       "$work/stage/usr/local/lib/lv2/Zembatrix.lv2/manifest.ttl" \
       "$work/stage/usr/local/lib/vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
       "$work/stage/usr/local/lib/lv2/Zembatrix Multi.lv2/manifest.ttl" \
       "$work/stage/usr/local/bin/Zembatrix" "$work/stage/usr/local/bin/zembatrix-render" \
       "$work/stage/usr/local/share/icons/hicolor/256x256/apps/zembatrix.png"
entry "$work/stage/usr/local/share/applications/zembatrix.desktop" /usr/local/bin/Zembatrix "$work/stage/usr/local/bin/Zembatrix"
outside=$(find "$work/stage" -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || { echo "a packaged install wrote outside its prefix: $outside"; exit 1; }

echo "per-user and packaged installs put everything where it belongs"
