#include "engine/OneShotVoice.h"

#include "engine/VoiceKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

SampleAudio::SampleAudio (double rate, int numSamples, int numChannels)
    : sampleRate (rate), length (numSamples), inMemory (numSamples), data (numChannels, numSamples + 4)
{
}

SampleAudio::SampleAudio (double rate, int numSamples, std::shared_ptr<DiskStreamer> diskStreamer, DiskStreamer::Place where)
    : sampleRate (rate),
      length (numSamples),
      inMemory (juce::jmin (numSamples, DiskStreamer::headFrames)),
      data (where.numChannels, inMemory + 4),
      streamer (std::move (diskStreamer)),
      place (std::move (where))
{
}

SampleAudio::SampleAudio (double rate, int numSamples, int numChannels, int bytesPerSample, std::vector<std::uint8_t> wholeNumbers)
    : sampleRate (rate), length (numSamples), inMemory (0), data (numChannels, 0), compactBytes (bytesPerSample), compact (std::move (wholeNumbers))
{
    jassert ((compactBytes == 2 || compactBytes == 3) && compact.size() == (size_t) numChannels * (size_t) (numSamples + 4) * (size_t) compactBytes);
}

float SampleAudio::magnitude (int from, int n) const noexcept
{
    from = juce::jlimit (0, juce::jmax (0, length - 1), from);
    n = juce::jlimit (1, juce::jmax (1, length - from), n);
    float peak = 0.0f;

    if (isCompact())
    {
        int largest = 0;
        for (int ch = 0; ch < data.getNumChannels(); ++ch)
            for (int i = from; i < from + n; ++i)
                largest = juce::jmax (largest, std::abs (wholeAt ((size_t) (ch * (length + 4) + i))));

        return (float) largest * compactScale();
    }

    if (from + n <= inMemory || peaks.empty())
    {
        const auto held = juce::jmin (n, inMemory - from);

        if (held > 0)
            for (int ch = 0; ch < data.getNumChannels(); ++ch)
                peak = juce::jmax (peak, data.getMagnitude (ch, from, held));

        return peak;
    }

    const auto last = juce::jmin ((int) peaks.size() - 1, (from + n - 1) / peakFrames);
    for (auto i = from / peakFrames; i <= last; ++i)
        peak = juce::jmax (peak, peaks[(size_t) i]);

    return peak;
}

namespace
{
    bool anyStereoTake (const std::vector<TrackSound::Layer>& layers)
    {
        for (const auto& layer : layers)
            for (const auto& take : layer.takes)
                if (take.audio->isStereo())
                    return true;

        return false;
    }
} // namespace

TrackSound::TrackSound (SampleAudio::Ptr recording, int noteToAnswer)
    : TrackSound (std::vector<Layer> { Layer { { { std::move (recording), 1.0f, 1.0, {} } } } }, noteToAnswer)
{
}

TrackSound::TrackSound (std::vector<Layer> takes, int noteToAnswer)
    : audio (takes.back().takes.front().audio),
      note (noteToAnswer),
      sourceSampleRate (audio->sampleRate),
      length (audio->length),
      data (audio->data),
      layers (std::move (takes)),
      anyStereo (anyStereoTake (layers)),
      nextTake (layers.size(), 0)
{
}

int TrackSound::layerFor (int velocity) const noexcept
{
    const auto n = (int) layers.size();
    const auto v = juce::jlimit (1, 127, velocity);

    if (layers.front().loVelocity == 0)
        return juce::jlimit (0, n - 1, (v - 1) * n / 127);

    // The loudest layer that holds it (where two layers share a boundary velocity, as
    // Hydrogen's do, the louder one plays), else the loudest below it, else the softest.
    int below = -1;
    for (int l = n; --l >= 0;)
    {
        const auto& layer = layers[(size_t) l];

        if (v >= layer.loVelocity && v <= layer.hiVelocity)
            return l;

        if (layer.hiVelocity < v && (below < 0 || layer.hiVelocity > layers[(size_t) below].hiVelocity))
            below = l;
    }

    return below >= 0 ? below : 0;
}

