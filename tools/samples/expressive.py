"""Expressive sets: velocity layers and round-robin alternates for each recording.

Each catalogue recording (the loudest layer, its first alternate) gets softer layers
and alternates, written as 16-bit FLAC next to the WAVs in Resources/expressive/:
<Ident>_<layer><alternate>.flac, layer 1 the softest, alternate a, b, c. The loudest
layer's alternate "a" is the catalogue WAV itself and is not written again.

Where a source has real takes of the same instrument (the MuseScore drumline bass
drums, snares and cymbals, the sonic-pi tabla "ghe" strokes), they are used: a take
clearly softer than the recording's own (by its level before levelling) becomes a
softer layer, a take of about the same level an alternate. Everything else is made
from the recording by measured models of how real soft hits differ from loud ones:

- drums, toms, metal and wood: a spectral tilt, -0.7 dB per octave for the middle
  layer and -1.5 for the softest, pivoting at 125 Hz (cascaded high shelves);
- snares and caixas: a low-shelf cut below 400 Hz (-4 and -8 dB) with a small lift
  above 2 kHz (+1 and +2 dB): a soft snare is thinner, not darker;
- shakers and whistles: no softer layers (their character hardly changes), only
  alternates.

Every layer and alternate is levelled to the RMS of the recording itself, so a hit's
loudness at any velocity stays what it is; only its colour changes. Alternates differ
by a few cents of pitch, under 1 dB of level and a slightly softer or harder attack.
"""

import math
import os
import subprocess

import numpy as np

TILT, SHELF, PLAIN = "tilt", "shelf", "plain"

# Instruments whose softer layers are a low-shelf cut, and those that get none.
SHELF_IDENTS = {"Snare", "Caixa", "Cmar", "Cloop", "SDSam"}
PLAIN_IDENTS = {"Shaker", "Choc", "Apito1", "Apito2"}

# Real takes: the source sample that each take puts in place of the recording's first
# layer (everything else of the recipe stays). How each is used is decided by level.
REAL_TAKES = {
    "Surdo": ["MBass-6 hit 2", "MBass-6 hit 4"],
    "Surdo2": ["MBass-4 hit 1"],
    "Alfaia": ["MBass-5 hit 1"],
    "Zab2": ["MBass-3 rim 4"],
    "Caixa": ["MSnr-hit 4"],
    "Cmar": ["MSnr-rim shot 4"],
    "Cloop": ["MSnr-crush long 3"],
    "Cajon": ["MBass-3 hit 1"],
    "Crash": ["MCym1 crash pp2", "MCym1 crash mp1", "MCym1 crash mf2"],
    "Agui2": ["MSnr-stick click 2", "MSnr-stick click 3", "MSnr-stick click 4"],
    "Casc": ["MSnr-shell 2", "MSnr-shell 3"],
    "PanL2": ["tabla_ghe%d" % i for i in range(1, 8)],
}

# Sets whose takes are named by dynamic (pp, mp, mf): listed softest first, each one
# layer, whatever their level (the source levels them alike).
BY_DYNAMIC_NAME = {"Crash"}

# A take at least this much quieter (before levelling) is a softer layer; one closer
# than this is an alternate of the same layer.
SOFTER_BY_DB = 1.0

# The layers of each model, softest first, as (tilt dB/octave) or (low shelf dB, high
# shelf dB) relative to the loudest.
TILT_STEPS = [-1.5, -0.7]
SHELF_STEPS = [(-8.0, 2.0), (-4.0, 1.0)]
TILT_PIVOT_HZ = 125.0

# Round-robin variants made from a take: (cents, level dB, attack ms). The first is
# the take itself. Levels only go down, so a recording at its peak limit stays there.
VARIANTS = [(0.0, 0.0, None), (7.0, -0.4, 2.5), (-6.0, -0.7, 0.3)]
ALTERNATES_PER_LAYER = 2
MAX_ALTERNATES = 3

MAX_LEVEL_ERROR_DB = 0.5


