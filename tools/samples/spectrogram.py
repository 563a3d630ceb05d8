"""Draws spectrograms of recordings side by side, to look for artefacts.

    python3 tools/samples/spectrogram.py out.png a.wav b.flac ...

Each file becomes one panel, left to right: time to the right, frequency upwards on
a logarithmic scale from 30 Hz to the Nyquist frequency, 90 dB of range from white
(loud) to black. A click shows as a bright vertical line through every
band, aliasing or a bad resampling as lines that do not belong to the instrument.
FLAC files are decoded by the flac tool.
"""

import struct
import subprocess
import sys
import zlib

import numpy as np

import make_recordings as gen

HEIGHT = 256
FRAME = 1024
HOP = 128
RANGE_DB = 90.0


def read(path):
    if path.endswith(".flac"):
        blob = subprocess.run(["flac", "-s", "-d", "-c", path], check=True, capture_output=True).stdout
    else:
        with open(path, "rb") as f:
            blob = f.read()
    pcm, rate = gen.parse_wav(blob, path)
    return pcm.mean(axis=0), rate


def column_image(x, rate):
    window = np.hanning(FRAME)
    x = np.concatenate([np.zeros(FRAME // 2), x, np.zeros(FRAME)])
    frames = [x[i:i + FRAME] * window for i in range(0, len(x) - FRAME, HOP)]
    power = np.abs(np.fft.rfft(np.array(frames), axis=1)) ** 2 + 1e-20
    freqs = np.arange(power.shape[1]) * rate / FRAME
    rows = np.geomspace(30.0, rate / 2.0, HEIGHT)[::-1]
    bins = np.clip(np.searchsorted(freqs, rows), 0, power.shape[1] - 1)
    db = 10.0 * np.log10(power[:, bins].T)
    level = np.clip((db - (db.max() - RANGE_DB)) / RANGE_DB, 0.0, 1.0)
    return (level * 255).astype(np.uint8)


def png(pixels):
    height, width = pixels.shape
    raw = b"".join(b"\0" + pixels[y].tobytes() for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    columns = [column_image(*read(path)) for path in sys.argv[2:]]
    gap = np.full((HEIGHT, 4), 128, dtype=np.uint8)
    panels = []
    for c in columns:
        panels += [c, gap]
    with open(sys.argv[1], "wb") as f:
        f.write(png(np.concatenate(panels[:-1], axis=1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
