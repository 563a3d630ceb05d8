#include "state/SoundDecoding.h"

namespace zembatrix::sounds
{
    SampleAudio::Ptr decode (juce::AudioFormatReader& reader, double maxSeconds)
    {
        if (reader.sampleRate <= 0.0 || reader.lengthInSamples <= 0 || reader.numChannels == 0)
            return nullptr;

        const auto length = (int) juce::jmin (reader.lengthInSamples, (juce::int64) (maxSeconds * reader.sampleRate));

        if (length <= 0)
            return nullptr;

        SampleAudio::Ptr audio (new SampleAudio (reader.sampleRate, length, juce::jmin (2, (int) reader.numChannels)));

        // Four samples past the end read as silence, so that interpolating at the last
        // playable position needs no check.
        reader.read (&audio->data, 0, length + 4, 0, true, true);
        return audio;
    }

    SampleAudio::Ptr reversedOf (const SampleAudio& source)
    {
        SampleAudio::Ptr reversed (new SampleAudio (source.sampleRate, source.length, source.data.getNumChannels()));
        reversed->data.clear();

        for (int ch = 0; ch < source.data.getNumChannels(); ++ch)
        {
            const auto* in = source.data.getReadPointer (ch);
            auto* out = reversed->data.getWritePointer (ch);

            for (int i = 0; i < source.length; ++i)
                out[i] = in[source.length - 1 - i];
        }

        return reversed;
    }

    TrackSound::Ptr decodeSound (juce::AudioFormatReader& reader, int note, double maxSeconds)
    {
        if (auto audio = decode (reader, maxSeconds))
            return new TrackSound (audio, note);

        return nullptr;
    }
} // namespace zembatrix::sounds
