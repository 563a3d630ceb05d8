#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace zembatrix::bench
{
    // Ten seconds of stereo noise at 48 kHz, 24-bit: the longest own sample there is,
    // and one that compresses badly. Each seed gives a different recording, so that
    // nothing is shared between tracks that load several.
    inline juce::File writeLongestSample (const juce::File& folder, int seed = 1)
    {
        const auto file = folder.getChildFile ("longest-" + juce::String (seed) + ".wav");
        juce::AudioBuffer<float> audio (2, 480000);
        juce::Random random (seed);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-i / 96000.0f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }
} // namespace zembatrix::bench
