#!/usr/bin/env python3
"""Writes the MIDI patterns the engine benchmark renders, into the folder given:

  sparse.mid   60 s: quarter notes at 120 BPM, alternating the first two tracks
  dense.mid    60 s: sixteenths at 120 BPM on all eight default notes
  stress.mid   60 s: thirty-seconds at 120 BPM on all eight notes, three channels
  dense10.mid  600 s: the dense pattern for ten minutes
  silent.mid   60 s: one near-silent hit on track 8 (no effect chain), then nothing
  tail.mid     60 s: one hit on each effect track (3 to 6), then nothing

Velocities vary by a fixed rule; the files are the same on every run. Only note-ons
(and one note-off to mark the end of the quiet patterns) are written, at 480 ticks a
quarter note and the default tempo of 120 BPM."""

import pathlib
import sys

TICKS = 480
NOTES = [36, 38, 40, 41, 43, 45, 47, 48]


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write(path, events):
    """events: (tick, bytes) in any order; written as one track of a type-0 file."""
    events = sorted(events, key=lambda e: e[0])
    body = bytearray()
    last = 0
    for tick, data in events:
        body += var_len(tick - last) + data
        last = tick
    body += var_len(0) + b"\xff\x2f\x00"
    header = b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") + TICKS.to_bytes(2, "big")
    track = b"MTrk" + len(body).to_bytes(4, "big") + bytes(body)
    path.write_bytes(header + track)


def note_on(channel, note, velocity):
    return bytes([0x90 | (channel - 1), note, velocity])


def grid(seconds, steps_per_beat, notes, channels=1):
    step = TICKS // steps_per_beat
    count = seconds * 2 * steps_per_beat  # 120 BPM: two beats a second
    events = []
    for s in range(count):
        for i, note in enumerate(notes):
            velocity = 40 + (s * 7 + i * 13) % 87
            events.append((s * step, note_on(1 + (s + i) % channels, note, velocity)))
    return events


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    minute_end = 60 * 2 * TICKS

    write(folder / "sparse.mid", [(s * TICKS, note_on(1, NOTES[s % 2], 100)) for s in range(120)])
    write(folder / "dense.mid", grid(60, 4, NOTES))
    write(folder / "stress.mid", grid(60, 8, NOTES, channels=3))
    write(folder / "dense10.mid", grid(600, 4, NOTES))
    write(folder / "silent.mid", [(0, note_on(1, 48, 1)), (minute_end, bytes([0x80, 48, 0]))])
    write(folder / "tail.mid", [(0, note_on(1, n, 127)) for n in NOTES[2:6]] + [(minute_end, bytes([0x80, 48, 0]))])


if __name__ == "__main__":
    main()
