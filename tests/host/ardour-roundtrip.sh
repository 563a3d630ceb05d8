#!/usr/bin/env bash
# The plug-in in Ardour 7 (headless, dummy backend): a session with Zembatrix on a MIDI
# track, five parameters changed, saved, reloaded in a new process, values checked.
# With "multi", Zembatrix Multi must also bring all 18 outputs to its track, and choke
# groups, track outputs and expressive hits (which no host control reaches; they are
# written into the saved state) must survive the reload. With "saved", the session is
# not made here but taken from tests/data/ardour, as an earlier version saved it: the
# same five values must come back, and the parameters added since stay at their
# defaults (so that the state saved again holds none of them).
#
#   ardour-roundtrip.sh lv2|vst3 ARTEFACTS_DIR WORK_DIR [multi|saved]
set -eu
format=$1
artefacts=$2
work=$3
variant=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
bundle=Zembatrix
[ "$variant" = multi ] && bundle="Zembatrix Multi"

. "$here/ardour-setup.sh"
ardour_prepare "$format" "$artefacts" "$work" "$bundle"

session="$work/session"
if [ "$variant" = saved ]; then
    cp -r "$here/../data/ardour/$format" "$session"
    variant=""
    saved=1
else
    saved=0
    timeout 120 ardour7-lua "$here/ardour-create.lua" "$format" "$session" $variant > "$work/create.log" 2>&1 || { cat "$work/create.log"; exit 1; }
    grep -q "created and saved" "$work/create.log" || { cat "$work/create.log"; exit 1; }
    grep "outputs" "$work/create.log"
fi

# The state the plug-in wrote: LV2 keeps it in the plug-in's state folder, VST3 in the
# session file.
saved_state() { # snapshot name
    if [ "$format" = lv2 ]; then
        echo "$(ls -dt "$session"/plugins/*/state* | head -n 1)/state.ttl"
    else
        echo "$session/$1.ardour"
    fi
}

if [ "$variant" = multi ]; then
    outputs=18
    grep -qx "plug-in outputs $outputs" "$work/create.log" || { echo "FAIL the plug-in does not offer $outputs outputs"; exit 1; }
    grep -qx "track outputs $outputs" "$work/create.log" || { echo "FAIL the track did not get $outputs outputs"; exit 1; }
    python3 "$here/plugin_state.py" set "$(saved_state roundtrip)" choke0=2 choke6=2 choke7=4 out1=1 out7=1 expressive=1
fi

timeout 120 ardour7-lua "$here/ardour-check.lua" "$format" "$session" > "$work/check.log" 2>&1 || { cat "$work/check.log"; exit 1; }
cat "$work/check.log"

fail=0
expect() { # name expected actual
    if awk -v e="$2" -v a="$3" 'BEGIN { exit !(a != "" && (a - e < 1e-4 && e - a < 1e-4)) }'; then
        echo "ok   $1 = $3"
    else
        echo "FAIL $1: expected $2, got '$3'"
        fail=1
    fi
}

# The plug-in's own state as saved after the reload.
python3 "$here/plugin_state.py" read "$(saved_state reloaded)" > "$work/state.txt"

if [ "$variant" = multi ]; then
    for setting in choke0=2 choke6=2 choke7=4 out1=1 out7=1 expressive=1; do
        name=${setting%=*}
        actual=$(awk -v k="$name" '$1 == k { print $2 }' "$work/state.txt")
        [ "$actual" = "${setting#*=}" ] && echo "ok   $setting" || { echo "FAIL $name: expected ${setting#*=}, got '$actual'"; fail=1; }
    done
fi

if [ "$format" = vst3 ]; then
    value() { awk -v i="$1" '$1 == "param" && $2 == i { print $3 }' "$work/check.log"; }
    expect level "$(awk 'BEGIN { print 1.2 / 1.5 }')" "$(value 0)"
    expect pitch5 "$(awk 'BEGIN { print 4 / 12 }')" "$(value 5)"
    expect ef4 1 "$(value 21)"
    expect vol3 0.42 "$(value 29)"
    expect ismu7 1 "$(value 41)"
    if [ "$saved" = 1 ]; then
        # start1, length1 (at 100 %: 1 on the host's scale), decay1, fine1 (0 cents: the
        # middle), reverse8.
        expect start1 0 "$(value 43)"
        expect length1 1 "$(value 51)"
        expect decay1 0 "$(value 59)"
        expect fine1 0.5 "$(value 67)"
        expect reverse8 0 "$(value 82)"
    fi
else
    value() { awk -v k="$1" '$1 == k { sub (/^[^ ]+ /, ""); print }' "$work/state.txt"; }
    expect level 1.2 "$(value level)"
    expect pitch5 -2 "$(value pitch5)"
    expect ef4 1 "$(value ef4)"
    expect vol3 0.42 "$(value vol3)"
    expect ismu7 1 "$(value ismu7)"
    [ "$(value disKit)" = "Samba Lento" ] && echo "ok   kit name" || { echo "FAIL kit name: '$(value disKit)'"; fail=1; }
fi

if [ "$saved" = 1 ]; then
    # Nothing shaped: the state saved again holds the parameters it always held.
    shaping=$(grep -cE '^(start|length|decay|fine|reverse)[1-8] ' "$work/state.txt" || true)
    [ "$shaping" = 0 ] && echo "ok   no shaping in the state" || { echo "FAIL the state holds $shaping shaping values"; fail=1; }
fi

exit $fail
