#include "engine/OneShotVoice.h"

#include <cmath>
#include <cstdint>

SampleAudio::SampleAudio (double rate, int numSamples, int numChannels) : sampleRate (rate), length (numSamples), data (numChannels, numSamples + 4)
{
}

SampleAudio::Ptr SampleAudio::decode (juce::AudioFormatReader& reader, double maxSeconds)
{
    if (reader.sampleRate <= 0.0 || reader.lengthInSamples <= 0 || reader.numChannels == 0)
        return nullptr;

    const auto length = (int) juce::jmin (reader.lengthInSamples, (juce::int64) (maxSeconds * reader.sampleRate));

    if (length <= 0)
        return nullptr;

    Ptr audio (new SampleAudio (reader.sampleRate, length, juce::jmin (2, (int) reader.numChannels)));

    // Four samples past the end read as silence, so that interpolating at the last
    // playable position needs no check.
    reader.read (&audio->data, 0, length + 4, 0, true, true);
    return audio;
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
    : TrackSound (std::vector<Layer> { Layer { { { std::move (recording), 1.0f, 1.0 } } } }, noteToAnswer)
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

const TrackSound::Take& TrackSound::takeFor (int velocity) const noexcept
{
    const auto layer = (size_t) layerFor (velocity);
    const auto& takes = layers[layer].takes;

    if (takes.size() == 1)
        return takes.front();

    auto& next = nextTake[layer];
    const auto& take = takes[(size_t) next];
    next = (next + 1) % (int) takes.size();
    return take;
}

TrackSound::Ptr TrackSound::decode (juce::AudioFormatReader& reader, int note, double maxSeconds)
{
    if (auto audio = SampleAudio::decode (reader, maxSeconds))
        return new TrackSound (audio, note);

    return nullptr;
}

//==============================================================================
namespace
{
    // One run of samples: linear interpolation at `ratio` from `position`, scaled by
    // `gain` (and by `envelope`, one value a sample, when given), added to the output.
    template <bool stereoSound, bool stereoOutput>
    void addInterpolated (const float* inL, const float* inR, float* outL, float* outR, const float* envelope, int numSamples, double& position,
                          double ratio, float gain) noexcept
    {
        auto pos = position;

        // Unrolled for the loop's own bookkeeping; the arithmetic stays in sample order.
#pragma GCC unroll 4
        for (int i = 0; i < numSamples; ++i)
        {
            const auto index = (std::int64_t) pos;
            const auto alpha = (float) (pos - index);
            const auto invAlpha = 1.0f - alpha;
            const auto g = envelope != nullptr ? gain * envelope[i] : gain;
            const auto l = (inL[index] * invAlpha + inL[index + 1] * alpha) * g;

            outL[i] += l;

            if constexpr (stereoOutput)
            {
                if constexpr (stereoSound)
                    outR[i] += (inR[index] * invAlpha + inR[index + 1] * alpha) * g;
                else
                    outR[i] += l;
            }

            pos += ratio;
        }

        position = pos;
    }
} // namespace

OneShotVoice::OneShotVoice (const std::atomic<int>& trackPitch, const bool& stereoOutput) : pitch (trackPitch), stereo (stereoOutput) {}

bool OneShotVoice::canPlaySound (juce::SynthesiserSound* s) { return dynamic_cast<const TrackSound*> (s) != nullptr; }

bool OneShotVoice::isPlayingStereoSound() const noexcept { return sound != nullptr && audio->isStereo(); }

void OneShotVoice::startNote (int, float velocity, juce::SynthesiserSound* s, int)
{
    sound = dynamic_cast<const TrackSound*> (s);

    if (sound == nullptr)
        return;

    // The velocity arrives as the MIDI value / 127; the layer is chosen by that value.
    const auto& take = sound->takeFor (juce::roundToInt (velocity * 127.0f));
    audio = take.audio.get();

    // The same arithmetic as a root note at (note - pitch): 2^((note - root) / 12).
    const auto semitones = pitch.load (std::memory_order_relaxed);
    ratio = std::pow (2.0, semitones / 12.0) * audio->sampleRate / getSampleRate() * take.speed;
    position = 0.0;
    gain = velocity * take.gain;
    envelope = 1.0f;
    stage = Stage::held;
}

void OneShotVoice::stopNote (float, bool allowTailOff)
{
    if (! allowTailOff)
    {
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

    const auto fadeSamples = juce::jmax (1.0, std::round (chokeSeconds * getSampleRate()));
    releaseStep = (float) ((double) envelope / fadeSamples);
    stage = Stage::choked;
}

int OneShotVoice::fillReleaseEnvelope (float* values, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        envelope -= releaseStep;

        if (envelope <= 0.0f)
        {
            envelope = 0.0f;
            stage = Stage::silent;
            values[i] = 0.0f;
            return i + 1;
        }

        values[i] = envelope;
    }

    return numSamples;
}

void OneShotVoice::renderRun (float* left, float* right, int numSamples) noexcept
{
    const auto* inL = audio->data.getReadPointer (0);
    const auto* inR = audio->data.getReadPointer (audio->data.getNumChannels() - 1);

    const auto add = [&] (float* outL, float* outR, const float* env, int n) {
        if (right == nullptr)
            addInterpolated<false, false> (inL, inR, outL, outR, env, n, position, ratio, gain);
        else if (audio->isStereo())
            addInterpolated<true, true> (inL, inR, outL, outR, env, n, position, ratio, gain);
        else
            addInterpolated<false, true> (inL, inR, outL, outR, env, n, position, ratio, gain);
    };

    int done = 0;

    while (done < numSamples)
    {
        auto* outR = right != nullptr ? right + done : nullptr;

        if (stage == Stage::held)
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
        const auto n = fillReleaseEnvelope (table, juce::jmin (tableSize, numSamples - done));
        add (left + done, outR, table, n);
        done += n;
    }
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
        // Samples after each of which the position surely stays inside the recording;
        // the last ones before the end go one at a time, with the check.
        const auto safe = std::floor (((double) audio->length - position) / ratio) - 1.0;
        const auto run = safe >= 1.0 ? (int) juce::jmin ((double) (numSamples - done), safe) : 1;

        const bool wasChoked = stage == Stage::choked;
        renderRun (left != nullptr ? left + done : nullptr, right != nullptr ? right + done : nullptr, run);
        done += run;

        if (position > audio->length || (wasChoked && stage == Stage::silent))
        {
            stopNote (0.0f, false);
            return;
        }
    }
}