void TrackSound::setVelocityGains (const std::vector<float>& gains)
{
    hasVelocityGains = gains.size() == velocityGains.size();

    if (hasVelocityGains)
        std::copy (gains.begin(), gains.end(), velocityGains.begin());
}

const TrackSound::Take& TrackSound::takeFor (int velocity) const noexcept
{
    const auto layer = (size_t) layerFor (velocity);
    const auto& takes = layers[layer].takes;

    if (takes.size() == 1)
        return takes.front();

    auto& next = nextTake[layer];
    const auto first = (size_t) next;

    // A turn: one take, or the run of takes whose random ranges follow each other
    // (each starts where the last one ended).
    auto end = first + 1;
    while (end < takes.size() && takes[end].randomLo > takes[end - 1].randomLo && takes[end].randomLo >= takes[end - 1].randomHi - 1.0e-6f)
        ++end;

    next = (int) (end % takes.size());

    if (end - first == 1)
        return takes[first];

    // xorshift32: a fixed sequence from each new sound.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    const auto value = (float) (randomState >> 8) / (float) (1u << 24);

    for (auto t = first; t < end; ++t)
        if (value < takes[t].randomHi)
            return takes[t];

    return takes[end - 1];
}

OneShotVoice::OneShotVoice (const std::atomic<int>& trackPitch, const TrackShape& trackShape, const bool& stereoOutput, const bool& readsMayWait)
    : pitch (trackPitch), shape (trackShape), stereo (stereoOutput), mayWait (readsMayWait)
{
}

OneShotVoice::~OneShotVoice() { stopStreaming(); }

void OneShotVoice::stopStreaming() noexcept
{
    if (streamer != nullptr)
        streamer->release (streamSlot);

    streamer = nullptr;
    streamSlot = -1;
    starved = false;
}

bool OneShotVoice::canPlaySound (juce::SynthesiserSound* s) { return dynamic_cast<const SoundSlot*> (s) != nullptr; }

bool OneShotVoice::isPlayingStereoSound() const noexcept { return sound != nullptr && audio->isStereo(); }

void OneShotVoice::startNote (int, float velocity, juce::SynthesiserSound* s, int)
{
    stopStreaming();

    // The sound in the track's slot now; the voice holds it until the hit ends.
    auto* slot = dynamic_cast<const SoundSlot*> (s);
    sound = slot != nullptr ? slot->playing() : nullptr;

    if (sound == nullptr)
    {
        clearCurrentNote();
        return;
    }

    // The velocity arrives as the MIDI value / 127; the layer is chosen by that value.
    const auto& take = sound->takeFor (juce::roundToInt (velocity * 127.0f));
    const auto load = [] (const std::atomic<float>* value, float fallback) {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    };
    const bool backwards = shape.reverse != nullptr && shape.reverse->load (std::memory_order_relaxed) && take.reversed != nullptr;
    audio = backwards ? take.reversed.get() : take.audio.get();

    // The same arithmetic as a root note at (note - pitch): 2^((note - root) / 12); fine
    // tune on top of it (and nothing at all, not even a multiplication, without).
    const auto semitones = pitch.load (std::memory_order_relaxed);
    ratio = std::pow (2.0, semitones / 12.0) * audio->sampleRate / getSampleRate() * take.speed;

    if (const auto cents = load (shape.fine, 0.0f); cents != 0.0f)
        ratio *= std::pow (2.0, cents / 1200.0);

    // Where in the sound the hit starts, and where a shortened one begins to fade.
    // Percentages count whole samples of the take; a value a hair under a whole sample
    // (a float's rounding) still counts it.
    const auto startPercent = juce::jlimit (0.0f, 100.0f, load (shape.start, 0.0f));
    const auto lengthPercent = juce::jlimit (0.0f, 100.0f, load (shape.length, 100.0f));
    const auto samplesOf = [this] (float percent) { return std::floor ((double) percent * audio->length / 100.0 + 1.0e-3); };
    position = startPercent > 0.0f ? samplesOf (startPercent) : 0.0;
    fadeAt = -1.0;

    // The fade ends on the cut: its last sample, at zero, is the first one at or past the
    // cut. A sound shorter than the fade fades over what it has.
    if (lengthPercent < 100.0f)
    {
        const auto cut = juce::jmin ((double) audio->length, position + samplesOf (lengthPercent));
        cutFadeSamples = juce::jlimit (1, fadeSamplesOf (cutFadeSeconds), (int) std::floor ((cut - position) / ratio));
        fadeAt = juce::jmax (position, cut - (cutFadeSamples - 1) * ratio);
    }

    // Decay: the gain falls by 60 dB over the time given, sample by sample.
    const auto decayMs = load (shape.decay, 0.0f);
    decayFactor = decayMs > 0.0f ? (float) std::pow (10.0, -3.0 / (decayMs / 1000.0 * getSampleRate())) : 1.0f;
    decayGain = 1.0f;
    decayedAway = false;

    gain = sound->gainAtVelocity (velocity) * take.gain;
    envelope = 1.0f;
    stage = Stage::held;

    convertedChunk = -1;
    begun = false;
    lateSamples = 0;

    // A streamed take: a ring of chunks that the streamer fills ahead of the hit. Without
    // one (every ring in use) the hit plays what is in memory, then starves.
    if (audio->isStreamed())
    {
        streamer = audio->streamer.get();
        streamSlot = streamer->claim (audio->place, (int) position / DiskStreamer::chunkFrames);
    }
}

