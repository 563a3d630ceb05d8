#!/usr/bin/env python3
"""Checks that the hits in a host's export of a groove lie on the grid of a tempo.

    groove_onsets.py FILE.wav SECONDS BPM LOOP_QUARTERS QUARTER...

FILE.wav holds SECONDS of 32-bit float samples from quarter 0. The hits are expected at
each QUARTER + k * LOOP_QUARTERS that falls inside it, and nowhere else.

An onset is the first sample above THRESHOLD after at least MIN_GAP quiet samples (the
transport is stopped before the file starts, so its start counts as quiet). The first
onset gives the offset of the whole export: the host's lead-in or latency plus the few
samples the hit's attack takes to cross the threshold. It may not exceed TOLERANCE_MS,
since bar 1 starts the file, and every onset must lie at its grid position plus that
offset within TOLERANCE_MS.

The hits are all the same sample on one track, so their threshold crossings agree to
the sample; Ardour 7 gives a VST3 plug-in its position in ticks of 1/1920 quarter,
which moves a hit by up to a tick (16 samples, 0.3 ms at 96 BPM). 3 ms allows for
that, is well under an audio block (a hit rounded to a block boundary would be off by
up to 21 ms at 1024 samples) and far under the 187 ms by which a 120 BPM groove
misses its second hit."""

import array
import struct
import sys

THRESHOLD = 1e-4  # -80 dBFS: the silence between hits is digital zero
MIN_GAP = 400
TOLERANCE_MS = 3.0
TAIL = 0.05  # seconds: a hit due this close to the end may not have started yet


def read_float_wav(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif chunk == b"data":
            samples = array.array("f", body[:len(body) // 4 * 4])
            break
        at += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[5] != 32:
        sys.exit(f"{path}: expected 32-bit float samples")
    return fmt[2], fmt[1], samples


def main(path, seconds, bpm, loop, quarters):
    rate, channels, samples = read_float_wav(path)
    frames = len(samples) // channels
    if frames != round(seconds * rate):
        sys.exit(f"FAIL {path} holds {frames} frames, not the {round(seconds * rate)} of {seconds} s")
    per_quarter = rate * 60.0 / bpm

    onsets, quiet = [], MIN_GAP
    for frame in range(frames):
        loud = any(abs(samples[frame * channels + c]) > THRESHOLD for c in range(channels))
        if loud and quiet >= MIN_GAP:
            onsets.append(frame)
        quiet = 0 if loud else quiet + 1

    expected, k = [], 0
    while k * loop * per_quarter < frames:
        expected += [k * loop + q for q in quarters if (k * loop + q) * per_quarter < frames - TAIL * rate]
        k += 1
    expected.sort()

    if not onsets:
        sys.exit(f"FAIL no hits in {path}")
    offset = onsets[0] - round(expected[0] * per_quarter)
    print(f"{bpm:g} BPM, {rate} Hz: a quarter is {per_quarter:g} samples; export offset {offset} samples ({offset * 1000.0 / rate:.2f} ms)")
    tolerance = TOLERANCE_MS * rate / 1000.0
    # Bar 1 is the start of the export: the offset may be no more than the attack.
    fail = len(onsets) != len(expected) or not 0 <= offset <= tolerance
    for i in range(max(len(onsets), len(expected))):
        want = f"{expected[i]:6.2f}" if i < len(expected) else "     -"
        if i < len(onsets):
            got = (onsets[i] - offset) / per_quarter
            error = onsets[i] - offset - round(expected[i] * per_quarter) if i < len(expected) else None
            off = error is None or abs(error) > tolerance
            fail |= off
            print(f"expected quarter {want}  heard {got:8.3f}" + ("" if error is None else f"  ({error:+d} samples)") + ("  <- off" if off else ""))
        else:
            print(f"expected quarter {want}  heard nothing  <- missing")
    if fail:
        sys.exit(f"FAIL {len(onsets)} hits, {len(expected)} expected on the {bpm:g} BPM grid within {TOLERANCE_MS} ms, from an offset of at most that")
    print(f"ok: all {len(onsets)} hits on the {bpm:g} BPM grid within {TOLERANCE_MS} ms")


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main(sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), [float(q) for q in sys.argv[5:]])
