#!/usr/bin/env python3
"""Checks a recording of a repeating pattern: prints the onsets (a sound after at least
MIN_GAP samples of silence) and fails unless there are at least COUNT of them and each
onset follows the one STRIDE onsets before it by PERIOD samples (within TOLERANCE).
With two instruments alternating, STRIDE is 2: each is compared with its own last hit,
since the recordings start with fade-ins of different lengths.

On a loaded machine a JACK dummy server in non-realtime mode may skip a cycle (an
xrun), which drops one block from the recording. With DROPPED_BLOCK given, a gap short
by a whole number of such blocks is accepted, as long as most gaps are exact.

    onsets.py FILE.wav PERIOD COUNT STRIDE [TOLERANCE [DROPPED_BLOCK]]"""

import array
import sys
import wave

MIN_GAP = 400
THRESHOLD = 3  # 16-bit steps: above the noise floor of silence


def main(path, period, count, stride, tolerance=4, dropped_block=0):
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: expected 16-bit samples")
        channels = w.getnchannels()
        samples = array.array("h", w.readframes(w.getnframes()))

    onsets, quiet = [], 0  # a sound already playing when the recording starts is no onset
    for frame in range(len(samples) // channels):
        loud = any(abs(samples[frame * channels + c]) > THRESHOLD for c in range(channels))
        if loud and quiet >= MIN_GAP:
            onsets.append(frame)
        quiet = 0 if loud else quiet + 1

    print(f"{len(onsets)} onsets: {onsets[:12]}{' ...' if len(onsets) > 12 else ''}")
    gaps = [b - a for a, b in zip(onsets, onsets[stride:])]
    exact = [g for g in gaps if abs(g - period) <= tolerance]

    def dropped(gap):
        short = period - gap
        return dropped_block > 0 and short > 0 and min(short % dropped_block, dropped_block - short % dropped_block) <= tolerance

    bad = [g for g in gaps if abs(g - period) > tolerance and not dropped(g)]
    skipped = len(gaps) - len(exact) - len(bad)
    if len(onsets) < count or bad or len(exact) < len(gaps) / 2:
        sys.exit(f"expected at least {count} onsets {period} samples apart; gaps off: {bad[:10]}, exact {len(exact)} of {len(gaps)}")
    print(f"ok: {len(onsets)} hits, every {period} samples" + (f" ({skipped} gaps short by dropped blocks)" if skipped else ""))


if __name__ == "__main__":
    args = sys.argv[1:]
    main(args[0], int(args[1]), int(args[2]), int(args[3]), *(int(a) for a in args[4:6]))
