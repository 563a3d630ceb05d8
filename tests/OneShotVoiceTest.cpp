#include "catalogue/InstrumentCatalogue.h"
#include "engine/TrackSynthesiser.h"
#include "engine/VoiceKernels.h"
#include "state/SoundDecoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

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

                juce::Synthesiser reference;
                for (int i = 0; i < 3; ++i)
                    reference.addVoice (new juce::SamplerVoice());
                juce::BigInteger notes;
                notes.setBit (note);
                reference.addSound (new juce::SamplerSound ("Voice", *readerFor (identifier), notes, note - pitch, 0.0, 2.0, 10.0));

                std::atomic<int> trackPitch { pitch };
                const auto sound = zembatrix::sounds::decodeSound (*readerFor (identifier), note, 10.0);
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
                    ours.setSound (sound.get());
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

// The voice's vector loops against the plain one-at-a-time loop they replaced: the same
// samples, bit for bit, and the same position after the run, for mono and stereo sounds
// into one or two channels, with and without an envelope, at a ratio of exactly 1 and at
// the ratios of every pitch from -6 to +6 between 44.1 and 48 kHz, over runs of every
// length a voice may ask for.
TEST (VoiceKernels, GiveThePlainLoopsSamplesBitForBit)
{
    using namespace zembatrix::voicekernels;
    constexpr int sourceLength = 4096;
    juce::Random random (25);

    std::vector<float> left (sourceLength + 4, 0.0f), right (sourceLength + 4, 0.0f), envelope (600);
    for (int i = 0; i < sourceLength; ++i)
    {
        left[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
        right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
    }
    for (auto& e : envelope)
        e = random.nextFloat();

    std::vector<double> ratios { 1.0 };
    for (const auto& [from, to] : { std::pair { 44100.0, 44100.0 }, { 48000.0, 44100.0 }, { 44100.0, 48000.0 }, { 48000.0, 48000.0 } })
        for (int pitch = -6; pitch <= 6; ++pitch)
            ratios.push_back (std::pow (2.0, pitch / 12.0) * from / to);

    struct Output
    {
        std::vector<float> left, right;
        double position;
    };

    for (const auto ratio : ratios)
        for (const auto length : { 1, 3, 4, 7, 64, 257, 511 })
            for (const bool withEnvelope : { false, true })
                for (const int layout : { 0, 1, 2 }) // mono into one channel, mono into two, stereo into two
                {
                    SCOPED_TRACE ("ratio " + juce::String (ratio, 6) + ", " + juce::String (length) + " samples, layout " + juce::String (layout));
                    const double start = ratio == 1.0 ? 17.0 : 17.0 + random.nextDouble();
                    const auto* env = withEnvelope ? envelope.data() : nullptr;

                    const auto run = [&] (bool plain) {
                        Output o { std::vector<float> (600, 0.25f), std::vector<float> (600, -0.5f), start };
                        auto* outR = layout == 0 ? nullptr : o.right.data();
                        const auto gain = 0.7f;

                        if (plain)
                        {
                            if (layout == 0)
                                addInterpolatedPlain<false, false> (left.data(), left.data(), o.left.data(), outR, env, length, o.position, ratio,
                                                                    gain);
                            else if (layout == 1)
                                addInterpolatedPlain<false, true> (left.data(), left.data(), o.left.data(), outR, env, length, o.position, ratio,
                                                                   gain);
                            else
                                addInterpolatedPlain<true, true> (left.data(), right.data(), o.left.data(), outR, env, length, o.position, ratio,
                                                                  gain);
                        }
                        else if (ratio == 1.0)
                        {
                            if (layout == 0)
                                addCopied<false, false> (left.data(), left.data(), o.left.data(), outR, env, length, (int) start, gain);
                            else if (layout == 1)
                                addCopied<false, true> (left.data(), left.data(), o.left.data(), outR, env, length, (int) start, gain);
                            else
                                addCopied<true, true> (left.data(), right.data(), o.left.data(), outR, env, length, (int) start, gain);
                            o.position += length;
                        }
                        else
                        {
                            if (layout == 0)
                                addInterpolated<false, false> (left.data(), left.data(), o.left.data(), outR, env, length, o.position, ratio, gain);
                            else if (layout == 1)
                                addInterpolated<false, true> (left.data(), left.data(), o.left.data(), outR, env, length, o.position, ratio, gain);
                            else
                                addInterpolated<true, true> (left.data(), right.data(), o.left.data(), outR, env, length, o.position, ratio, gain);
                        }

                        return o;
                    };

                    const auto plain = run (true), fast = run (false);
                    EXPECT_EQ (std::memcmp (plain.left.data(), fast.left.data(), plain.left.size() * sizeof (float)), 0);
                    EXPECT_EQ (std::memcmp (plain.right.data(), fast.right.data(), plain.right.size() * sizeof (float)), 0);
                    EXPECT_EQ (plain.position, fast.position);
                }
}

namespace
{
    // A track whose synthesiser lock a test can hold from another thread, as any caller of
    // juce::Synthesiser's public methods would.
    struct ContendedTrack : TrackSynthesiser
    {
        juce::CriticalSection& synthLock() { return lock; }
    };
} // namespace

// The audio thread never waits for the synthesiser's lock: while another thread holds
// it, the track sits the block out, the miss is counted, and the next block plays.
TEST (TrackSynthesiser, AHeldLockSkipsTheBlockInsteadOfWaiting)
{
    const auto sound = zembatrix::sounds::decodeSound (*readerFor ("Surdo"), 36, 10.0);
    ASSERT_NE (sound, nullptr);
    std::atomic<int> trackPitch { 0 };
    ContendedTrack track;
    track.addOneShotVoices (3, trackPitch);
    track.setSound (sound.get());
    track.setCurrentPlaybackSampleRate (44100.0);

    juce::MidiBuffer hit;
    hit.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> block (2, 512);

    juce::WaitableEvent held, rendered;
    std::atomic<bool> renderedWhileHeld { false };
    std::thread other ([&] {
        const juce::ScopedLock sl (track.synthLock());
        held.signal();
        // Released when the render has come back, or after ten seconds (a render that
        // waited for the lock would only come back then).
        renderedWhileHeld = rendered.wait (10000);
    });

    held.wait();
    block.clear();
    track.renderTrack (block, hit, 512, true);
    rendered.signal();
    other.join();

    EXPECT_TRUE (renderedWhileHeld.load());
    EXPECT_EQ (track.lockWaits(), 1u);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);

    block.clear();
    track.renderTrack (block, hit, 512, true);
    EXPECT_GT (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (track.lockWaits(), 1u);
}

// Between blocks the track's slot points at no sound: a sound replaced and freed after
// a block played it is never reached again, even through blocks that render nothing.
TEST (TrackSynthesiser, NoSoundIsHeldBetweenBlocks)
{
    std::atomic<int> trackPitch { 0 };
    TrackSynthesiser track;
    track.addOneShotVoices (3, trackPitch);
    track.setCurrentPlaybackSampleRate (44100.0);

    auto first = zembatrix::sounds::decodeSound (*readerFor ("Surdo"), 36, 10.0);
    const auto second = zembatrix::sounds::decodeSound (*readerFor ("Clave"), 36, 10.0);
    ASSERT_TRUE (first != nullptr && second != nullptr);

    juce::MidiBuffer hit, nothing;
    hit.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> block (2, 512);
    const auto anyVoiceActive = [&track] {
        for (int v = 0; v < track.getNumVoices(); ++v)
            if (track.getVoice (v)->isVoiceActive())
                return true;
        return false;
    };

    // The hit plays out: the last blocks that rendered took the first sound.
    track.setSound (first.get());
    track.renderTrack (block, hit, 512, true);
    for (int i = 0; i < 2000 && anyVoiceActive(); ++i)
        track.renderTrack (block, nothing, 512, true);
    ASSERT_FALSE (anyVoiceActive());
    EXPECT_FALSE (track.getSound (0)->appliesToNote (36));

    // The message thread hands over another sound and frees the first; silent blocks
    // then render nothing and leave the slot alone.
    track.setSound (second.get());
    first = nullptr;
    for (int i = 0; i < 4; ++i)
        track.renderTrack (block, nothing, 512, true);
    EXPECT_FALSE (track.getSound (0)->appliesToNote (36));

    block.clear();
    track.renderTrack (block, hit, 512, true);
    EXPECT_GT (block.getMagnitude (0, 512), 0.0f);
}
