#!/usr/bin/env bash
# Counts the instructions zembatrix-render and the floor kernel (benchmarks/floor) take
# for the generated patterns (with the start-up kit, and with eight generated samples
# that both play, at pitch 0 and +3), with valgrind (cachegrind without its cache simulation:
# counts that do not depend on how busy the machine is), and writes the table into
# BENCHMARKS.md between its engine-benchmark markers. Not part of CI; a full run takes
# about a quarter of an hour.
#
#   bash scripts/bench-engine.sh                       # after scripts/build.sh
#   BEFORE=/path/to/older/zembatrix-render bash scripts/bench-engine.sh
#
# BEFORE adds a column for another build of the renderer (an older commit, say).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
render="$PWD/$build/zembatrix-render"
floor="$PWD/$build/benchmarks/zembatrix-floor"
bench="$PWD/$build/benchmarks/zembatrix_bench"
before=${BEFORE:-}

command -v valgrind > /dev/null || { echo "valgrind is needed (apt-get install valgrind)"; exit 1; }
[ -x "$render" ] && [ -x "$floor" ] && [ -x "$bench" ] || { echo "build first: bash scripts/build.sh"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 benchmarks/floor/make_patterns.py "$work"

# A state with the four effect chains and the reverb on (the older renderer has no --set).
python3 - "$work/fx.state" <<'EOF'
import struct, sys
params = {"ef3": 1, "ef4": 1, "ef5": 1, "ef6": 1, "rev": 1, "reverb": 0.2}
children = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in params.items())
text = ('<?xml version="1.0" encoding="UTF-8"?>\n<Zembatrix>' + children + '</Zembatrix>').encode()
open(sys.argv[1], "wb").write(struct.pack("<II", 0x21324356, len(text)) + text + b"\0")
EOF

# Eight stereo one-shots of 0.375 s at 44.1 kHz (a decaying tone with noise, a different
# pitch each), which the renderer (--sample) and the floor play alike.
python3 - "$work" <<'EOF'
import math, random, struct, sys, wave
random.seed(7)
rate, n = 44100, int(0.375 * 44100)
for t in range(8):
    f = 80 * (t + 1)
    frames = bytearray()
    for i in range(n):
        env = math.exp(-i / (0.06 * rate))
        l = 0.6 * env * (math.sin(2 * math.pi * f * i / rate) + 0.3 * (random.random() * 2 - 1))
        r = 0.6 * env * (math.sin(2 * math.pi * f * 1.01 * i / rate) + 0.3 * (random.random() * 2 - 1))
        frames += struct.pack("<hh", int(l * 32767 * 0.9), int(r * 32767 * 0.9))
    with wave.open(f"{sys.argv[1]}/sample{t + 1}.wav", "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
EOF
samples=()
pitched=()
for t in 1 2 3 4 5 6 7 8; do
    samples+=(--sample "$t=$work/sample$t.wav")
    pitched+=(--set "pitch$t=3")
done

# One short hit: what starting a render costs (construction, eight decodes, first block).
python3 - "$work/short.mid" <<'EOF'
import sys
track = bytes([0, 0x90, 36, 100, 48, 0x80, 36, 0, 0, 0xff, 0x2f, 0])
open(sys.argv[1], "wb").write(b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 1, 0xe0]) + b"MTrk" + len(track).to_bytes(4, "big") + track)
EOF

instructions() { # command...
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 > /dev/null \
        | awk '/I[[:space:]]+refs:/ { gsub(",", "", $NF); print $NF }'
}

declare -A count
measure() { # key command...
    local key=$1
    shift
    count[$key]=$(instructions "$@")
    printf '%-22s %15s\n' "$key" "${count[$key]}"
}

for p in sparse dense stress dense10 silent; do
    measure "floor-$p" "$floor" "$work/$p.mid" "$work/floor.wav"
done
measure floor-reverbs-dense "$floor" --reverbs "$work/dense.mid" "$work/floor.wav"
measure floor-reverbs-stress "$floor" --reverbs "$work/stress.mid" "$work/floor.wav"
for p in dense stress; do
    measure "floor-samples-$p" "$floor" "${samples[@]}" "$work/$p.mid" "$work/floor.wav"
    measure "floor-pitched-$p" "$floor" --pitch 3 "${samples[@]}" "$work/$p.mid" "$work/floor.wav"
done

runs=(now)
[ -n "$before" ] && runs+=(before)
for run in "${runs[@]}"; do
    exe=$render
    [ "$run" = before ] && exe=$before
    for p in sparse dense stress dense10 silent; do
        measure "$run-$p" "$exe" "$work/$p.mid" "$work/out.wav"
    done
    for p in dense stress silent tail; do
        measure "$run-fx-$p" "$exe" --state "$work/fx.state" "$work/$p.mid" "$work/out.wav"
    done
    measure "$run-short" "$exe" "$work/short.mid" "$work/out.wav"
    for p in dense stress; do
        measure "$run-samples-$p" "$exe" "${samples[@]}" "$work/$p.mid" "$work/out.wav"
        measure "$run-pitched-$p" "$exe" "${samples[@]}" "${pitched[@]}" "$work/$p.mid" "$work/out.wav"
    done
