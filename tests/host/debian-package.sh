#!/usr/bin/env bash
# The Debian package, as a user gets it: cpack builds zembatrix_<version>_<arch>.deb from
# the built tree; dpkg installs it into a throw-away root (dpkg --root, no chroot) with
# exactly the files listed below; the installed programs run and tell the project's
# version, and the renderer plays the demo groove; lilv finds both LV2 plug-ins there and
# the VST3 plug-ins report the version to a host; lintian finds no error and nothing
# that packaging/lintian-known.txt does not list; the desktop entry, the AppStream
# listing and the manual pages are valid; every library the binaries load is a
# dependency; and removing the package leaves nothing behind.
#
#   debian-package.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "--- $* ($(( $(date +%s) - started )) s)"; }
started=$(date +%s)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

step "building the package"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/zembatrix_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "cpack did not write zembatrix_${version}_${arch}.deb"; }
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zembatrix ] && [ "$(field Version)" = "$version" ] && [ "$(field Architecture)" = "$arch" ] ||
    fail "control says $(field Package) $(field Version) $(field Architecture)"
# The dependencies dpkg-shlibdeps found in the binaries (libc6 is one of them).
grep -q 'libc6 (>= ' <<< "$(field Depends)" || fail "no versioned libc6 dependency: $(field Depends)"

step "installing into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root has no other packages, so the dependencies cannot be met there.
dpkg_root() { dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-depends --force-not-root "$@"; }
dpkg_root --install "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg --install failed"; }

expected_files=(
    /usr/bin/Zembatrix
    /usr/bin/zembatrix-render
    "/usr/lib/lv2/Zembatrix Multi.lv2/dsp.ttl"
    "/usr/lib/lv2/Zembatrix Multi.lv2/libZembatrix Multi.so"
    "/usr/lib/lv2/Zembatrix Multi.lv2/manifest.ttl"
    "/usr/lib/lv2/Zembatrix Multi.lv2/ui.ttl"
    /usr/lib/lv2/Zembatrix.lv2/dsp.ttl
    /usr/lib/lv2/Zembatrix.lv2/libZembatrix.so
    /usr/lib/lv2/Zembatrix.lv2/manifest.ttl
    /usr/lib/lv2/Zembatrix.lv2/ui.ttl
    "/usr/lib/vst3/Zembatrix Multi.vst3/Contents/x86_64-linux/Zembatrix Multi.so"
    /usr/lib/vst3/Zembatrix.vst3/Contents/x86_64-linux/Zembatrix.so
    /usr/share/applications/zembatrix.desktop
    /usr/share/doc/zembatrix/changelog.gz
    /usr/share/doc/zembatrix/copyright
    /usr/share/icons/hicolor/128x128/apps/zembatrix.png
    /usr/share/icons/hicolor/16x16/apps/zembatrix.png
    /usr/share/icons/hicolor/256x256/apps/zembatrix.png
    /usr/share/icons/hicolor/32x32/apps/zembatrix.png
    /usr/share/icons/hicolor/48x48/apps/zembatrix.png
    /usr/share/icons/hicolor/64x64/apps/zembatrix.png
    /usr/share/icons/hicolor/scalable/apps/zembatrix.svg
    /usr/share/man/man1/Zembatrix.1.gz
    /usr/share/man/man1/zembatrix-render.1.gz
    /usr/share/metainfo/org.zembatrix.zembatrix.metainfo.xml
)
listed=$(dpkg --root="$root" --listfiles zembatrix | while IFS= read -r path; do [ -d "$root$path" ] || echo "$path"; done | LC_ALL=C sort)
difference=$(diff <(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort) <(printf '%s\n' "$listed") || true)
[ -z "$difference" ] || { echo "$difference"; fail "the package's files are not the expected ones (< expected, > packaged)"; }
for path in "${expected_files[@]}"; do
    [ -f "$root$path" ] || fail "dpkg lists $path but did not install it"
done

