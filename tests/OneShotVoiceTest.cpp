#include "catalogue/InstrumentCatalogue.h"
#include "engine/TrackSynthesiser.h"

#include <gtest/gtest.h>

namespace
{
    std::unique_ptr<juce::AudioFormatReader> readerFor (const char* identifier)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto* recording = zembatrix::findRecording (identifier);
        return std::unique_ptr<juce::AudioFormatReader> (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (recording->data, (size_t) recording->size, false)));
    }

    // Hits, re-hits, note-offs on two channels, a steal of a voice, the sustain pedal and
    // an all-notes-off: every way a track's voices start and stop.
    juce::MidiBuffer playing (int note)
    {
        juce::MidiBuffer midi;
        const auto on = [&] (int at, int channel, int velocity) {
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), at);
        };
        const auto off = [&] (int at, int channel) { midi.addEvent (juce::MidiMessage::noteOff (channel, note), at); };

        on (10, 1, 127);
        on (3001, 1, 90); // a re-hit releases the ringing one first
        off (9000, 1);    // releases again, from wherever the fade got to
        on (12000, 2, 64);
        off (15000, 1); // the other channel: not this voice
        for (int i = 0; i < 4; ++i)
            on (20000 + 300 * i, 3 + i, 30 + 20 * i); // four voices at once: one is stolen
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 30000);
        on (30100, 1, 100);
        off (34000, 1); // held by the pedal
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 52000);
        on (60000, 16, 127);
        midi.addEvent (juce::MidiMessage::allNotesOff (16), 70000);
        on (200000, 1, 127); // plays to its end
        return midi;
    }

    juce::AudioBuffer<float> render (const juce::MidiBuffer& midi, int length,
                                     const std::function<void (juce::AudioBuffer<float>&, const juce::MidiBuffer&, int)>& renderBlock)
    {
        constexpr int blockSize = 512;
        juce::AudioBuffer<float> out (2, length), block (2, blockSize);
        out.clear();

        for (int start = 0; start < length; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, length - start);
            juce::MidiBuffer blockMidi;
            blockMidi.addEvents (midi, start, n, -start);
            block.clear();
            renderBlock (block, blockMidi, n);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }

        return out;
    }
} // namespace

TEST (OneShotVoice, PlaysWhatJucesSamplerVoicePlayedSampleForSample)
{
    // The tracks used to play juce::SamplerVoice with a juce::SamplerSound built for the
    // track's pitch (root note = note - pitch, attack 0, release 2 s). The one-shot voice
    // computes the same positions, interpolation, gains and fade in the same order, so
    // its output is not merely close but identical.
    constexpr int note = 40;
    constexpr int length = 44100 * 6;

    for (const auto* identifier : { "Surdo", "Crash", "Surdo2", "Agogo1" }) // mono, mono at 48 kHz, stereo, stereo
    {
        for (const auto rate : { 44100.0, 48000.0 })
        {
            for (const auto pitch : { -6, -1, 0, 3, 6 })
            {
                SCOPED_TRACE (juce::String (identifier) + " at " + juce::String (rate) + " Hz, pitch " + juce::String (pitch));

                TrackSynthesiser reference;
                for (int i = 0; i < 3; ++i)
                    reference.addVoice (new juce::SamplerVoice());
                juce::BigInteger notes;
                notes.setBit (note);
                reference.replaceSound (new juce::SamplerSound ("Voice", *readerFor (identifier), notes, note - pitch, 0.0, 2.0, 10.0));

                std::atomic<int> trackPitch { pitch };
                const auto sound = TrackSound::decode (*readerFor (identifier), note, 10.0);
                ASSERT_NE (sound, nullptr);

                reference.setCurrentPlaybackSampleRate (rate);
                reference.setMinimumRenderingSubdivisionSize (1, true);
                const auto midi = playing (note);
                const auto expected = render (midi, length, [&] (auto& b, auto& m, int n) { reference.renderNextBlock (b, m, 0, n); });

                // In stereo, and (for a mono recording) in mono, where only channel 0 is
                // written; each from a fresh track.
                for (const bool inStereo : { true, false })
                {
                    if (! inStereo && sound->isStereo())
                        continue;

                    TrackSynthesiser ours;
                    ours.addOneShotVoices (3, trackPitch);
                    ours.replaceSound (sound.get());
                    ours.setCurrentPlaybackSampleRate (rate);
                    ours.setMinimumRenderingSubdivisionSize (1, true);

                    const auto out =
                        render (midi, length, [&] (auto& b, auto& m, int n) { EXPECT_EQ (ours.renderTrack (b, m, n, inStereo), inStereo); });

                    for (int ch = 0; ch < (inStereo ? 2 : 1); ++ch)
                        for (int i = 0; i < length; ++i)
                            ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i))
                                << (inStereo ? "stereo" : "mono") << ", channel " << ch << ", sample " << i;

                    if (! inStereo)
                    {
                        EXPECT_EQ (out.getMagnitude (1, 0, length), 0.0f);
                    }
                }

                EXPECT_GT (expected.getMagnitude (0, 0, length), 0.01f);
            }
        }
    }
}
