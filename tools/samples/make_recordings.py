#!/usr/bin/python3
"""Builds Zembatrix's embedded percussion recordings.

Reads raw samples from three Debian packages (FluidR3_GM.sf2,
MuseScore_General_Full.sf2 and the sonic-pi FLAC samples), shapes each
instrument as described in RECIPES below and writes 16-bit PCM WAV files
plus LEVELS.md and CREDITS into Resources/recordings/.

The output is byte-for-byte deterministic: no timestamps, no dither, no
random numbers, and every filter kernel is computed with Python's scalar
math module and applied with element-wise numpy arithmetic only.

Run with Debian's interpreter (it has python3-numpy):
    /usr/bin/python3 tools/samples/make_recordings.py
    /usr/bin/python3 tools/samples/make_recordings.py --list "Agogo"
"""

import argparse
import hashlib
import math
import os
import struct
import subprocess
import sys

import numpy as np

import expressive

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_OUT = os.path.join(REPO, "Resources", "recordings")
DEFAULT_EXPRESSIVE_OUT = os.path.join(REPO, "Resources", "expressive")
DEFAULT_EXPRESSIVE_HEADER = os.path.join(REPO, "Source", "catalogue", "ExpressiveTakes.h")

FLUID_SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
MUSESCORE_SF2 = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2"
SONICPI_DIR = "/usr/share/sonic-pi/samples"

RATE = 44100
CRASH_RATE = 48000
PEAK_LIMIT_DB = -0.3
FADE_IN_S = 0.001
CHOKE_FADE_S = 0.015

# Loudness classes: target RMS (dBFS, whole file, all channels pooled).
# Drums sit at -18; bright or sustained sources that cut through a mix
# (bells, woods, scrapers, metal, cymbals) sit lower so that one volume
# setting gives a balanced kit.
DRUM = -18.0     # membranes: bass drums, snares, hand drums, cajon
WOOD = -20.0     # woods, bells, agogo, claps, cuica
JINGLE = -22.0   # tambourine-like jingles, scrapers
METAL = -23.0    # hi-hats, shakers, triangle, whistles
CYMBAL = -24.0   # crash


# --------------------------------------------------------------------------
# Recipes
# --------------------------------------------------------------------------

class Layer:
    """One source sample placed into a recording.

    src   'F' FluidR3_GM, 'M' MuseScore_General_Full, 'S' sonic-pi FLAC
    name  exact SF2 sample name (an "X(L)" name loads the X(L)/X(R) pair)
          or sonic-pi file stem
    gain  linear gain in the mix
    at    start offset in seconds
    st    resampling shift in semitones (sampler style: up is shorter)
    lp/hp biquad low-/high-pass corner in Hz, applied to this layer
    keep  choke: cut the layer after this many seconds (with a short fade)
    damp  exponential decay time constant in seconds (a hand-muted stroke)
    pan   (left, right) gains: turns a mono layer into a stereo one
    """

    def __init__(self, src, name, gain=1.0, at=0.0, st=0.0, lp=None, hp=None,
                 keep=None, damp=None, pan=None):
        self.src, self.name, self.gain, self.at, self.st = src, name, gain, at, st
        self.lp, self.hp, self.keep, self.damp, self.pan = lp, hp, keep, damp, pan


class Recipe:
    """One output file.

    chans    1 or 2
    seconds  output length (content shorter than that is padded with silence)
    st/lp/hp applied to the mixed layers
    fade     fade-out length in seconds, ending where the content ends
    pan      (left, right) gains for a mono mix written as stereo;
             None means both channels get the same signal
    level    target RMS in dBFS (the peak limit wins when they disagree)
    """

    def __init__(self, ident, chans, seconds, layers, fade, level, st=0.0,
                 lp=None, hp=None, pan=None, rate=RATE):
        self.ident, self.chans, self.seconds, self.layers = ident, chans, seconds, layers
        self.fade, self.level, self.st, self.lp, self.hp = fade, level, st, lp, hp
        self.pan, self.rate = pan, rate


L = Layer
M1, S2 = 1, 2

TRIANGLE_PATTERN = [
    # open hit, choked when the next stroke lands
    L("F", "Triangle", at=0.0, keep=0.19, pan=(1.0, 0.8)),
    # two hand-muted strokes
    L("F", "Triangle", gain=0.8, at=0.183, keep=0.07, damp=0.02, pan=(0.8, 1.0)),
    L("F", "Triangle", gain=0.8, at=0.366, keep=0.07, damp=0.02, pan=(1.0, 0.8)),
    # open hit, left ringing into the final fade
    L("F", "Triangle", at=0.549, pan=(0.8, 1.0)),
]

