#!/usr/bin/env python3
"""Checks that a change of groove shows in a host's export exactly at a point of the timeline.

    compare_exports.py REFERENCE.wav CHANGED.wav SECONDS BPM QUARTER

Both files are stereo exports of the same session, SECONDS of 32-bit float samples from
quarter 0; in CHANGED.wav the groove changes, in REFERENCE.wav it does not. The session
pans what only the outgoing groove plays all left, and what only the incoming one plays
all right. Then:

- REFERENCE.wav: the left channel sounds in every quarter, the right one never rises
  above NOISE: without the change nothing of the incoming groove plays.
- CHANGED.wav, right: nothing above NOISE until a tick (1/1920 quarter) before QUARTER;
  the first sample above THRESHOLD lies within TOLERANCE_MS after QUARTER (a hit on
  QUARTER crosses it within its attack); and every quarter from there holds a hit.
  Ardour gives a VST3 its position in ticks of 1/1920 quarter, which may move a hit by
  up to a tick (16 samples at 96 BPM) either way: that is the allowance before QUARTER,
  and well within the one after it.
- CHANGED.wav, left: each quarter before QUARTER peaks within PEAK_MATCH of the
  reference's (the outgoing groove played on unchanged), and each quarter from QUARTER
  on peaks below RING_OUT of the reference's (the reference strikes its hits there, the
  change only lets the last one before it ring out).

A change that came a block or more late, or at another bar line, shows as the right
channel starting past the allowance (an audio block is 1024 samples, 21 ms); one that
came early as the right channel sounding before QUARTER; one that never came as the
right channel silent and the left one unchanged. Two exports of the same session need
not agree to the sample (Ardour may place a VST3's hits a few samples apart from one
export to the next), so the left channels are compared by their peaks."""

import sys

from groove_onsets import read_float_wav

NOISE = 1e-6  # a channel nothing is panned to stays at digital zero
THRESHOLD = 1e-4  # -80 dBFS, as groove_onsets.py: the silence between hits is digital zero
TOLERANCE_MS = 3.0
PEAK_MATCH = 0.1
RING_OUT = 0.25


def main(reference_path, changed_path, seconds, bpm, quarter):
    rate, channels, reference = read_float_wav(reference_path)
    changed_rate, changed_channels, changed = read_float_wav(changed_path)
    frames = round(seconds * rate)
    if channels != 2 or (changed_rate, changed_channels) != (rate, channels):
        sys.exit(f"FAIL expected two stereo files at one rate: {reference_path} {rate} Hz, {channels} channels; "
                 f"{changed_path} {changed_rate} Hz, {changed_channels}")
    for path, samples in ((reference_path, reference), (changed_path, changed)):
        if len(samples) // channels != frames:
            sys.exit(f"FAIL {path} holds {len(samples) // channels} frames, not the {frames} of {seconds} s")

    per_quarter = rate * 60.0 / bpm
    change = round(quarter * per_quarter)
    tolerance = round(TOLERANCE_MS * rate / 1000.0)
    tick = round(per_quarter / 1920.0)
    if not 0 < change < frames - per_quarter:
        sys.exit(f"FAIL quarter {quarter:g} is not inside the {seconds} s with a quarter to spare")
    print(f"{bpm:g} BPM, {rate} Hz: quarter {quarter:g} is sample {change} ({change / rate:.4f} s)")

    def peak(samples, channel, start, end):
        return max((abs(samples[f * 2 + channel]) for f in range(start, end)), default=0.0)

    def first_above(samples, channel, level):
        return next((f for f in range(frames) if abs(samples[f * 2 + channel]) > level), None)

    quarters = [(round(q * per_quarter), min(frames, round((q + 1) * per_quarter))) for q in range(int(frames / per_quarter + 0.999))]
    failures = []

    # The reference: the outgoing groove throughout, none of the incoming one.
    if peak(reference, 1, 0, frames) > NOISE:
        failures.append(f"the reference's right channel sounds from {first_above(reference, 1, NOISE) / rate:.4f} s: "
                        "the incoming groove plays without the change")
    for start, end in quarters:
        if peak(reference, 0, start, end) <= THRESHOLD:
            failures.append(f"the reference's left channel is silent from {start / rate:.3f} s to {end / rate:.3f} s")

    # The incoming groove: from the change's first sample, not before.
    audible, any_sound = first_above(changed, 1, THRESHOLD), first_above(changed, 1, NOISE)
    if audible is None:
        failures.append("the right channel is silent throughout: the groove did not change")
    else:
        print(f"right channel: first sample above {NOISE:g} at {any_sound} ({any_sound - change:+d} samples from the change), "
              f"above {THRESHOLD:g} at {audible} ({audible - change:+d} samples, {(audible - change) * 1000.0 / rate:+.2f} ms)")
        if any_sound < change - tick:
            failures.append(f"the right channel sounds {change - any_sound} samples before quarter {quarter:g}, more than a tick")
        elif audible > change + tolerance:
            failures.append(f"the right channel starts {(audible - change) * 1000.0 / rate:.2f} ms after quarter {quarter:g}, "
                            f"not within {TOLERANCE_MS} ms")
        for start, end in quarters:
            if start >= change and peak(changed, 1, start, end) <= THRESHOLD:
                failures.append(f"the right channel is silent from {start / rate:.3f} s to {end / rate:.3f} s, after the change")

    # The outgoing groove: as in the reference before the change, ringing out after it.
    for start, end in quarters:
        want, got = peak(reference, 0, start, end), peak(changed, 0, start, end)
        ratio = got / want if want > 0.0 else float("inf")
        before = end <= change
        wrong = abs(ratio - 1.0) > PEAK_MATCH if before else ratio >= RING_OUT
        print(f"quarter {start / per_quarter:5.2f}: left peak {got:.4f}, reference {want:.4f} ({ratio:.2f})"
              f"  right peak {peak(changed, 1, start, end):.4f}" + ("  <- " + ("differs" if before else "still playing") if wrong else ""))
        if wrong:
            failures.append(f"from {start / rate:.3f} s the left channel peaks at {ratio:.2f} of the reference's, "
                            + (f"not within {PEAK_MATCH} of it before the change" if before else f"not below {RING_OUT} after the change"))

    if failures:
        sys.exit("FAIL " + "\nFAIL ".join(failures))
    print(f"ok: the outgoing groove up to quarter {quarter:g}, the incoming one from its sample {audible - change} on")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
