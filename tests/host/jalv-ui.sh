#!/usr/bin/env bash
# The LV2 plug-in's editor inside a host that is not JUCE: jalv.gtk3 shows the plug-in
# UI in a virtual display; the 720 x 480 editor must appear and jalv must still be
# running a few seconds later. Then, with editorScale 2 in the user's settings, the
# editor must ask jalv for twice that size and get it. Run under xvfb-run.
#
#   jalv-ui.sh LV2_DIR WORK_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/jack-server.sh"
prepare_jack_test "$1" "$2"

start_jack 1024 "$work/jackd.log" || fail "the JACK server did not start"

# Shows the editor and waits for a jalv.gtk3 window of the given size.
show_editor() { # size log
    jalv.gtk3 -s urn:zembatrix:zembatrix > "$work/$2" 2>&1 &
    jalv=$!
    jack_pids+=($jalv)

    for _ in $(seq 40); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"jalv.gtk3\".*$1" && break
        sleep 0.25
    done

    xwininfo -root -tree > "$work/windows.log" 2>&1
    grep -q "\"jalv.gtk3\".*$1" "$work/windows.log" || fail "no $1 editor window appeared"
}

show_editor 720x480 jalv.log
sleep 2
kill -0 "$jalv" 2>/dev/null || fail "jalv.gtk3 died while showing the editor"
echo "jalv.gtk3 shows the 720 x 480 editor"

kill "$jalv"
wait "$jalv" 2>/dev/null
mkdir -p "$HOME/.config/Zembatrix"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="editorScale" val="2"/>\n</PROPERTIES>\n' > "$HOME/.config/Zembatrix/Zembatrix.settings"
show_editor 1440x960 jalv-200.log
echo "jalv.gtk3 shows the editor at 200 %"