# Programs 0755, everything else 0644, nothing left unstripped, no run path, every icon
# as large as its folder says.
odd_modes=$(cd "$root/usr" && find . -type f ! -path ./bin/\* ! -perm 0644 -printf '%m %p\n'; find bin -type f ! -perm 0755 -printf '%m %p\n')
[ -z "$odd_modes" ] || fail "unexpected file modes: $odd_modes"
for path in "${expected_files[@]}"; do
    description=$(file -b "$root$path")
    case "$description" in
        ELF*)
            grep -q ', stripped' <<< "$description" || fail "$path is not stripped"
            ! grep -qE 'RPATH|RUNPATH' <<< "$(readelf -d "$root$path")" || fail "$path has a run path"
            ;;
        PNG*)
            size=$(sed -E 's|.*/([0-9]+)x[0-9]+/apps/.*|\1|' <<< "$path")
            grep -q "PNG image data, $size x $size," <<< "$description" || fail "$path: $description"
            ;;
    esac
done

step "running the installed programs"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
[ "$("$root/usr/bin/zembatrix-render" --version)" = "zembatrix-render $version" ] ||
    fail "zembatrix-render --version says '$("$root/usr/bin/zembatrix-render" --version)'"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/Zembatrix" --version)" = "Zembatrix $version" ] ||
    fail "Zembatrix --version says '$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/Zembatrix" --version)'"
"$root/usr/bin/zembatrix-render" --kit "Samba Lento" "$source/docs/demo-groove.mid" "$work/demo-groove.wav"
python3 - "$work/demo-groove.wav" << 'EOF'
import math, sys, wave
with wave.open(sys.argv[1]) as w:
    channels, width, rate, count = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    frames = w.readframes(count)
assert (channels, width) == (2, 3), f"{channels} channels of {8 * width} bits, not 24-bit stereo"
peak = max(abs(int.from_bytes(frames[i:i + 3], "little", signed=True)) for i in range(0, len(frames), 3))
assert count > 2 * rate and peak > 2 ** 23 // 100, f"{count / rate:.1f} s, peak {peak}: not the groove"
print(f"demo groove: {count / rate:.1f} s, peak {20 * math.log10(peak / 2 ** 23):.1f} dBFS")
EOF

step "finding the plug-ins where they were installed"
lv2dir="$root/usr/lib/lv2"
# (Outputs are read whole before grep looks at them: with pipefail, a grep -q that stops
# early would fail the pipeline on the writer's SIGPIPE.)
for uri in urn:zembatrix:zembatrix urn:zembatrix:multi; do
    grep -qx "$uri" <<< "$(LV2_PATH="$lv2dir" lv2ls)" || fail "lilv does not find $uri in $lv2dir"
    grep -q "Binary: *file://$lv2dir/" <<< "$(LV2_PATH="$lv2dir" lv2info "$uri")" || fail "lilv finds $uri elsewhere than in $lv2dir"