int OneShotVoice::fadeSamplesOf (double seconds) const noexcept { return (int) juce::jmax (1.0, std::round (seconds * getSampleRate())); }

void OneShotVoice::fadeOut (int fadeSamples, bool endOnTheLastSample) noexcept
{
    // Steps of envelope / fadeSamples reach zero on the last sample only if no rounding
    // is left over; half a step more makes sure that the fade ends there, and not one
    // sample later at a level of 1e-8.
    const auto steps = endOnTheLastSample && fadeSamples > 1 ? (double) fadeSamples - 0.5 : (double) fadeSamples;
    releaseStep = (float) ((double) envelope / steps);
    stage = Stage::choked;
}

void OneShotVoice::stopNote (float, bool allowTailOff)
{
    if (! allowTailOff)
    {
        stopStreaming();
        clearCurrentNote();
        sound = nullptr;
        audio = nullptr;
        stage = Stage::silent;
        envelope = 0.0f;
        return;
    }

    // A second release starts a new two-second fade from where the first one got to.
    // The fade runs at the recording's rate, as it always has. A choke goes on.
    if (sound != nullptr && stage != Stage::silent && stage != Stage::choked)
    {
        releaseStep = (float) ((double) envelope / ((double) releaseSeconds * audio->sampleRate));
        stage = Stage::released;
    }
}

void OneShotVoice::choke() noexcept
{
    if (sound == nullptr)
        return;

    if (stage == Stage::silent)
    {
        stopNote (0.0f, false);
        return;
    }

    const auto seconds = sound->stopSeconds();
    fadeOut (fadeSamplesOf (seconds > 0.0f ? (double) seconds : chokeSeconds));
}

int OneShotVoice::fillEnvelope (float* values, int numSamples) noexcept
{
    // What a release or fade leaves of the hit, times what its decay leaves: each value
    // one step on from the last, in single precision.
    constexpr float inaudible = 1.0e-6f; // -120 dB

    // Stretches in which the hit cannot end go without a check per sample. Both factors
    // only fall, so a stretch whose last values are still audible was audible throughout;
    // the stretch in which the hit ends is done again one sample at a time, from where it
    // began.
    constexpr int stretch = 32;
    const bool fading = stage != Stage::held;
    int done = 0;

    for (; numSamples - done >= stretch; done += stretch)
    {
        auto e = envelope, d = decayGain;
        auto* out = values + done;

        if (fading && decayFactor == 1.0f)
        {
#pragma GCC unroll 8
            for (int i = 0; i < stretch; ++i)
                out[i] = (e -= releaseStep);
        }
        else if (fading)
        {
            for (int i = 0; i < stretch; ++i)
            {
                e -= releaseStep;
                d *= decayFactor;
                out[i] = e * d;
            }
        }
        else
        {
            for (int i = 0; i < stretch; ++i)
                out[i] = e * (d *= decayFactor);
        }

        if ((fading && e <= 0.0f) || d < inaudible)
            break;

        envelope = e;
        decayGain = d;
    }

    return done + fillEnvelopeChecked (values + done, numSamples - done);
}