RECIPES = [
    # Bass drums
    Recipe("Bdrum", M1, 0.464, [L("F", "Std Kick 6(L)")], 0.12, DRUM),
    Recipe("Surdo", M1, 0.794, [L("M", "MBass-6 hit 1")], 0.30, DRUM),
    Recipe("Surdo2", S2, 0.879, [L("M", "MBass-4 hit 3")], 0.25, DRUM),
    Recipe("Alfaia", M1, 0.633, [L("M", "MBass-5 hit 4"),
                                 L("M", "MBass-5 rim 2", gain=0.35)], 0.20, DRUM, st=2),
    Recipe("BDIxexa", S2, 0.563, [L("F", "Orch Bass Drum(L)")], 0.20, DRUM, st=3),
    Recipe("Zab1", S2, 0.519, [L("F", "Taiko Drum(L)")], 0.18, DRUM, st=2),
    Recipe("Zab2", S2, 0.257, [L("M", "MBass-3 rim 2"),
                               L("M", "MBass-2 hit 2", gain=0.3)], 0.08, DRUM),
    # Snares
    Recipe("Snare", S2, 0.300, [L("F", "Std Snr 1(L)")], 0.10, DRUM),
    Recipe("Caixa", S2, 0.089, [L("M", "MSnr-hit 3")], 0.03, DRUM),
    Recipe("Cmar", M1, 0.157, [L("M", "MSnr-rim shot 3")], 0.05, DRUM, st=-2, lp=6000),
    Recipe("Cloop", S2, 0.281, [L("M", "MSnr-crush long 1")], 0.08, DRUM, pan=(0.95, 0.8)),
    Recipe("SDSam", S2, 0.431, [L("F", "Piccolo 1-2(L)")], 0.15, DRUM),
    # Hats and cymbals
    Recipe("HiHat", S2, 0.103, [L("F", "Hi-Hat Closed(L)")], 0.03, METAL),
    Recipe("OpenH", S2, 0.219, [L("F", "Hi-Hat Half-Open(L)")], 0.08, METAL),
    Recipe("Crash", M1, 3.188, [L("M", "MCym1 crash ff3")], 1.5, CYMBAL, rate=CRASH_RATE),
    Recipe("HHb", S2, 0.354, [L("F", "Hi-Hat Foot(L)")], 0.12, METAL),
    Recipe("HHh", S2, 0.125, [L("S", "drum_cymbal_closed")], 0.04, METAL, st=3, pan=(0.8, 1.0)),
    Recipe("HHixe", S2, 0.217, [L("S", "drum_cymbal_pedal")], 0.07, METAL, pan=(1.0, 0.8)),
    Recipe("Hat", S2, 0.242, [L("F", "808 Open Hat")], 0.10, METAL),
    # Shells
    Recipe("Tamb", M1, 0.221, [L("M", "MTnr-sp1 hit 1")], 0.07, DRUM, st=2),
    Recipe("Pand1", M1, 0.181, [L("F", "Tambourine(L)")], 0.06, JINGLE),
    Recipe("Pand2", M1, 0.271, [L("F", "Low Bongo(L)", st=-5),
                                L("F", "Tambourine(L)", gain=0.5)], 0.09, DRUM),
    Recipe("PanHi", S2, 0.197, [L("S", "tabla_na_s"),
                                L("F", "Tambourine(L)", gain=0.35)], 0.06, DRUM),
    Recipe("PanL", S2, 0.250, [L("F", "High Conga(L)", st=-3),
                               L("F", "Tambourine(L)", gain=0.3, at=0.005)], 0.08, DRUM),
    Recipe("PanL2", S2, 0.282, [L("S", "tabla_ghe8"),
                                L("F", "Tambourine(L)", gain=0.3, at=0.004)], 0.10, DRUM),
    Recipe("PanCap", S2, 0.270, [L("F", "Tambourine(L)", st=-2),
                                 L("F", "Closed Slap(L)", gain=0.5)], 0.09, WOOD),
    Recipe("Cuica1", M1, 0.326, [L("F", "Quica Hi")], 0.10, WOOD),
    Recipe("Cuica2", M1, 0.489, [L("F", "Quica Low")], 0.15, WOOD),
    Recipe("Bongo1", S2, 0.188, [L("F", "Low Bongo(L)")], 0.06, DRUM),
    Recipe("Bongo2", S2, 0.162, [L("F", "Bongo Rim(L)")], 0.05, DRUM),
    Recipe("Conga1", S2, 0.250, [L("F", "High Conga(L)")], 0.08, DRUM),
    Recipe("Conga2", S2, 0.125, [L("F", "Closed Slap(L)")], 0.04, DRUM),
    Recipe("Agui1", S2, 0.156, [L("F", "Sticks(L)")], 0.05, WOOD),
    Recipe("Agui2", S2, 0.166, [L("M", "MSnr-stick click 1")], 0.05, WOOD, pan=(0.7, 1.0)),
    Recipe("BongoHi", S2, 0.169, [L("S", "tabla_na")], 0.06, DRUM, pan=(1.0, 0.75)),
    # Wood
    Recipe("Clave", S2, 0.123, [L("F", "Clave(L)")], 0.03, WOOD),
    Recipe("Castan", S2, 0.188, [L("F", "Castanet", gain=1.0, at=0.000),
                                 L("F", "Castanet", gain=0.7, at=0.045),
                                 L("F", "Castanet", gain=0.9, at=0.090)],
           0.05, WOOD, pan=(1.0, 0.8)),
    Recipe("Cowgui", S2, 0.526, [L("F", "Cow Bell(L)"),
                                 L("F", "Guiro Up(L)", gain=0.5)], 0.15, WOOD),
    Recipe("Guiro", S2, 0.332, [L("F", "Guiro Up(L)")], 0.08, JINGLE),
    Recipe("Reco", S2, 0.297, [L("F", "Guiro Down(L)", st=3),
                               L("F", "Cabasa(L)", gain=0.5, at=0.120)], 0.08, JINGLE, hp=600),
    Recipe("Cajon", S2, 0.210, [L("M", "MBass-3 hit 4", st=-5, lp=1500),
                                L("F", "Low Woodblock(L)", gain=0.2),
                                L("F", "Brush Snr 1(L)", gain=0.1)], 0.07, DRUM),
    Recipe("Cajon3", S2, 0.205, [L("F", "Closed Slap(L)"),
                                 L("F", "Brush Snr 1(L)", gain=0.5)], 0.07, DRUM, st=-2),
    Recipe("Casc", S2, 0.311, [L("M", "MSnr-shell 1")], 0.10, WOOD, pan=(0.8, 1.0)),
    Recipe("Madei", S2, 0.330, [L("F", "High Woodblock(L)")], 0.08, WOOD),
    Recipe("Cajon1", S2, 0.220, [L("M", "MTnr-4 mute 1", st=-3, lp=4000),
                                 L("F", "Low Woodblock(L)", gain=0.15),
                                 L("F", "Brush Snr 1(L)", gain=0.35)], 0.07, DRUM),
    # Extensions
    Recipe("Shaker", M1, 0.232, [L("F", "Small Shaker (L)")], 0.08, METAL),
    Recipe("Claps", S2, 0.341, [L("F", "Clap(L)")], 0.10, WOOD),
    Recipe("Repiq", S2, 0.399, [L("M", "MTnr-1 hit 4")], 0.15, DRUM, pan=(1.0, 0.85)),
    Recipe("Trilp", S2, 0.731, TRIANGLE_PATTERN, 0.15, METAL),
    Recipe("Agogo1", S2, 0.204, [L("F", "High Agogo(L)")], 0.06, WOOD),
    Recipe("Agogo2", S2, 0.222, [L("F", "Low Agogo(L)")], 0.07, WOOD),
    Recipe("Timbal", M1, 0.459, [L("F", "High Timbale(L)")], 0.15, DRUM),
    Recipe("Atabaq", S2, 0.368, [L("F", "Low Tumba(L)")], 0.12, DRUM),
    Recipe("Ago3", S2, 0.499, [L("F", "High Agogo(L)"),
                               L("F", "Low Agogo(L)", at=0.2)], 0.10, WOOD, st=2),
    Recipe("Ago4", S2, 0.407, [L("S", "drum_cowbell")], 0.12, WOOD, st=5, pan=(0.85, 1.0)),
    Recipe("AgoIxe", S2, 0.245, [L("F", "Cow Bell(L)")], 0.08, WOOD, st=7),
    Recipe("AgoLow", S2, 0.198, [L("F", "Low Agogo(L)")], 0.06, WOOD, st=-3),
    Recipe("Apito1", S2, 0.162, [L("F", "Short Whistle")], 0.03, METAL),
    Recipe("Apito2", S2, 0.488, [L("F", "Long Whistle")], 0.05, METAL),
    Recipe("Choc", S2, 0.170, [L("F", "Cabasa(L)")], 0.05, METAL),
    Recipe("Clap2", S2, 0.241, [L("F", "808 Clap")], 0.08, WOOD),
]