done

# The dense minute of BM_RenderDenseMinute once, through the single-output plug-in and
# through Zembatrix Multi with all nine outputs enabled and every track on its own.
for outputs in 0 1; do
    measure "outputs-$outputs" "$bench" --benchmark_filter="BM_RenderDenseMinute/every_output:$outputs/" --benchmark_min_time=0
done

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
giga() { python3 -c "print(f'{$1 / 1e9:.2f} G')"; }
mega() { python3 -c "print(f'{$1 / 1e6:.0f} M')"; }

table=$(
    header="| Measure | Goal | Now |"
    rule="|---|---|---|"
    if [ -n "$before" ]; then header="$header Before |"; rule="$rule---|"; fi
    echo "$header"
    echo "$rule"
    row() { # title goal now-value before-value
        if [ -n "$before" ]; then echo "| $1 | $2 | $3 | $4 |"; else echo "| $1 | $2 | $3 |"; fi
    }
    for p in sparse dense stress; do
        b=""; [ -n "$before" ] && b=$(ratio "${count[before-$p]}" "${count[floor-$p]}")
        goal="≤ 1.3"; [ $p = sparse ] && goal="—"
        row "$p minute ÷ floor" "$goal" "$(ratio "${count[now-$p]}" "${count[floor-$p]}")" "$b"
    done
    for p in dense stress; do
        b=""; [ -n "$before" ] && b=$(ratio "${count[before-samples-$p]}" "${count[floor-samples-$p]}")
        row "$p minute, the same eight samples ÷ floor" "≤ 0.8" "$(ratio "${count[now-samples-$p]}" "${count[floor-samples-$p]}")" "$b"
        b=""; [ -n "$before" ] && b=$(ratio "${count[before-pitched-$p]}" "${count[floor-pitched-$p]}")
        row "$p minute, the same samples at pitch +3 ÷ floor at +3" "≤ 1.0" "$(ratio "${count[now-pitched-$p]}" "${count[floor-pitched-$p]}")" "$b"
    done
    b=""; [ -n "$before" ] && b=$(mega "${count[before-silent]}")
    goal="—"; [ -n "$before" ] && goal="≤ $(mega "$(python3 -c "print(${count[before-silent]} / 2)")")"
    row "silent minute, whole process" "$goal" "$(mega "${count[now-silent]}")" "$b"
    b=""; [ -n "$before" ] && b=$(ratio "${count[before-dense10]}" "${count[before-dense]}")
    row "10 dense minutes ÷ one (floor: $(ratio "${count[floor-dense10]}" "${count[floor-dense]}"))" "≤ 10.5" "$(ratio "${count[now-dense10]}" "${count[now-dense]}")" "$b"
    b=""; [ -n "$before" ] && b=$(ratio "${count[before-fx-silent]}" "${count[before-silent]}")
    row "silent minute, effects on ÷ dry" "≤ 1.2" "$(ratio "${count[now-fx-silent]}" "${count[now-silent]}")" "$b"
    b=""; [ -n "$before" ] && b=$(giga "${count[before-fx-tail]}")
    row "minute of one reverb tail, effects on, whole process" "—" "$(giga "${count[now-fx-tail]}")" "$b"
    for p in dense stress; do
        b=""; [ -n "$before" ] && b=$(ratio "${count[before-fx-$p]}" "${count[floor-reverbs-$p]}")
        goal="≤ 1.1"; [ $p = stress ] && goal="—"
        row "$p minute, effects on ÷ floor with reverbs" "$goal" "$(ratio "${count[now-fx-$p]}" "${count[floor-reverbs-$p]}")" "$b"
    done
    row "dense minute with every output in use ÷ single output" "≤ 1.1" "$(ratio "${count[outputs-1]}" "${count[outputs-0]}")" ""
    b=""; [ -n "$before" ] && b=$(mega "${count[before-short]}")
    row "start-up: one short hit, whole process" "≤ before" "$(mega "${count[now-short]}")" "$b"
    b=""; [ -n "$before" ] && b=$(giga "${count[before-dense]}")
    row "dense minute, whole process (floor: $(giga "${count[floor-dense]}"))" "—" "$(giga "${count[now-dense]}")" "$b"
)

echo
echo "$table"

python3 - BENCHMARKS.md "$table" "$(date +%F)" <<'EOF'
import re, sys
path, table, day = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(path).read()
begin, end = "<!-- engine-bench:begin -->", "<!-- engine-bench:end -->"
block = f"{begin}\nMeasured {day} by `scripts/bench-engine.sh` (instructions of the whole process, valgrind).\n\n{table}\n{end}"
if begin in text:
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: block, text, flags=re.S)
else:
    text = text.rstrip() + "\n\n" + block + "\n"
open(path, "w").write(text)
EOF
echo "BENCHMARKS.md updated"