int OneShotVoice::fillEnvelopeChecked (float* values, int numSamples) noexcept
{
    constexpr float inaudible = 1.0e-6f;

    for (int i = 0; i < numSamples; ++i)
    {
        if (stage != Stage::held)
        {
            envelope -= releaseStep;

            if (envelope <= 0.0f)
            {
                envelope = 0.0f;
                stage = Stage::silent;
                values[i] = 0.0f;
                return i + 1;
            }
        }

        decayGain *= decayFactor;

        if (decayGain < inaudible)
        {
            decayedAway = true;
            stage = Stage::silent;
            values[i] = 0.0f;
            return i + 1;
        }

        values[i] = envelope * decayGain;
    }

    return numSamples;
}

void OneShotVoice::renderRun (const float* inL, const float* inR, int base, float* left, float* right, int numSamples) noexcept
{
    // At a ratio of exactly 1 from a whole position, every position stays whole: each
    // sample is the recording's own, scaled.
    const bool copies = ratio == 1.0 && position == std::floor (position);

    const auto add = [&] (float* outL, float* outR, const float* env, int n) {
        using namespace zembatrix::voicekernels;

        if (copies)
        {
            const auto from = (int) position - base;

            if (right == nullptr)
                addCopied<false, false> (inL, inR, outL, outR, env, n, from, gain);
            else if (audio->isStereo())
                addCopied<true, true> (inL, inR, outL, outR, env, n, from, gain);
            else
                addCopied<false, true> (inL, inR, outL, outR, env, n, from, gain);

            position += n;
        }
        else if (right == nullptr)
        {
            addInterpolated<false, false> (inL, inR, outL, outR, env, n, position, ratio, gain, base);
        }
        else if (audio->isStereo())
        {
            addInterpolated<true, true> (inL, inR, outL, outR, env, n, position, ratio, gain, base);
        }
        else
        {
            addInterpolated<false, true> (inL, inR, outL, outR, env, n, position, ratio, gain, base);
        }
    };

    int done = 0;

    while (done < numSamples)
    {
        auto* outR = right != nullptr ? right + done : nullptr;

        if (stage == Stage::held && decayFactor == 1.0f)
        {
            add (left + done, outR, nullptr, numSamples - done);
            return;
        }

        if (stage == Stage::silent)
        {
            // Nothing to hear: only the position moves on, one step at a time as ever.
            for (; done < numSamples; ++done)
                position += ratio;

            return;
        }

        constexpr int tableSize = 256;
        float table[tableSize];
        const auto n = fillEnvelope (table, juce::jmin (tableSize, numSamples - done));
        add (left + done, outR, table, n);
        done += n;
    }
}