done
for bundle in "$lv2dir"/*.lv2; do
    grep -q "doap:revision \"$version\"" "$bundle/dsp.ttl" || fail "$bundle does not say it is version $version"
done
for plugin in Zembatrix "Zembatrix Multi"; do
    so="$root/usr/lib/vst3/$plugin.vst3/Contents/x86_64-linux/$plugin.so"
    classes=$(env -u DISPLAY timeout 60 python3 "$source/tests/host/vst3_info.py" "$so") || fail "the VST3 $plugin does not load"
    echo "$classes"
    grep -qx "Audio Module Class | $plugin | Zembatrix | $version" <<< "$classes" ||
        fail "the VST3 $plugin does not report version $version"
done

step "lintian"
known="$source/packaging/lintian-known.txt"
status=0
lintian --no-cfg --display-info --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 || status=$?
[ $status -le 1 ] || { cat "$work/lintian.log"; fail "lintian did not run (status $status)"; }
findings=$(grep -E '^[EWI]: ' "$work/lintian.log" || true)
printf '%s\n' "$findings" | sed '/^$/d' | awk '{ print $1, $3 }' | sort | uniq -c
errors=$(grep '^E: ' <<< "$findings" || true)
[ -z "$errors" ] || { echo "$errors"; fail "lintian reports errors"; }
unknown=$(awk 'NR == FNR { if ($0 !~ /^(#|$)/) known[$1] = 1; next } !($3 in known)' "$known" <(printf '%s\n' "$findings" | sed '/^$/d'))
[ -z "$unknown" ] || { echo "$unknown"; fail "lintian reports what $known does not list"; }
gone=$(awk 'NR == FNR { seen[$3] = 1; next } $0 !~ /^(#|$)/ && !($1 in seen) { print $1 }' <(printf '%s\n' "$findings") "$known")
[ -z "$gone" ] || echo "listed as known but no longer reported (the list can be trimmed): $gone"

step "desktop entry, AppStream listing and manual pages"
entry="$root/usr/share/applications/zembatrix.desktop"
desktop-file-validate "$entry" || fail "invalid desktop entry"
grep -qx "Exec=/usr/bin/Zembatrix" "$entry" && grep -qx "Icon=zembatrix" "$entry" || fail "the desktop entry starts or shows something else"
listing="$root/usr/share/metainfo/org.zembatrix.zembatrix.metainfo.xml"
appstreamcli validate --no-net --pedantic "$listing" || fail "appstreamcli does not accept the listing"
grep -q "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$listing" || fail "the listing launches another desktop entry"
grep -q "<release version=\"$version\"" "$listing" || fail "the listing's release is not $version"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    # As lintian checks them: any message of man or groff is a fault of the page.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)
    [ -z "$warnings" ] || { echo "$warnings"; fail "man -l warns about $(basename "$page")"; }
    grep -q "Zembatrix $version" <(zcat "$page") || fail "$(basename "$page") does not name version $version"
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$root/usr/share/man/man1/zembatrix-render.1.gz" 2> /dev/null | col -b)
for option in $("$root/usr/bin/zembatrix-render" --help | grep -oE '^ +--[a-z-]+' | tr -d ' '); do
    grep -qF -- "$option" <<< "$page" || fail "zembatrix-render(1) does not describe $option"
done

step "dependencies"
# JUCE opens some libraries itself (dlopen); every library a binary names, linked or
# not, must come from a package the control file depends on, recommends or suggests.
relations=$(printf '%s, %s, %s' "$(field Depends)" "$(field Recommends)" "$(field Suggests)" | tr ',|' '\n\n' | sed -E 's/^ *([^ (]+).*/\1/' | sort -u)
sonames=$(for path in "${expected_files[@]}"; do
    if [[ $(file -b "$root$path") == ELF* ]]; then
        strings -n 6 "$root$path" | grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' || true
    fi
done | sort -u)
for soname in $sonames; do
    # "package:arch[, package:arch]: path" for every installed file of that name.
    owners=$(dpkg-query --search "*/$soname" 2> /dev/null | sed -E 's/: [^ ]+$//; s/:[a-z0-9]+//g; s/, /\n/g' | sort -u) ||
        fail "no installed package provides $soname, so its dependency cannot be checked"
    [ -n "$owners" ] || fail "no installed package provides $soname, so its dependency cannot be checked"
    grep -qxF "$owners" <<< "$relations" || fail "the binaries load $soname ($(tr '\n' ' ' <<< "$owners")), which the package does not name"
done
echo "libraries the binaries load, all named: $(tr '\n' ' ' <<< "$sonames")"

step "removing the package"
dpkg_root --purge zembatrix > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*' ! -path './var/log' ! -path './var/log/dpkg.log')
[ -z "$left" ] || fail "left behind after removal: $left"
leftover_admin=$(find "$root/var/lib/dpkg/info" -name 'zembatrix*')
[ -z "$leftover_admin" ] || fail "dpkg still keeps: $leftover_admin"
! grep -q '^Package: zembatrix$' "$root/var/lib/dpkg/status" || fail "dpkg still knows the package"

rm -rf "$work/out/_CPack_Packages"   # cpack's staging copy; the package stays for a look
step "the package installs, runs and removes cleanly"