def rbj_shelf(gen, x, kind, freq, gain_db, rate):
    """RBJ cookbook shelf (slope 1) applied per channel."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * math.pi * freq / rate
    cw, sw = math.cos(w0), math.sin(w0)
    alpha = sw / 2.0 * math.sqrt(2.0)
    sa = 2.0 * math.sqrt(a) * alpha
    if kind == "low":
        b0 = a * ((a + 1) - (a - 1) * cw + sa)
        b1 = 2 * a * ((a - 1) - (a + 1) * cw)
        b2 = a * ((a + 1) - (a - 1) * cw - sa)
        a0 = (a + 1) + (a - 1) * cw + sa
        a1 = -2 * ((a - 1) + (a + 1) * cw)
        a2 = (a + 1) + (a - 1) * cw - sa
    else:
        b0 = a * ((a + 1) + (a - 1) * cw + sa)
        b1 = -2 * a * ((a - 1) + (a + 1) * cw)
        b2 = a * ((a + 1) + (a - 1) * cw - sa)
        a0 = (a + 1) - (a - 1) * cw + sa
        a1 = 2 * ((a - 1) - (a + 1) * cw)
        a2 = (a + 1) - (a - 1) * cw - sa
    return gen.apply_biquad(x, b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0)


def tilt(gen, x, db_per_octave, rate):
    """A constant tilt of about db_per_octave above TILT_PIVOT_HZ: high shelves two
    octaves apart, each worth two octaves of the slope."""
    freq = TILT_PIVOT_HZ * 2.0
    while freq < rate * 0.45:
        x = rbj_shelf(gen, x, "high", freq, 2.0 * db_per_octave, rate)
        freq *= 4.0
    return x


def colour(gen, x, model, step, rate):
    if model == TILT:
        return tilt(gen, x, TILT_STEPS[step], rate)
    low, high = SHELF_STEPS[step]
    x = rbj_shelf(gen, x, "low", 400.0, low, rate)
    return rbj_shelf(gen, x, "high", 2000.0, high, rate)


def attack_db(gen, x, rate):
    """RMS of the first 100 ms: how hard a take was struck."""
    return gen.rms_db(x[:, :int(0.1 * rate)])


def has_colour(model, x, loud, rate):
    """Whether x sounds softer than `loud` the way the model says soft hits do."""
    if model == TILT:
        return presence_ratio_db(x, rate) < presence_ratio_db(loud, rate)
    if model == SHELF:
        return body_share_db(x, rate) < body_share_db(loud, rate)
    return True


def band_energy(x, rate, lo, hi):
    """Energy of all channels between lo and hi Hz (a plain DFT power sum)."""
    mono = x.mean(axis=0)
    spectrum = np.abs(np.fft.rfft(mono)) ** 2
    freqs = np.arange(len(spectrum)) * rate / len(mono)
    return float(spectrum[(freqs >= lo) & (freqs < hi)].sum())


def presence_ratio_db(x, rate):
    """2-8 kHz against 100-500 Hz, in dB: lower for a softer (darker) drum."""
    return 10.0 * math.log10(band_energy(x, rate, 2000, 8000) / band_energy(x, rate, 100, 500))


def body_share_db(x, rate):
    """63-500 Hz against the whole band, in dB: lower for a softer (thinner) snare."""
    return 10.0 * math.log10(band_energy(x, rate, 63, 500) / band_energy(x, rate, 20, rate / 2))


class Builder:
    """Makes the expressive set of one recipe with the generator's own tools."""

    def __init__(self, gen, sources):
        self.gen, self.sources = gen, sources

    def take(self, recipe, name):
        """The recipe with its first layer's source replaced by another take."""
        first = recipe.layers[0]
        layer = self.gen.Layer(first.src, name, first.gain, first.at, first.st, first.lp, first.hp,
                               first.keep, first.damp, first.pan)
        replaced = self.gen.Recipe(recipe.ident, recipe.chans, recipe.seconds, [layer] + recipe.layers[1:],
                                   recipe.fade, recipe.level, recipe.st, recipe.lp, recipe.hp, recipe.pan,
                                   recipe.rate)
        return self.gen.render(replaced, self.sources)

    def variant(self, recipe, x, cents, level_db, attack_ms):
        """A round-robin variant: resampled by `cents` (kept to the recording's length),
        scaled by `level_db`, with its first `attack_ms` reshaped."""
        g = self.gen
        if cents:
            x = g.resample(x, 2.0 ** (cents / 1200.0))
            n = int(round(recipe.seconds * recipe.rate))
            y = np.zeros((x.shape[0], n))
            m = min(n, x.shape[1])
            y[:, :m] = x[:, :m]
            end = min(m, n)
            x = g.fade_out_end(y, end, min(recipe.fade, 0.02), recipe.rate)
        if attack_ms:
            n = int(round(attack_ms / 1000.0 * recipe.rate))
            x = x.copy()
            # A softer onset (a longer ramp) or a harder one (a short lift of the transient).
            if attack_ms > 1.0:
                x[:, :n] *= g.ramp(n, True)
            else:
                x[:, :n] *= 1.0 + 0.25 * g.ramp(n, False)
        return x * 10.0 ** (level_db / 20.0)

    def level_to(self, x, rms_db):
        """Levels to `rms_db`. Where that would pass the peak limit, the file is kept
        under it and the rest of the gain, in dB, is returned for the player to apply
        (a soft take has more peak for its RMS than a hard one)."""
        g = self.gen
        gain_db = rms_db - g.rms_db(x)
        over_db = max(0.0, g.peak_db(x) + gain_db - (g.PEAK_LIMIT_DB - 0.01))
        return x * 10.0 ** ((gain_db - over_db) / 20.0), round(over_db, 2)

    def build(self, recipe, loudest_pcm):
        """Returns {(layer, alternate letter): pcm}, layer 1 the softest; the loudest
        layer's alternate "a" is the recording and is left out."""
        g = self.gen
        ident, rate = recipe.ident, recipe.rate
        model = PLAIN if ident in PLAIN_IDENTS else SHELF if ident in SHELF_IDENTS else TILT
        layers_wanted = 1 if model == PLAIN else 4 if ident == "Crash" else 3

        own = loudest_pcm.astype(np.float64) / 32768.0
        target_db = g.rms_db(own)
        raw_own_db = attack_db(g, g.render(recipe, self.sources), rate)

        # Real takes, by the level of their attack before levelling (how hard they were
        # struck): softer ones become layers, the others alternates of the loudest layer.
        softer, alike = [], []
        for name in REAL_TAKES.get(ident, []):
            x = self.take(recipe, name)
            if ident in BY_DYNAMIC_NAME:
                softer.append((None, name, x))
                continue
            gap = raw_own_db - attack_db(g, x, rate)
            (softer if gap >= SOFTER_BY_DB else alike).append((gap, name, x))
        if ident not in BY_DYNAMIC_NAME:
            softer.sort(key=lambda t: -t[0])  # softest first

        # Each layer's takes, softest layer first: (description, audio before levelling).
        layers = [[] for _ in range(layers_wanted)]
        layers[-1].append(("recording", own))
        for _, name, x in alike:
            layers[-1].append(("take " + name, x))

        # Softer real takes fill the layers below, spread evenly over them; several
        # takes of one layer become its alternates.
        below = layers_wanted - 1
        if below and softer:
            for i, (_, name, x) in enumerate(softer):
                slot = min(below - 1, i * below // len(softer))
                what = "take " + name
                # A real soft take that is not darker (or thinner) than the recording
                # gets the model's colour for its layer as well.
                if not has_colour(model, x, own, rate):
                    x = colour(g, x, model, slot, rate)
                    what += " + " + model
                # One still brighter than the recording would sound like a harder hit
                # played softly: it is left out.
                if has_colour(model, x, own, rate):
                    layers[slot].append((what, x))

        # Missing layers are made from the recording by the model.
        for step in range(below):
            if not layers[step]:
                layers[step].append(("%s step %d" % (model, step), colour(g, own, model, step, rate)))

        # At most three alternates a layer (the set grows the program, not the sound).
        layers = [takes[:MAX_ALTERNATES] for takes in layers]

        out = {}
        for index, takes in enumerate(layers):
            number = index + 1
            for a in range(max(len(takes), ALTERNATES_PER_LAYER)):
                if index == layers_wanted - 1 and a == 0:
                    continue  # the recording itself
                if a < len(takes):
                    what, x = takes[a]
                    level_db = 0.0
                else:
                    what, x = takes[a % len(takes)]
                    cents, level_db, attack = VARIANTS[1 + a - len(takes)]
                    x = self.variant(recipe, x, cents, level_db, attack)
                    what += ", varied (%+g cents, %+g dB)" % (cents, level_db)
                y, gain_db = self.level_to(x, target_db + level_db)
                out[(number, "abc"[a])] = (g.quantise(y), what, gain_db)
        return model, out


def check(gen, recipe, model, loudest_pcm, takes):
    """The properties the product relies on, measured on what is written (with each
    take's playback gain): every take at the recording's RMS (alternates within 1 dB),
    and each softer layer darker (drums) or thinner (snares) than the loudest."""
    own = loudest_pcm.astype(np.float64) / 32768.0
    own_rms = gen.rms_db(own)
    problems = []
    for (layer, alt), (pcm, what, gain_db) in sorted(takes.items()):
        y = pcm.astype(np.float64) / 32768.0 * 10.0 ** (gain_db / 20.0)
        error = gen.rms_db(y) - own_rms
        limit = MAX_LEVEL_ERROR_DB if alt == "a" else 1.0
        if abs(error) > limit:
            problems.append("%s_%d%s (%s) is %+.2f dB from the recording" % (recipe.ident, layer, alt, what, error))
        if alt == "a" and not has_colour(model, y, own, recipe.rate):
            problems.append("%s_%d%s (%s) does not sound softer than the recording" % (recipe.ident, layer, alt, what))
    return problems


def flac_bytes(gen, pcm, rate, scratch):
    """16-bit FLAC of the samples, made by the flac tool from a WAV (deterministic for
    one flac version: no padding, no seek table, no tags)."""
    wav = scratch + ".wav"
    with open(wav, "wb") as f:
        f.write(gen.wav_bytes(pcm, rate))
    subprocess.run(["flac", "-s", "-f", "-8", "--no-padding", "--no-seektable", "-o", scratch + ".flac", wav], check=True)
    with open(scratch + ".flac", "rb") as f:
        data = f.read()
    os.remove(wav)
    os.remove(scratch + ".flac")
    return data