bool OneShotVoice::chunkSpan (Span& span, int samplesLeftInBlock) noexcept
{
    // A compact take is turned into floats a short piece at a time, so that voices that
    // started together do not all convert a long chunk in the same block.
    const auto frames = audio->isCompact() ? compactPieceFrames : DiskStreamer::chunkFrames;
    const auto chunk = (int) position / frames;
    const auto lastChunk = audio->length / frames;
    span.base = chunk * frames;
    span.end = chunk < lastChunk ? span.base + frames : audio->length;

    if (audio->isCompact())
    {
        // The piece and the samples after it that interpolation reads, as floats.
        if (convertedChunk != chunk)
        {
            const auto stride = audio->length + 4;
            const auto n = juce::jmin (frames + DiskStreamer::guardFrames, stride - span.base);

            const auto scale = audio->compactScale();

            for (int ch = 0; ch < audio->data.getNumChannels(); ++ch)
            {
                const auto first = (size_t) ch * (size_t) stride + (size_t) span.base;
                auto* out = converted.getWritePointer (ch);

                for (int i = 0; i < n; ++i)
                    out[i] = (float) audio->wholeAt (first + (size_t) i) * scale;

                std::fill (out + n, out + converted.getNumSamples(), 0.0f);
            }

            convertedChunk = chunk;
        }

        span.left = converted.getReadPointer (0);
        span.right = converted.getReadPointer (audio->data.getNumChannels() - 1);
        return true;
    }

    if (streamSlot >= 0)
        streamer->moveTo (streamSlot, chunk);

    if (chunk < DiskStreamer::headChunks)
    {
        span.left = audio->data.getReadPointer (0) + span.base;
        span.right = audio->data.getReadPointer (audio->data.getNumChannels() - 1) + span.base;
    }
    else
    {
        if (streamSlot < 0)
            return false;

        span.left = streamer->chunk (streamSlot, chunk, 0);

        if (span.left == nullptr && mayWait && streamer->waitFor (streamSlot, chunk))
            span.left = streamer->chunk (streamSlot, chunk, 0);

        if (span.left == nullptr)
            return false;

        span.right = streamer->chunk (streamSlot, chunk, audio->data.getNumChannels() - 1);
    }

    // Live, the next chunk must be on its way before this one runs out: when it has not
    // arrived by the time the hit would reach it within this block and a fade, the hit
    // fades out inside this chunk rather than break off, and counts as starved.
    const auto next = chunk + 1;

    if (! mayWait && ! starved && next >= DiskStreamer::headChunks && next <= lastChunk && stage != Stage::silent
        && (streamSlot < 0 || streamer->chunk (streamSlot, next, 0) == nullptr))
    {
        const auto fade = fadeSamplesOf (chokeSeconds);
        const auto before = (int) std::floor ((span.end - position) / ratio);

        if (before <= samplesLeftInBlock + fade)
        {
            starved = true;
            streamer->countStarved();
            fadeOut (juce::jlimit (1, fade, before - 1), true);
        }
    }

    return true;
}

void OneShotVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (sound == nullptr || numSamples <= 0)
        return;

    // A faded-out voice writes nothing (it would add zeros), so the track's buffer stays
    // clear when nothing else plays.
    float* left = nullptr;
    float* right = nullptr;

    if (stage != Stage::silent)
    {
        left = output.getWritePointer (0, startSample);
        right = stereo && output.getNumChannels() > 1 ? output.getWritePointer (1, startSample) : nullptr;
    }

    for (int done = 0; done < numSamples;)
    {
        // What the run may read: the whole recording, or one chunk of a streamed or
        // compact one (which a silent voice, moving on without reading, does not need).
        Span span { audio->data.getReadPointer (0), audio->data.getReadPointer (audio->data.getNumChannels() - 1), 0, audio->length };

        if ((audio->isStreamed() || audio->isCompact()) && stage != Stage::silent && ! chunkSpan (span, numSamples - done))
        {
            // A hit that starts beyond its take's head has nothing in memory to begin
            // with: it begins late rather than not at all, once its first chunk arrives
            // (within maxLateSeconds).
            if (! begun && streamSlot >= 0 && lateSamples < fadeSamplesOf (maxLateSeconds))
            {
                lateSamples += numSamples - done;
                return;
            }

            // Its chunk has not arrived: the fade before it fell short. It ends here.
            if (! starved && streamer != nullptr)
                streamer->countStarved();

            stopNote (0.0f, false);
            return;
        }

        begun = true;

        // Samples after each of which the position surely stays inside the recording (or
        // the chunk); the last ones before the end go one at a time, with the check.
        const auto safe = std::floor (((double) span.end - position) / ratio) - 1.0;
        auto run = safe >= 1.0 ? (int) juce::jmin ((double) (numSamples - done), safe) : 1;

        // A shortened sound fades out from its fade point on, like a choke.
        if (fadeAt >= 0.0 && (stage == Stage::held || stage == Stage::released))
        {
            const auto toFade = std::ceil ((fadeAt - position) / ratio);

            if (toFade < 1.0)
            {
                fadeAt = -1.0;
                fadeOut (cutFadeSamples, true);
            }
            else
            {
                run = juce::jmin (run, (int) juce::jmin (toFade, (double) (numSamples - done)));
            }
        }

        const bool wasChoked = stage == Stage::choked;
        renderRun (span.left, span.right, span.base, left != nullptr ? left + done : nullptr, right != nullptr ? right + done : nullptr, run);
        done += run;

        if (position > audio->length || (wasChoked && stage == Stage::silent) || decayedAway)
        {
            stopNote (0.0f, false);
            return;
        }
    }
}
