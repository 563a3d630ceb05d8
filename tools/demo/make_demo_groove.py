#!/usr/bin/env python3
"""Writes docs/demo-groove.mid: eight bars of a samba groove on the eight default notes
of Zembatrix (36, 38, 40, 41, 43, 45, 47, 48), at 100 BPM. Deterministic, no
dependencies beyond Python 3."""

import pathlib
import struct

TICKS = 480          # per quarter note
SIXTEENTH = TICKS // 4
BPM = 100
BARS = 8

# One bar of sixteenths per track (note: pattern with velocities 0-9, 0 = rest).
PATTERNS = {
    36: "9000000090000000",  # surdo: beats 1 and 3 (the answer on 3)
    38: "0000900000009000",  # bass drum on 2 and 4
    40: "7070077070700770",  # tamborim: the teleco-teco figure
    41: "5005500550055005",  # pandeiro low strokes
    43: "0540054005400540",  # pandeiro slaps
    45: "4646464646464646",  # shaker on every sixteenth
    47: "0000000700000060",  # cuica calls
    48: "0000000000007000",
}


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def main():
    events = []  # (tick, order, bytes)
    tempo = 60_000_000 // BPM
    events.append((0, 0, b"\xff\x51\x03" + tempo.to_bytes(3, "big")))
    for bar in range(BARS):
        for note, pattern in PATTERNS.items():
            for step, digit in enumerate(pattern):
                level = int(digit)
                if level == 0:
                    continue
                tick = (bar * 16 + step) * SIXTEENTH
                velocity = 30 + level * 10
                events.append((tick, 2, bytes([0x99, note, velocity])))
                events.append((tick + SIXTEENTH // 2, 1, bytes([0x89, note, 0])))
    events.sort(key=lambda e: (e[0], e[1], e[2]))

    track = bytearray()
    now = 0
    for tick, _, data in events:
        track += var_len(tick - now) + data
        now = tick
    track += var_len(0) + b"\xff\x2f\x00"

    out = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)
    path = pathlib.Path(__file__).resolve().parents[2] / "docs" / "demo-groove.mid"
    path.write_bytes(out)
    print(f"wrote {path} ({len(out)} bytes)")


if __name__ == "__main__":
    main()
