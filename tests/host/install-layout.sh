#!/usr/bin/env bash
# cmake --install, as any CMake project, from one configured build tree: installing with
# the configured prefix (~/.local of the user who configured, with the per-user layout
# on) puts the plug-ins in ~/.vst3 and ~/.lv2; installing with an explicit prefix
# (--prefix /usr) gets the system layout under it, and nothing outside it. DESTDIR is
# honoured, and the desktop entry is valid, starts the installed app and names an icon
# where desktops look. The build tree is only read: the test judges its own folder alone,
# so that it passes while other tests run beside it.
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

install_into() { # destdir [cmake --install options...]
    local stage=$1
    shift
    DESTDIR="$stage" cmake --install "$build" "$@" > "$stage.log"
    # Every file the install names lies inside the stage.
    local outside
    outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$stage.log" | grep -v "^$stage/" | head -5 || true)
    [ -z "$outside" ] || { echo "installing wrote outside DESTDIR: $outside"; exit 1; }
}

files_under() { # folder
    (cd "$1" && find . -type f | LC_ALL=C sort)
}

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
user_install=$(cache ZEMBATRIX_USER_INSTALL)

# With the configured prefix. The build scripts configure without one: the per-user
# layout under ~/.local (into a staging folder, so that the real home stays untouched).
if [ "$user_install" = ON ] && [ "$prefix" = "$HOME/.local" ]; then
    install_into "$work/user"
    home="$work/user$HOME"
    entry "$home/.local/share/applications/zembatrix.desktop" "$HOME/.local/bin/Zembatrix" "$home/.local/bin/Zembatrix"
    # ... and nothing else: the manual pages, the other icon sizes and the AppStream
    # listing belong to system installs and the Debian package.
    expected=$(printf '%s\n' ./.local/bin/Zembatrix ./.local/bin/zembatrix-render ./.local/share/applications/zembatrix.desktop \
        ./.local/share/icons/hicolor/256x256/apps/zembatrix.png "./.lv2/Zembatrix Multi.lv2/"{dsp.ttl,"libZembatrix Multi.so",manifest.ttl,ui.ttl} \
        ./.lv2/Zembatrix.lv2/{dsp.ttl,libZembatrix.so,manifest.ttl,ui.ttl} "./.vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
        ./.vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so | LC_ALL=C sort)
    installed=$(files_under "$home")
    [ "$installed" = "$expected" ] || { diff <(echo "$expected") <(echo "$installed"); echo "the per-user install holds other files (< expected, > installed)"; exit 1; }
    outside=$(cd "$work/user" && find . -type f | grep -v "^.$HOME/" | head -5 || true)
    [ -z "$outside" ] || { echo "the per-user install wrote outside the home folder: $outside"; exit 1; }
else
    echo "(configured with prefix $prefix and ZEMBATRIX_USER_INSTALL=$user_install: the per-user layout is not checked)"
fi

# A packager's prefix given when installing, with the same build tree: the system layout.
for system_prefix in /usr /opt/zembatrix; do
    stage="$work/stage${system_prefix//\//-}"
    install_into "$stage" --prefix "$system_prefix"
    root="$stage$system_prefix"
    entry "$root/share/applications/zembatrix.desktop" "$system_prefix/bin/Zembatrix" "$root/bin/Zembatrix"
    expected=$(printf '%s\n' ./bin/Zembatrix ./bin/zembatrix-render ./share/applications/zembatrix.desktop \
        ./share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/zembatrix.png ./share/icons/hicolor/scalable/apps/zembatrix.svg \
        ./share/man/man1/{Zembatrix.1,zembatrix-render.1} ./share/metainfo/org.zembatrix.zembatrix.metainfo.xml \
        "./lib/lv2/Zembatrix Multi.lv2/"{dsp.ttl,"libZembatrix Multi.so",manifest.ttl,ui.ttl} \
        ./lib/lv2/Zembatrix.lv2/{dsp.ttl,libZembatrix.so,manifest.ttl,ui.ttl} "./lib/vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
        ./lib/vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so | LC_ALL=C sort)
    installed=$(files_under "$root")
    [ "$installed" = "$expected" ] || { diff <(echo "$expected") <(echo "$installed"); echo "the install under $system_prefix holds other files (< expected, > installed)"; exit 1; }
    outside=$(cd "$stage" && find . -mindepth 1 \( -type f -o -type d \) | grep -v "^.$system_prefix\(/\|$\)" | grep -v "^.$(dirname "$system_prefix")$" | head -5 || true)
    [ -z "$outside" ] || { echo "an install under $system_prefix wrote outside it: $outside"; exit 1; }
done

echo "per-user and packaged installs put everything where it belongs"
