#!/usr/bin/env bash
# The LV2 plug-in in jalv on a JACK dummy server of its own: a sequencer loops two
# notes into it, its output is recorded, and the recording must hold the hits at the
# sequence's times.
#
#   jalv-jack.sh LV2_DIR WORK_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/jack-server.sh"
prepare_jack_test "$1" "$2"

period=1024
start_jack $period "$work/jackd.log" || fail "the JACK server did not start"

# jalv reads commands from standard input: keep it open while the test runs.
sleep 60 | jalv -x -n zembatrix urn:zembatrix:zembatrix > "$work/jalv.log" 2>&1 &
jack_pids+=($!)

for _ in $(seq 50); do
    jack_lsp 2>/dev/null | grep -q "^zembatrix:audio_out_2$" && break
    sleep 0.2
done
jack_lsp | grep -q "^zembatrix:in$" || fail "jalv did not load the plug-in"

# Note 40 (tamborim) and note 43 (pandeiro) a quarter of a second apart, looping.
jack_midiseq sequencer 24000 0 40 2000 12000 43 2000 > "$work/midiseq.log" 2>&1 &
jack_pids+=($!)
for _ in $(seq 50); do jack_lsp | grep -q "^sequencer:out$" && break; sleep 0.1; done
jack_connect sequencer:out zembatrix:in || fail "cannot connect the sequencer"

timeout 20 jack_rec -f "$work/out.wav" -d 3 -b 16 zembatrix:audio_out_1 zembatrix:audio_out_2 > "$work/rec.log" 2>&1 || fail "recording failed"

python3 "$here/onsets.py" "$work/out.wav" 24000 8 2 4 $period || fail "the recording does not hold the hits"
echo "jalv played the plug-in under JACK"
