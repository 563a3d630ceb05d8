// zembatrix-floor: the least a renderer must do to play the benchmark's patterns, as the
// yardstick for zembatrix-render's instruction counts. It reads the MIDI file, decodes
// the start-up kit's eight recordings, plays each note-on on its track as a one-shot
// voice (three a track, the oldest stolen; linear interpolation; the velocity scaled by
// the default volume 0.8; centre pan) mixed straight into stereo, and writes a 24-bit
// WAV file in large chunks, stopping half a second after the last sound. With
// --reverbs, tracks 3 to 6 each pass through a juce::Reverb that runs for the whole
// render, as an effect chain that never rests would. --sample T=FILE plays an audio file
// on track T instead of its recording (as zembatrix-render's --sample does), and
// --pitch N plays every track N semitones higher.
//
//   zembatrix-floor [--reverbs] [--pitch N] [--sample T=FILE]... INPUT.mid OUTPUT.wav

#include "Tracks.h"
#include "catalogue/InstrumentCatalogue.h"
#include "state/FactoryKits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int voicesPerTrack = 3;
    constexpr int chunkFrames = 32768;

    struct Recording
    {
        juce::AudioBuffer<float> data; // the samples and four zeros after them
        int length = 0;
        double step = 1.0; // source samples per output sample
    };

    struct Voice
    {
        const Recording* recording = nullptr;
        double position = 0.0;
        float gain = 0.0f;
        juce::uint64 started = 0;
    };

    struct Hit
    {
        int sample, track, velocity;
    };

    Recording decode (std::unique_ptr<juce::AudioFormatReader> reader)
    {
        Recording r;
        r.length = (int) reader->lengthInSamples;
        r.data.setSize ((int) juce::jmin (2u, reader->numChannels), r.length + 4);
        reader->read (&r.data, 0, r.length + 4, 0, true, true);
        r.step = reader->sampleRate / rate;
        return r;
    }

    Recording decode (const char* identifier)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto* source = zembatrix::findRecording (identifier);
        return decode (std::unique_ptr<juce::AudioFormatReader> (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (source->data, (size_t) source->size, false))));
    }

    Recording decode (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
        {
            std::fprintf (stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            std::exit (1);
        }
        return decode (std::move (reader));
    }

    std::vector<Hit> readHits (const juce::File& file, int& lastEvent)
    {
        juce::FileInputStream stream (file);
        juce::MidiFile midi;
        midi.readFrom (stream);
        midi.convertTimestampTicksToSeconds();

        std::vector<Hit> hits;
        lastEvent = 0;

        for (int t = 0; t < midi.getNumTracks(); ++t)
        {
            for (const auto* holder : *midi.getTrack (t))
            {
                const auto& m = holder->message;
                const auto sample = (int) std::llround (m.getTimeStamp() * rate);
                lastEvent = std::max (lastEvent, sample);

                const auto* note = std::find (zembatrix::defaultNotes.begin(), zembatrix::defaultNotes.end(), m.getNoteNumber());
                if (m.isNoteOn() && note != zembatrix::defaultNotes.end())
                    hits.push_back ({ sample, (int) (note - zembatrix::defaultNotes.begin()), m.getVelocity() });
            }
        }

        std::stable_sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.sample < b.sample; });
        return hits;
    }

    // Adds a voice's next `frames` samples to `left` and `right`; false once it has ended.
    bool play (Voice& v, float* left, float* right, int frames)
    {
        const auto& r = *v.recording;
        const auto remaining = (int) std::floor ((r.length - v.position) / r.step) + 1;
        const auto n = std::min (frames, remaining);
        const auto* inL = r.data.getReadPointer (0);
        const auto* inR = r.data.getReadPointer (r.data.getNumChannels() - 1);
        const auto g = v.gain * 0.5f; // centre pan
        auto pos = v.position;

        if (r.data.getNumChannels() == 1)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto index = (int) pos;
                const auto a = (float) (pos - index);
                const auto s = (inL[index] + a * (inL[index + 1] - inL[index])) * g;
                left[i] += s;
                right[i] += s;
                pos += r.step;
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const auto index = (int) pos;
                const auto a = (float) (pos - index);
                left[i] += (inL[index] + a * (inL[index + 1] - inL[index])) * g;
                right[i] += (inR[index] + a * (inR[index + 1] - inR[index])) * g;
                pos += r.step;
            }
        }

        v.position = pos;
        return n == frames && pos <= r.length;
    }
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const bool reverbs = args.contains ("--reverbs");
    args.removeString ("--reverbs");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::array<juce::File, zembatrix::numTracks> samples;
    int pitch = 0;

    for (int i = 0; i + 1 < args.size();)
    {
        if (args[i] == "--pitch")
        {
            pitch = args[i + 1].getIntValue();
            args.removeRange (i, 2);
        }
        else if (args[i] == "--sample")
        {
            const auto track = args[i + 1].upToFirstOccurrenceOf ("=", false, false).getIntValue();
            if (zembatrix::isValidTrackNumber (track))
                samples[(size_t) zembatrix::indexOf (track)] = cwd.getChildFile (args[i + 1].fromFirstOccurrenceOf ("=", false, false));
            args.removeRange (i, 2);
        }
        else
        {
            ++i;
        }
    }

    if (args.size() != 2)
    {
        std::fprintf (stderr, "usage: zembatrix-floor [--reverbs] [--pitch N] [--sample T=FILE]... INPUT.mid OUTPUT.wav\n");
        return 1;
    }

    int lastEvent = 0;
    const auto hits = readHits (cwd.getChildFile (args[0]), lastEvent);

    std::array<Recording, zembatrix::numTracks> recordings;
    for (size_t t = 0; t < recordings.size(); ++t)
    {
        recordings[t] = samples[t] != juce::File() ? decode (samples[t]) : decode (zembatrix::factoryKits[0].instruments[t]);
        recordings[t].step *= std::pow (2.0, pitch / 12.0);
    }

    std::array<std::array<Voice, voicesPerTrack>, zembatrix::numTracks> voices {};
    std::array<juce::Reverb, zembatrix::numEffectTracks> reverbChains;
    juce::Reverb::Parameters reverbSettings;
    reverbSettings.roomSize = 0.8f;
    reverbSettings.damping = 1.0f;
    reverbSettings.dryLevel = 0.7f;
    reverbSettings.wetLevel = 0.2f;
    for (auto& reverb : reverbChains)
    {
        reverb.setSampleRate (rate);
        reverb.setParameters (reverbSettings);
    }

    const auto output = cwd.getChildFile (args[1]);
    output.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (output.createOutputStream().release(), rate, 2, 24, {}, 0));

    juce::AudioBuffer<float> chunk (2, chunkFrames);
    std::array<juce::AudioBuffer<float>, zembatrix::numEffectTracks> chainBuffers;
    for (auto& buffer : chainBuffers)
    {
        buffer.setSize (2, blockSize);
        buffer.clear();
    }
    int filled = 0;
    juce::int64 position = 0;
    size_t nextHit = 0;
    juce::uint64 counter = 0;
    int silentFor = 0;

    while (position <= lastEvent || silentFor < (int) (0.5 * rate))
    {
        auto* left = chunk.getWritePointer (0, filled);
        auto* right = chunk.getWritePointer (1, filled);
        std::fill (left, left + blockSize, 0.0f);
        std::fill (right, right + blockSize, 0.0f);

        // Voices render from event to event; each hit starts at its own sample.
        for (int done = 0; done < blockSize;)
        {
            const auto next = nextHit < hits.size() ? (int) std::min<juce::int64> (blockSize, hits[nextHit].sample - position) : blockSize;
            const auto frames = next - done;

            for (size_t t = 0; t < voices.size(); ++t)
            {
                const auto trackNumber = zembatrix::trackNumberOf ((int) t);
                auto* chain =
                    reverbs && zembatrix::isEffectTrack (trackNumber) ? &chainBuffers[(size_t) zembatrix::effectIndexOf (trackNumber)] : nullptr;
                auto* l = chain != nullptr ? chain->getWritePointer (0) : left;
                auto* r = chain != nullptr ? chain->getWritePointer (1) : right;

                for (auto& v : voices[t])
                    if (v.recording != nullptr && frames > 0 && ! play (v, l + done, r + done, frames))
                        v.recording = nullptr;
            }

            done = next;

            for (; nextHit < hits.size() && hits[nextHit].sample - position <= done && done < blockSize; ++nextHit)
            {
                const auto& hit = hits[nextHit];
                auto& trackVoices = voices[(size_t) hit.track];
                auto* voice = &trackVoices[0];
                for (auto& v : trackVoices)
                    if (v.recording == nullptr || (voice->recording != nullptr && v.started < voice->started))
                        voice = &v;

                *voice = { &recordings[(size_t) hit.track], 0.0, (float) (int) (hit.velocity * 0.8f + 1.0e-3f) / 127.0f, ++counter };
            }
        }

        if (reverbs)
        {
            for (size_t k = 0; k < chainBuffers.size(); ++k)
            {
                auto& buffer = chainBuffers[k];
                reverbChains[k].processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);

                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::add (chunk.getWritePointer (ch, filled), buffer.getReadPointer (ch), blockSize);

                buffer.clear();
            }
        }

        const bool silent = chunk.getMagnitude (0, filled, blockSize) < 1.0e-5f && chunk.getMagnitude (1, filled, blockSize) < 1.0e-5f;
        silentFor = silent ? silentFor + blockSize : 0;
        position += blockSize;
        filled += blockSize;

        if (filled == chunkFrames)
        {
            writer->writeFromAudioSampleBuffer (chunk, 0, filled);
            filled = 0;
        }

        if (position > lastEvent + (juce::int64) (60.0 * rate))
            break;
    }

    writer->writeFromAudioSampleBuffer (chunk, 0, filled);
    writer.reset();
    std::printf ("%s: %.2f s\n", output.getFullPathName().toRawUTF8(), (double) position / rate);
    return 0;
}
