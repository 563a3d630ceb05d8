#include "state/SoundDecoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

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

    namespace
    {
        // A streamed recording over its place: the head read back from the file, and the
        // peaks that a waveform shows.
        SampleAudio::Ptr streamedFrom (double rate, const std::shared_ptr<DiskStreamer>& streamer, const DiskStreamer::Place& place)
        {
            SampleAudio::Ptr audio (new SampleAudio (rate, place.length, streamer, place));
            const auto channels = audio->data.getNumChannels();

            if (! DiskStreamer::read (place, 0, audio->data.getNumSamples(), audio->data.getArrayOfWritePointers()))
                return nullptr;

            const auto numPeaks = (place.length + SampleAudio::peakFrames - 1) / SampleAudio::peakFrames;
            audio->peaks.assign ((size_t) numPeaks, 0.0f);
            std::vector<float> frames ((size_t) channels * DiskStreamer::chunkFrames);
            std::array<float*, DiskStreamer::maxChannels> into { frames.data(), frames.data() + (channels - 1) * DiskStreamer::chunkFrames };

            for (int first = 0; first < place.length; first += DiskStreamer::chunkFrames)
            {
                const auto n = juce::jmin (DiskStreamer::chunkFrames, place.length - first);

                if (! DiskStreamer::read (place, first, n, into.data()))
                    return nullptr;

                for (int i = 0; i < n; ++i)
                {
                    auto& peak = audio->peaks[(size_t) ((first + i) / SampleAudio::peakFrames)];

                    for (int ch = 0; ch < channels; ++ch)
                        peak = juce::jmax (peak, std::abs (into[(size_t) ch][i]));
                }
            }

            return audio;
        }
    } // namespace

    SampleAudio::Ptr compactOf (const SampleAudio& source)
    {
        if (source.isCompact())
            return const_cast<SampleAudio*> (&source);

        if (source.isStreamed() || source.length <= 0)
            return nullptr;

        const auto channels = source.data.getNumChannels();
        const auto stride = (size_t) source.length + 4;

        // 16 bits where every sample is such a value, else 24: found before anything is
        // allocated, as most takes are one or the other from their first samples on.
        const auto isWholeIn = [&source, channels] (int bits) {
            const auto full = (float) (1 << (bits - 1)); // 32768 or 8388608: scaling by it is exact

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto* in = source.data.getReadPointer (ch);

                for (int i = 0; i < source.length; ++i)
                {
                    // (Beyond full scale, or not a number: not a whole number of these.)
                    const auto whole = std::abs (in[i]) <= 1.0f ? (int) juce::jlimit (-full, full - 1.0f, in[i] * full) : 0;
                    const auto back = (float) whole * (1.0f / full);

                    if (std::memcmp (&back, &in[i], sizeof (float)) != 0)
                        return false;
                }
            }

            return true;
        };

        const auto bytes = isWholeIn (16) ? 2 : isWholeIn (24) ? 3 : 0;

        if (bytes == 0)
            return nullptr;

        const auto full = (float) (1 << (8 * bytes - 1));
        std::vector<std::uint8_t> values ((size_t) channels * stride * (size_t) bytes);

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* in = source.data.getReadPointer (ch);
            auto* b = values.data() + (size_t) ch * stride * (size_t) bytes;

            for (int i = 0; i < source.length + 4; ++i)
            {
                const auto whole = i < source.length ? (int) (in[i] * full) : 0;

                for (int k = 0; k < bytes; ++k)
                    *b++ = (std::uint8_t) (((unsigned) whole >> (8 * k)) & 0xff);
            }
        }

        return new SampleAudio (source.sampleRate, source.length, channels, bytes, std::move (values));
    }

    SampleAudio::Ptr streamedOf (const SampleAudio& source, DiskStreamer::Target& target)
    {
        if (source.isStreamed())
            return const_cast<SampleAudio*> (&source);

        auto streamer = DiskStreamer::instance();
        DiskStreamer::Place place;
        juce::AudioBuffer<float> floats;

        if (source.isCompact())
        {
            floats.setSize (source.data.getNumChannels(), source.length);
            for (int ch = 0; ch < floats.getNumChannels(); ++ch)
                for (int i = 0; i < source.length; ++i)
                    floats.setSample (ch, i,
                                      (float) source.wholeAt ((size_t) ch * (size_t) (source.length + 4) + (size_t) i) * source.compactScale());
        }

        if (! DiskStreamer::write (source.isCompact() ? floats : source.data, source.length, target, place))
            return nullptr;

        return streamedFrom (source.sampleRate, streamer, place);
    }

    SampleAudio::Ptr reversedOf (const SampleAudio& source)
    {
        if (source.isStreamed())
        {
            auto place = source.place;
            place.reversed = ! place.reversed;
            return streamedFrom (source.sampleRate, source.streamer, place);
        }

        if (source.isCompact())
        {
            const auto stride = (size_t) source.length + 4;
            const auto bytes = (size_t) source.compactBytes;
            std::vector<std::uint8_t> values (source.compact.size(), 0);

            for (size_t ch = 0; ch < (size_t) source.data.getNumChannels(); ++ch)
                for (size_t i = 0; i < (size_t) source.length; ++i)
                    std::memcpy (values.data() + (ch * stride + i) * bytes,
                                 source.compact.data() + (ch * stride + (size_t) source.length - 1 - i) * bytes, bytes);

            return new SampleAudio (source.sampleRate, source.length, source.data.getNumChannels(), source.compactBytes, std::move (values));
        }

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
