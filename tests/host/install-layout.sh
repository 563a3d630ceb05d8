#!/usr/bin/env bash
# cmake --install: the default install goes to the installing user's folders; a
# packager's prefix with DESTDIR gets the system layout under it. Either way the desktop
# entry is valid, starts the installed app, and its icon is where desktops look.
#   install-layout.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home" "$work/stage"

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

HOME="$work/home" cmake --install "$build" > "$work/user.log"
expect "$work/home/.vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so" \
       "$work/home/.lv2/Zembatrix.lv2/manifest.ttl" \
       "$work/home/.vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
       "$work/home/.lv2/Zembatrix Multi.lv2/manifest.ttl" \
       "$work/home/.local/bin/Zembatrix" "$work/home/.local/bin/zembatrix-render" \
       "$work/home/.local/share/icons/hicolor/256x256/apps/zembatrix.png"
entry "$work/home/.local/share/applications/zembatrix.desktop" "$work/home/.local/bin/Zembatrix" "$work/home/.local/bin/Zembatrix"

DESTDIR="$work/stage" HOME="$work/nowhere" cmake --install "$build" --prefix /usr > "$work/package.log"
expect "$work/stage/usr/lib/vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so" \
       "$work/stage/usr/lib/lv2/Zembatrix.lv2/manifest.ttl" \
       "$work/stage/usr/lib/vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so" \
       "$work/stage/usr/lib/lv2/Zembatrix Multi.lv2/manifest.ttl" \
       "$work/stage/usr/bin/Zembatrix" "$work/stage/usr/bin/zembatrix-render" \
       "$work/stage/usr/share/icons/hicolor/256x256/apps/zembatrix.png"
entry "$work/stage/usr/share/applications/zembatrix.desktop" /usr/bin/Zembatrix "$work/stage/usr/bin/Zembatrix"
[ ! -e "$work/nowhere" ] || { echo "a packaged install wrote into HOME"; exit 1; }

echo "per-user and packaged installs put everything where it belongs"