# --------------------------------------------------------------------------
# Sources
# --------------------------------------------------------------------------

class SoundFont:
    """Minimal SF2 reader: sample headers (pdta/shdr) and 16-bit data (sdta/smpl)."""

    def __init__(self, path):
        self.path = path
        self.smpl_offset = None
        self.smpl_size = 0
        shdr = None
        with open(path, "rb") as f:
            riff, size, form = struct.unpack("<4sI4s", f.read(12))
            if riff != b"RIFF" or form != b"sfbk":
                raise ValueError(path + " is not a SoundFont 2 file")
            end = min(8 + size, os.path.getsize(path))
            pos = 12
            while pos + 8 <= end:
                f.seek(pos)
                cid, csize = struct.unpack("<4sI", f.read(8))
                if cid == b"LIST":
                    kind = f.read(4)
                    sub, sub_end = pos + 12, pos + 8 + csize
                    while sub + 8 <= sub_end:
                        f.seek(sub)
                        sid, ssize = struct.unpack("<4sI", f.read(8))
                        if kind == b"sdta" and sid == b"smpl":
                            self.smpl_offset, self.smpl_size = sub + 8, ssize
                        elif kind == b"pdta" and sid == b"shdr":
                            shdr = f.read(ssize)
                        sub += 8 + ssize + (ssize & 1)
                pos += 8 + csize + (csize & 1)
        if self.smpl_offset is None or shdr is None:
            raise ValueError(path + ": no smpl or shdr chunk")
        self.headers = []
        # The last 46-byte record is the "EOS" terminator.
        for i in range(len(shdr) // 46 - 1):
            rec = shdr[i * 46:(i + 1) * 46]
            name = rec[:20].split(b"\0", 1)[0].decode("latin-1")
            start, stop, loop_start, loop_end, rate, pitch, corr, link, stype = \
                struct.unpack("<IIIIIBbHH", rec[20:46])
            self.headers.append(dict(index=i, name=name, start=start, end=stop,
                                     rate=rate, pitch=pitch, correction=corr,
                                     link=link, type=stype))
        self.by_name = {}
        for h in self.headers:
            self.by_name.setdefault(h["name"], []).append(h)

    def header(self, name):
        found = self.by_name.get(name, [])
        if len(found) != 1:
            raise KeyError("%s: sample %r found %d times" % (self.path, name, len(found)))
        return found[0]

    def read(self, header):
        count = header["end"] - header["start"]
        with open(self.path, "rb") as f:
            f.seek(self.smpl_offset + 2 * header["start"])
            raw = f.read(2 * count)
        if len(raw) != 2 * count:
            raise ValueError("%s: sample %r runs past the data" % (self.path, header["name"]))
        return np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0

    def load(self, name):
        """Returns (channels x frames float array, rate). "X(L)" loads the X(L)/X(R) pair."""
        left = self.header(name)
        if name.endswith("(L)"):
            right = self.header(name[:-3] + "(R)")
            if right["rate"] != left["rate"]:
                raise ValueError("%s: pair %r has two rates" % (self.path, name))
            a, b = self.read(left), self.read(right)
            n = max(len(a), len(b))
            data = np.zeros((2, n))
            data[0, :len(a)] = a
            data[1, :len(b)] = b
            return data, left["rate"]
        return self.read(left)[np.newaxis, :], left["rate"]


def parse_wav(blob, what):
    """Reads 16-bit PCM from a RIFF/WAVE byte string."""
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(what + ": not a WAV stream")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid, size = struct.unpack("<4sI", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError(what + ": missing fmt or data chunk")
    tag, chans, rate, _, _, bits = fmt
    if tag not in (1, 0xFFFE) or bits != 16:
        raise ValueError(what + ": expected 16-bit PCM")
    frames = np.frombuffer(data[:len(data) // (2 * chans) * 2 * chans], dtype="<i2")
    return frames.reshape(-1, chans).T.astype(np.float64) / 32768.0, rate


class Sources:
    def __init__(self, fluid, musescore, sonicpi):
        self.paths = {"F": fluid, "M": musescore}
        self.sonicpi = sonicpi
        self.fonts = {}
        self.cache = {}

    def font(self, key):
        if key not in self.fonts:
            self.fonts[key] = SoundFont(self.paths[key])
        return self.fonts[key]

    def load(self, src, name):
        key = (src, name)
        if key not in self.cache:
            if src == "S":
                path = os.path.join(self.sonicpi, name + ".flac")
                # flac knows the stream length up front, so the WAV it writes
                # to stdout carries correct chunk sizes.
                blob = subprocess.run(["flac", "-d", "-c", "-s", path],
                                      check=True, stdout=subprocess.PIPE).stdout
                self.cache[key] = parse_wav(blob, path)
            else:
                self.cache[key] = self.font(src).load(name)
        data, rate = self.cache[key]
        return data.copy(), rate


# --------------------------------------------------------------------------
# Signal processing
# --------------------------------------------------------------------------

def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while term > 1e-17 * total:
        term *= (x / (2.0 * k)) ** 2
        total += term
        k += 1
    return total


KERNEL_OVERSAMPLE = 512
KAISER_BETA = 9.0
_kernel_cache = {}


def sinc_table(cutoff, half_width):
    """Kaiser-windowed sinc sampled every 1/KERNEL_OVERSAMPLE source samples.

    cutoff is in cycles per source sample (0.5 = source Nyquist).
    """
    key = (cutoff, half_width)
    if key not in _kernel_cache:
        n = 2 * half_width * KERNEL_OVERSAMPLE + 2
        norm = bessel_i0(KAISER_BETA)
        values = []
        for k in range(n):
            x = k / KERNEL_OVERSAMPLE - half_width
            u = x / half_width
            if abs(u) >= 1.0:
                values.append(0.0)
                continue
            arg = 2.0 * cutoff * x
            s = 1.0 if x == 0.0 else math.sin(math.pi * arg) / (math.pi * arg)
            w = bessel_i0(KAISER_BETA * math.sqrt(1.0 - u * u)) / norm
            values.append(2.0 * cutoff * s * w)
        _kernel_cache[key] = np.array(values)
    return _kernel_cache[key]


def resample(x, step):
    """Reads x (channels x frames) at `step` source frames per output frame.

    Band-limited interpolation: when reading faster than the source
    (step > 1, pitch up) the kernel cut-off drops with it so nothing aliases.
    """
    if step == 1.0:
        return x.copy()
    cutoff = 0.47 * min(1.0, 1.0 / step)
    half = int(math.ceil(32 * max(1.0, step)))
    table = sinc_table(cutoff, half)
    chans, frames = x.shape
    out_frames = int(math.ceil(frames / step))
    padded = np.zeros((chans, frames + 2 * half + 2))
    padded[:, half:half + frames] = x
    t = np.arange(out_frames, dtype=np.float64) * step
    base = np.floor(t).astype(np.int64)
    frac = t - base
    out = np.zeros((chans, out_frames))
    for k in range(-half + 1, half + 1):
        pos = (frac - k + half) * KERNEL_OVERSAMPLE
        lo = np.floor(pos).astype(np.int64)
        a = pos - lo
        h = table[lo] + a * (table[lo + 1] - table[lo])
        out += h * padded[:, base + k + half]
    return out


def biquad(x, kind, freq, rate, q=1.0 / math.sqrt(2.0)):
    """Second-order Butterworth low- or high-pass (RBJ cookbook), per channel."""
    w0 = 2.0 * math.pi * freq / rate
    cw, alpha = math.cos(w0), math.sin(w0) / (2.0 * q)
    if kind == "lp":
        b0 = b2 = (1.0 - cw) / 2.0
        b1 = 1.0 - cw
    else:
        b0 = b2 = (1.0 + cw) / 2.0
        b1 = -(1.0 + cw)
    a0, a1, a2 = 1.0 + alpha, -2.0 * cw, 1.0 - alpha
    return apply_biquad(x, b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0)


def apply_biquad(x, b0, b1, b2, a1, a2):
    """A biquad with normalised coefficients (a0 = 1), direct form I, per channel."""
    out = np.empty_like(x)
    for c in range(x.shape[0]):
        x1 = x2 = y1 = y2 = 0.0
        ys = []
        for s in x[c].tolist():
            y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, s, y1, y
            ys.append(y)
        out[c] = ys
    return out


def filters(x, item, rate):
    if item.hp:
        x = biquad(x, "hp", item.hp, rate)
    if item.lp:
        x = biquad(x, "lp", item.lp, rate)
    return x


def ramp(n, rising):
    """Raised-cosine gain ramp of n samples (0 -> 1 when rising, 1 -> 0 otherwise)."""
    if rising:
        g = [0.5 - 0.5 * math.cos(math.pi * i / n) for i in range(n)]
    else:
        g = [0.5 + 0.5 * math.cos(math.pi * (i + 1) / n) for i in range(n)]
    return np.array(g)


def fade_out_end(x, end, seconds, rate):
    """Fades x out over `seconds` ending at frame `end`; silences what follows."""
    n = min(end, int(round(seconds * rate)))
    if n > 0:
        x[:, end - n:end] *= ramp(n, False)
    x[:, end:] = 0.0
    return x


def to_stereo(x, pan):
    if x.shape[0] == 2:
        return x if pan is None else x * np.array(pan)[:, np.newaxis]
    left, right = pan if pan is not None else (1.0, 1.0)
    return np.vstack([x[0] * left, x[0] * right])


def render_layer(layer, sources, mix_rate):
    """Brings one layer to the mix rate, shifted, filtered, choked and panned."""
    data, rate = sources.load(layer.src, layer.name)
    data = resample(data, 2.0 ** (layer.st / 12.0) * rate / mix_rate)
    data = filters(data, layer, mix_rate)
    if layer.damp:
        t = np.arange(data.shape[1]) / mix_rate
        data = data * np.array([math.exp(-v / layer.damp) for v in t.tolist()])
    if layer.keep:
        end = min(data.shape[1], int(round(layer.keep * mix_rate)))
        data = fade_out_end(data, end, CHOKE_FADE_S, mix_rate)[:, :end]
    if layer.pan is not None:
        data = to_stereo(data, layer.pan)
    return data * layer.gain, int(round(layer.at * mix_rate))


def render(recipe, sources):
    """Returns the recording as a float array (channels x frames), before levelling."""
    mix_step = 2.0 ** (recipe.st / 12.0)
    parts = [render_layer(l, sources, recipe.rate) for l in recipe.layers]
    chans = max(p.shape[0] for p, _ in parts)
    frames = max(p.shape[1] + at for p, at in parts)
    mix = np.zeros((chans, frames))
    for p, at in parts:
        mix[:, at:at + p.shape[1]] += p      # a mono layer broadcasts to both sides
    # The mix-wide shift plays the whole mix faster or slower, offsets included.
    mix = resample(mix, mix_step)
    mix = filters(mix, recipe, recipe.rate)

    target = int(round(recipe.seconds * recipe.rate))
    end = min(target, mix.shape[1])
    out = np.zeros((chans, target))
    out[:, :end] = mix[:, :end]
    n_in = int(round(FADE_IN_S * recipe.rate))
    out[:, :n_in] *= ramp(n_in, True)
    out = fade_out_end(out, end, recipe.fade, recipe.rate)

    if recipe.chans == 2:
        out = to_stereo(out, recipe.pan)
    elif out.shape[0] == 2:
        out = (out[0:1] + out[1:2]) * 0.5
    return out


def rms_db(x):
    mean_square = math.fsum((x * x).ravel().tolist()) / x.size
    return 10.0 * math.log10(mean_square) if mean_square > 0 else -math.inf


def peak_db(x):
    p = float(np.max(np.abs(x)))
    return 20.0 * math.log10(p) if p > 0 else -math.inf


def level(x, target_db):
    """Scales to the target RMS unless that would push the peak past the limit."""
    gain_db = target_db - rms_db(x)
    # 0.01 dB of headroom keeps the peak under the limit after rounding to 16 bits.
    gain_db = min(gain_db, PEAK_LIMIT_DB - 0.01 - peak_db(x))
    return x * 10.0 ** (gain_db / 20.0)


def quantise(x):
    q = np.round(x * 32768.0)
    return np.clip(q, -32768, 32767).astype("<i2")


def wav_bytes(pcm, rate):
    chans = pcm.shape[0]
    data = pcm.T.astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, chans, rate, rate * chans * 2, chans * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt \
        + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


# --------------------------------------------------------------------------
# Text outputs
# --------------------------------------------------------------------------

SOURCE_NAMES = {
    "F": "FluidR3_GM.sf2 (fluid-soundfont-gm)",
    "M": "MuseScore_General_Full.sf2 (musescore-general-soundfont-lossless)",
    "S": "sonic-pi samples (sonic-pi-samples)",
}

SONICPI_CREDITS = {
    "drum_cowbell": ("2009 Neotone", "http://freesound.org/people/Neotone/sounds/75338/"),
    "drum_cymbal_closed": ("2010 menegass", "http://www.freesound.org/people/menegass/sounds/100053/"),
    "drum_cymbal_pedal": ("2010 menegass", "http://www.freesound.org/people/menegass/sounds/100054/"),
    "tabla_ghe1": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130406/"),
    "tabla_ghe2": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130405/"),
    "tabla_ghe3": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130404/"),
    "tabla_ghe4": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130411/"),
    "tabla_ghe5": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130410/"),
    "tabla_ghe6": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130409/"),
    "tabla_ghe7": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130408/"),
    "tabla_ghe8": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130414/"),
    "tabla_na": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130421/"),
    "tabla_na_s": ("2011 dio_333", "http://freesound.org/people/dio_333/sounds/130428/"),
}

MIT_NOTICE = """\
Permission is hereby granted, free of charge, to any person
obtaining a copy of this software and associated documentation
files (the "Software"), to deal in the Software without
restriction, including without limitation the rights to use,
copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the
Software is furnished to do so, subject to the following
conditions:

The above copyright notice and this permission notice shall be
included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND,
EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES
OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT
HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY,
WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING
FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR
OTHER DEALINGS IN THE SOFTWARE.
"""


def uses(src):
    """Sorted (sample name, [files]) pairs for one source: the WAVs, and the expressive
    takes made from other takes of the same instrument."""
    table = {}
    for r in RECIPES:
        for l in r.layers:
            ids = table.setdefault(l.name, [])
            if l.src == src and r.ident + ".wav" not in ids:
                ids.append(r.ident + ".wav")
        for name in expressive.REAL_TAKES.get(r.ident, []):
            ids = table.setdefault(name, [])
            if r.layers[0].src == src:
                ids.append("expressive/%s_*.flac" % r.ident)
    return [(n, ids) for n, ids in sorted(table.items()) if ids]


def credits_text():
    def listing(src):
        lines = []
        for name, ids in uses(src):
            lines.append("  %-22s -> %s" % (name, ", ".join(ids)))
        return "\n".join(lines)

    ident_sources = []
    for r in RECIPES:
        srcs = sorted({l.src for l in r.layers})
        ident_sources.append("  %-12s %s" % (r.ident + ".wav", ", ".join(
            {"F": "FluidR3_GM", "M": "MuseScore_General", "S": "sonic-pi"}[s] for s in srcs)))

    sonic = []
    for name, ids in uses("S"):
        who, url = SONICPI_CREDITS[name]
        sonic.append("  %s.flac: Copyright %s, licence CC0 1.0, source %s\n    used in %s"
                     % (name, who, url, ", ".join(ids)))

    return """\
Zembatrix embedded recordings: sources and licences
====================================================

The WAV files in this folder are built by tools/samples/make_recordings.py
from samples of three Debian packages. They are edited derivatives
(resampled, filtered, layered, trimmed, faded and levelled); the sample
names below are the names inside the source files. Cajon2 plays Cajon.wav.

The FLAC files in ../expressive/ (velocity layers and round-robin
alternates, played when "Expressive hits" is on) are built by the same
tool: from each WAV (filtered, resampled by a few cents, reshaped at the
attack, levelled) and, where a source has other takes of the instrument,
from those takes (listed below with the files they went into).


1. FluidR3_GM.sf2 (Debian package fluid-soundfont-gm), MIT licence
--------------------------------------------------------------------

Copyright © 2000-2002, 2008 Frank Wen <getfrank@gmail.com>

"Fluid was constructed in part from samples found in the public domain
that I edited/cleaned/remixed/programmed and largely from recordings of
my own and in conjunction with the people below who helped along the way:
Suren M. Seron, Scott Hanan, Steve Aupperle, Chris Gillman, Alex Taubr,
Chris Prola, Andrew Klenk, Winfried Hubbe, Dylan, Tim, Gort, Uros Katic,
Ethan Winer (http://www.ethanwiner.com)"

"I hereby release Fluid under the MIT license, as described in COPYING."

%s
Samples used ("X(L)" stands for the stereo pair X(L)/X(R)):
%s


2. MuseScore_General_Full.sf2 (Debian package
   musescore-general-soundfont-lossless), MIT overall; the samples used
   here are CC0
--------------------------------------------------------------------

MuseScore_General SoundFont (MIT, parts PD or CC0).
Adaptation for MuseScore_General Copyright © 2018-2021 S. Christian Collins.
The MIT permission notice quoted in section 1 applies to the soundfont
as a whole.

MuseScore Drumline (MDL) samples (CC0) by S. Christian Collins & Amir Oosman:
the marching bass drum (MBass-*), snare (MSnr-*) and tenor (MTnr-*) samples.

Marching Cymbals: open crash samples from Versilian Community Sample Library
https://github.com/sgossner/VCSL (CC0) by Sam Gossner: the crash (MCym1-*).

Samples used:
%s


3. sonic-pi samples (Debian package sonic-pi-samples), CC0 1.0
--------------------------------------------------------------------

Each sample is dedicated to the public domain (CC0) by its author on
freesound.org:

%s


Source per file
---------------

%s
""" % (MIT_NOTICE, listing("F"), listing("M"), "\n".join(sonic), "\n".join(ident_sources))


def levels_text(rows):
    lines = [
        "# Recording levels",
        "",
        "Written by tools/samples/make_recordings.py. Peak is the largest sample",
        "magnitude; RMS is taken over the whole file, all channels pooled.",
        "Target is the RMS the file was levelled to; where the RMS falls short",
        "of it, the peak limit (%.1f dBFS) decided the gain." % PEAK_LIMIT_DB,
        "",
        "| Identifier | Channels | Rate (Hz) | Seconds | Peak dBFS | RMS dBFS | Target RMS dBFS |",
        "|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        lines.append("| %s | %d | %d | %.3f | %.2f | %.2f | %.1f |" % r)
    return "\n".join(lines) + "\n"


def expressive_levels_text(rows):
    lines = [
        "",
        "## Expressive takes",
        "",
        "Velocity layers (1 = softest) and round-robin alternates (a, b, c) in",
        "Resources/expressive/, each levelled to the RMS of its recording (the",
        "loudest layer's alternate a, the WAV above). A take whose peak would",
        "pass the limit at that level is stored lower and played with the gain",
        "given. Model: tilt (spectral tilt for softer layers), shelf (low-shelf",
        "cut), plain (no softer layers).",
        "",
        "| File | Model | Made from | Peak dBFS | Playback gain dB | RMS dBFS | RMS vs recording (dB) | FLAC bytes |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        lines.append("| %s | %s | %s | %.2f | %+.2f | %.2f | %+.2f | %d |" % r)
    return "\n".join(lines) + "\n"


def expressive_cmake_text(sets):
    lines = ["# Written by tools/samples/make_recordings.py: the expressive takes, for the binary data.",
             "set (ZEMBATRIX_EXPRESSIVE_FILES"]
    for ident, _, takes in sets:
        for (layer, alt), _ in takes:
            lines.append("    ${PROJECT_SOURCE_DIR}/Resources/expressive/%s_%d%s.flac" % (ident, layer, alt))
    return "\n".join(lines) + ")\n"


def expressive_header_text(sets):
    lines = [
        "// Written by tools/samples/make_recordings.py from the takes it writes to",
        "// Resources/expressive/: do not edit.",
        "#pragma once",
        "",
        "#include \"catalogue/ExpressiveSet.h\"",
        "",
        "#include \"ZembatrixAssets.h\"",
        "",
        "namespace zembatrix::expressive",
        "{",
        "    // Every recording's set, built on first use (the bytes' addresses are the",
        "    // binary data's).",
        "    inline const std::array<Set, %d>& sets()" % len(sets),
        "    {",
        "        // clang-format off",
        "        static const std::array<Set, %d> table { {" % len(sets),
    ]
    for ident, _, takes in sets:
        top = max(l for (l, _), _ in takes)
        parts = []
        for layer in range(1, top + 1):
            items = []
            if layer == top:
                items.append("recording")
            for (l, a), gain_db in takes:
                if l == layer:
                    sym = "ZembatrixAssets::%s_%d%s_flac" % (ident, layer, a)
                    items.append("{ %s, %sSize, %.2ff }" % (sym, sym, gain_db))
            parts.append("{ %d, { { %s } } }" % (len(items), ", ".join(items)))
        lines.append("            { ZembatrixAssets::%s_wav, %d, { { %s } } }," % (ident, top, ", ".join(parts)))
    lines += ["        } };", "        // clang-format on", "", "        return table;", "    }",
              "} // namespace zembatrix::expressive", ""]
    return "\n".join(lines)


# --------------------------------------------------------------------------
# Command line
# --------------------------------------------------------------------------

def list_samples(sources, pattern):
    for key in ("F", "M"):
        font = sources.font(key)
        for h in font.headers:
            if pattern.lower() in h["name"].lower():
                print("%s %5d  %-20s %7.3f s  %5d Hz  key %3d  type %d" % (
                    key, h["index"], h["name"], (h["end"] - h["start"]) / h["rate"],
                    h["rate"], h["pitch"], h["type"]))
    for name in sorted(os.listdir(sources.sonicpi)):
        if name.endswith(".flac") and pattern.lower() in name.lower():
            print("S        %s" % name[:-5])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", default=DEFAULT_OUT, help="output folder")
    ap.add_argument("--expressive-out", default=DEFAULT_EXPRESSIVE_OUT, dest="expressive_out",
                    help="output folder of the expressive takes")
    ap.add_argument("--expressive-header", default=DEFAULT_EXPRESSIVE_HEADER, dest="expressive_header",
                    help="the C++ table of the expressive takes")
    ap.add_argument("--fluid", default=FLUID_SF2)
    ap.add_argument("--musescore", default=MUSESCORE_SF2)
    ap.add_argument("--sonic-pi", default=SONICPI_DIR, dest="sonicpi")
    ap.add_argument("--list", metavar="TEXT", nargs="?", const="",
                    help="list source samples whose name contains TEXT, then stop")
    args = ap.parse_args()

    sources = Sources(args.fluid, args.musescore, args.sonicpi)
    if args.list is not None:
        list_samples(sources, args.list)
        return 0

    os.makedirs(args.out, exist_ok=True)
    os.makedirs(args.expressive_out, exist_ok=True)
    builder = expressive.Builder(sys.modules[__name__], sources)
    rows, seen, sets, take_rows, problems = [], {}, [], [], []
    for recipe in RECIPES:
        x = render(recipe, sources)
        if not np.all(np.isfinite(x)):
            raise ValueError(recipe.ident + ": non-finite samples")
        pcm = quantise(level(x, recipe.level))
        digest = hashlib.sha256(pcm.tobytes()).hexdigest()
        if digest in seen:
            raise ValueError("%s has the same samples as %s" % (recipe.ident, seen[digest]))
        seen[digest] = recipe.ident
        with open(os.path.join(args.out, recipe.ident + ".wav"), "wb") as f:
            f.write(wav_bytes(pcm, recipe.rate))
        y = pcm.astype(np.float64) / 32768.0
        row = (recipe.ident, pcm.shape[0], recipe.rate, pcm.shape[1] / recipe.rate,
               peak_db(y), rms_db(y), recipe.level)
        rows.append(row)
        print("%-8s %d ch %5d Hz %6.3f s  peak %6.2f dBFS  rms %6.2f dBFS (target %.0f)" % row)

        model, takes = builder.build(recipe, pcm)
        problems += expressive.check(sys.modules[__name__], recipe, model, pcm, takes)
        for (layer, alt), (take, what, gain_db) in sorted(takes.items()):
            name = "%s_%d%s" % (recipe.ident, layer, alt)
            data = expressive.flac_bytes(sys.modules[__name__], take, recipe.rate, os.path.join(args.expressive_out, ".scratch"))
            with open(os.path.join(args.expressive_out, name + ".flac"), "wb") as f:
                f.write(data)
            t = take.astype(np.float64) / 32768.0
            take_rows.append((name, model, what, peak_db(t), gain_db, rms_db(t) + gain_db, rms_db(t) + gain_db - rms_db(y), len(data)))
        sets.append((recipe.ident, model, [(key, takes[key][2]) for key in sorted(takes)]))

    with open(os.path.join(args.out, "LEVELS.md"), "w", encoding="utf-8") as f:
        f.write(levels_text(rows) + expressive_levels_text(take_rows))
    with open(os.path.join(args.out, "CREDITS"), "w", encoding="utf-8") as f:
        f.write(credits_text())
    with open(os.path.join(args.expressive_out, "files.cmake"), "w", encoding="utf-8") as f:
        f.write(expressive_cmake_text(sets))
    with open(args.expressive_header, "w", encoding="utf-8") as f:
        f.write(expressive_header_text(sets))
    rms = [r[5] for r in rows]
    peaks = [r[4] for r in rows]
    print("%d files; RMS %.2f .. %.2f dBFS; peak %.2f .. %.2f dBFS" % (
        len(rows), min(rms), max(rms), min(peaks), max(peaks)))
    print("%d expressive takes, %.2f MB of FLAC" % (len(take_rows), sum(r[7] for r in take_rows) / 1e6))
    for p in problems:
        print("PROBLEM " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
