#include "support/AllocationGuard.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    constexpr int length = 44100 / 2;

    // The velocity a track played at, read from the output: a sampler voice's gain is
    // its velocity / 127, so the peak against a full-velocity reference gives it.
    struct VelocityProbe
    {
        explicit VelocityProbe (int noteToPlay) : note (noteToPlay)
        {
            ProcessorFixture reference;
            for (int t = 1; t <= 8; ++t)
                setParameter (*reference.processor, "vol" + juce::String (t), 1.0f);

            juce::MidiBuffer midi;
            addNoteOn (midi, 0, note, 127);
            fullScale = peakOf (renderOffline (*reference.processor, midi, length), 0);
        }

        float velocityHeard (const juce::AudioBuffer<float>& out) const { return peakOf (out, 0) / fullScale * 127.0f; }

        int note;
        float fullScale = 0.0f;
    };
} // namespace

TEST (RenderPath, NoteReachesItsTrackAtVelocityScaledByVolume)
{
    ProcessorFixture f;
    VelocityProbe probe (38);
    ASSERT_GT (probe.fullScale, 0.01f);

    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 38, 100);
    EXPECT_NEAR (probe.velocityHeard (renderOffline (*f.processor, midi, length)), 80.0f, 0.05f);

    // Muting track 2 silences note 38: no other track answers to it.
    setParameter (*f.processor, "ismu2", 1.0f);
    EXPECT_EQ (peakOf (renderOffline (*f.processor, midi, length), 0), 0.0f);
}

TEST (RenderPath, VelocityTimesVolumeIsTruncatedAndLimited)
{
    VelocityProbe probe (36);

    struct Case
    {
        float volume;
        int velocity;
        float expected;
    };
    for (const auto& c : { Case { 1.0f, 127, 127.0f }, Case { 0.01f, 99, 0.0f }, Case { 0.5f, 101, 50.0f }, Case { 0.33f, 127, 41.0f } })
    {
        ProcessorFixture f;
        setParameter (*f.processor, "vol1", c.volume);
        juce::MidiBuffer midi;
        addNoteOn (midi, 0, 36, c.velocity);
        EXPECT_NEAR (probe.velocityHeard (renderOffline (*f.processor, midi, length)), c.expected, 0.05f) << c.volume << " x " << c.velocity;
    }
}

TEST (RenderPath, MutedTrackReleasesItsRingingHitAndStartsNoNewOne)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const int second = 2000;

    juce::MidiBuffer first;
    addNoteOn (first, 0, 36, 127);

    OfflineRenderer renderer (p, 44100.0, 500);
    juce::AudioBuffer<float> muted (2, length);
    renderer.render (first, muted, 0, second);
    setParameter (p, "ismu1", 1.0f);
    juce::MidiBuffer again;
    addNoteOn (again, 0, 36, 127);
    juce::MidiBuffer shifted;
    shifted.addEvents (again, 0, -1, second);
    renderer.render (shifted, muted, second, length - second);

    ProcessorFixture g;
    const auto ringing = renderOffline (*g.processor, first, length, 44100.0, 500);

    // Up to the second note both are the same hit; after it the muted one fades out
    // (release) and never rises above the hit left alone.
    for (int i = 0; i < second; ++i)
        ASSERT_EQ (muted.getSample (0, i), ringing.getSample (0, i)) << i;

    EXPECT_LT (peakOf (muted, 0, second + 4410, length), peakOf (ringing, 0, second + 4410, length));
    for (int i = second; i < length; ++i)
        ASSERT_LE (std::abs (muted.getSample (0, i)), std::abs (ringing.getSample (0, i)) + 1e-6f) << i;
}

TEST (RenderPath, PreviewNoteArrivesAtSampleZeroWithVelocity25AndIsScaled)
{
    ProcessorFixture f;
    VelocityProbe probe (38);
    auto& p = *f.processor;

    OfflineRenderer renderer (p, 44100.0, 512);
    p.previewTrack (1); // track 2, on note 38

    juce::AudioBuffer<float> out (2, length);
    renderer.render ({}, out, 0, length);

    EXPECT_NEAR (probe.velocityHeard (out), 20.0f, 0.05f);

    int onset = 0;
    while (onset < length && out.getSample (0, onset) == 0.0f)
        ++onset;
    EXPECT_LT (onset, 64); // the hit starts at once (the recording fades in over 1 ms)
}

// Preview clicks play where their time falls: the first waiting at the block's start,
// the others as far after it as they were clicked, in later blocks when they do not fit;
// clicks that waited longer than half a second (no audio running) are dropped.
TEST (RenderPath, PreviewHitsKeepTheirSpacingAndStaleOnesAreDropped)
{
    constexpr double rate = 48000.0;
    constexpr int n = 512; // 10.7 ms
    using Hits = std::vector<std::pair<int, int>>;
    const auto pop = [&] (PreviewQueue& queue, double nowMs) {
        Hits hits;
        queue.popBlock (nowMs, rate, n, [&hits] (int note, int at) { hits.push_back ({ note, at }); });
        return hits;
    };

    {
        // Two quick clicks inside one block stay two hits, 5 ms (240 samples) apart.
        PreviewQueue queue;
        queue.push (36, 1000.0);
        queue.push (38, 1005.0);
        EXPECT_EQ (pop (queue, 1008.0), (Hits { { 36, 0 }, { 38, 240 } }));
        EXPECT_EQ (pop (queue, 1019.0), Hits {});
    }
    {
        // Clicks made while no audio ran: the stale one is dropped, the rest keep their
        // spacing, over as many blocks as it takes (20 ms = 960 samples).
        PreviewQueue queue;
        queue.push (36, 0.0);
        queue.push (38, 700.0);
        queue.push (40, 720.0);
        EXPECT_EQ (pop (queue, 900.0), (Hits { { 38, 0 } }));
        EXPECT_EQ (pop (queue, 910.0), (Hits { { 40, 960 - n } }));
        EXPECT_EQ (pop (queue, 920.0), Hits {});

        // A click alone, after a pause, plays at once.
        queue.push (41, 2000.0);
        EXPECT_EQ (pop (queue, 2003.0), (Hits { { 41, 0 } }));
    }
    {
        // Nothing piles up: a queue full of old clicks plays none of them.
        PreviewQueue queue;
        for (int i = 0; i < PreviewQueue::capacity; ++i)
            EXPECT_TRUE (queue.push (36, 10.0 * i));
        EXPECT_FALSE (queue.push (36, 700.0));
        EXPECT_EQ (pop (queue, 5000.0), Hits {});
        EXPECT_TRUE (queue.push (36, 5001.0));
    }
}

TEST (RenderPath, VelocityZeroNoteOnPassesWithoutAPitchCheck)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    setParameter (p, "pitch2", 3.0f);
    const auto* soundBefore = p.engine.sounds[1].get();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (0x90, 38, 0), 0);
    const auto out = renderOffline (p, midi, 4096);

    EXPECT_EQ (p.engine.hitPitches[1].load(), 0);
    EXPECT_EQ (p.engine.sounds[1].get(), soundBefore);
    EXPECT_EQ (peakOf (out, 0), 0.0f);
}

TEST (RenderPath, PanPutsATrackOnOneSideAndMasterScalesTheMix)
{
    struct Case
    {
        float pan, master;
        float leftGain, rightGain;
    };
    const Case cases[] {
        { 0.0f, 1.0f, 1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f, 1.0f }, { 0.5f, 1.0f, 0.5f, 0.5f }, { 0.5f, 0.0f, 0.0f, 0.0f }, { 0.5f, 1.5f, 0.75f, 0.75f }
    };

    ProcessorFixture reference;
    setParameter (*reference.processor, "pan1", 0.0f);
    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 36, 127); // track 1, mono "Surdo"
    const auto fullLeft = peakOf (renderOffline (*reference.processor, midi, length), 0);

    for (const auto& c : cases)
    {
        ProcessorFixture f;
        setParameter (*f.processor, "pan1", c.pan);
        setParameter (*f.processor, "level", c.master);
        const auto out = renderOffline (*f.processor, midi, length);
        EXPECT_NEAR (peakOf (out, 0), fullLeft * c.leftGain, 1e-5f) << c.pan << " " << c.master;
        EXPECT_NEAR (peakOf (out, 1), fullLeft * c.rightGain, 1e-5f) << c.pan << " " << c.master;
    }
}

TEST (RenderPath, ExtraOutputChannelsStaySilentAndNoMidiIsHandedBack)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.addBus (false));
    p.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (4, 512);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);

    juce::MidiBuffer midi;
    for (int note = 36; note <= 48; ++note)
        addNoteOn (midi, note, note, 120);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 100);

    p.processBlock (buffer, midi);

    EXPECT_GT (peakOf (buffer, 0), 0.0f);
    EXPECT_EQ (peakOf (buffer, 2), 0.0f);
    EXPECT_EQ (peakOf (buffer, 3), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (RenderPath, EachTrackOnASharedNoteDecidesForItself)
{
    VelocityProbe probe (40);

    // Tracks 3 and 4 both on note 40, volumes 0.5 and 0.25, panned apart so each can be
    // heard on its own side ("Tamb" on both, so the reference applies to both).
    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.applyInstrumentChoice (4, menuIdOf ("Tamb"));
    p.session.applyNoteMenuChoice (4, noteItemOf (40));
    setParameter (p, "pan3", 0.0f);
    setParameter (p, "pan4", 1.0f);
    setParameter (p, "vol3", 0.5f);
    setParameter (p, "vol4", 0.25f);

    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 40, 101);
    auto out = renderOffline (p, midi, length);

    // Track 3 plays trunc(101 x 0.5) = 50, track 4 trunc(101 x 0.25) = 25, each at full
    // pan on its side (the probe's reference is centred, hence the factor 2).
    EXPECT_NEAR (peakOf (out, 0) / probe.fullScale * 127.0f / 2.0f, 50.0f, 0.05f);
    EXPECT_NEAR (peakOf (out, 1) / probe.fullScale * 127.0f / 2.0f, 25.0f, 0.05f);

    // A muted track on the shared note neither silences nor sounds the other.
    setParameter (p, "ismu3", 1.0f);
    out = renderOffline (p, midi, length);
    EXPECT_EQ (peakOf (out, 0), 0.0f);
    EXPECT_NEAR (peakOf (out, 1) / probe.fullScale * 127.0f / 2.0f, 25.0f, 0.05f);

    setParameter (p, "ismu3", 0.0f);
    setParameter (p, "ismu4", 1.0f);
    out = renderOffline (p, midi, length);
    EXPECT_NEAR (peakOf (out, 0) / probe.fullScale * 127.0f / 2.0f, 50.0f, 0.05f);
    EXPECT_EQ (peakOf (out, 1), 0.0f);
}

namespace
{
    // How long a hit sounds, in samples: a recording played p semitones up lasts
    // 2^(-p/12) as long.
    int soundingSamples (const juce::AudioBuffer<float>& out, int from)
    {
        int last = from;
        for (int i = from; i < out.getNumSamples(); ++i)
            if (out.getSample (0, i) != 0.0f)
                last = i;
        return last - from + 1;
    }
} // namespace

TEST (RenderPath, APitchChangeAndAHitInOneBlockSoundAtTheNewPitch)
{
    // The host's automation point and the note-on arrive in the same block; in real time
    // the hit already plays at the new pitch, with nothing decoded or allocated, and an
    // offline render does the same.
    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        ProcessorFixture f;
        auto& p = *f.processor;
        p.setNonRealtime (offline);
        p.prepareToPlay (44100.0, 512);

        juce::AudioBuffer<float> out (2, 44100 * 3);
        out.clear();
        juce::AudioBuffer<float> block (2, 512);
        auto* pitch = p.valueTreeState.getParameter ("pitch1");

        for (int b = 0; b * 512 < out.getNumSamples(); ++b)
        {
            juce::MidiBuffer midi;
            if (b == 2)
                addNoteOn (midi, 100, 36, 127);

            AllocationGuard guard;
            if (b == 2)
                pitch->setValueNotifyingHost (pitch->convertTo0to1 (5.0f)); // on the audio thread, before the block, as hosts do

            p.processBlock (block, midi);

            if (AllocationGuard::isAvailable())
            {
                ASSERT_EQ (guard.getAllocations() + guard.getDeallocations(), 0u) << "block " << b;
            }

            out.copyFrom (0, b * 512, block, 0, 0, juce::jmin (512, out.getNumSamples() - b * 512));
        }

        ProcessorFixture reference;
        juce::MidiBuffer hit;
        addNoteOn (hit, 0, 36, 127);
        const auto unpitched = soundingSamples (renderOffline (*reference.processor, hit, 44100 * 3), 0);

        EXPECT_NEAR (soundingSamples (out, 1024 + 100), unpitched * std::pow (2.0, -5.0 / 12.0), 4.0);
        EXPECT_EQ (p.engine.hitPitches[0].load(), 5);
    }
}

TEST (RenderPath, SameMidiRendersIdenticallyAtAnyBlockSize)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i)
        addNoteOn (midi, 97 + i * 1103, std::array<int, 8> { 36, 38, 40, 41, 43, 45, 47, 48 }[(size_t) i % 8], 30 + (i * 13) % 97);

    auto renderWith = [&] (int blockSize, int preparedSize, bool filtered) {
        ProcessorFixture f;
        if (filtered)
        {
            setParameter (*f.processor, "ef3", 1.0f);
            setParameter (*f.processor, "hpf", 1.0f);
            setParameter (*f.processor, "high", 700.0f);
        }
        OfflineRenderer renderer (*f.processor, 44100.0, blockSize, preparedSize);
        juce::AudioBuffer<float> out (2, 50000);
        renderer.render (midi, out, 0, 50000);
        return out;
    };

    const auto large = renderWith (512, 0, false);
    EXPECT_GT (peakOf (large, 0), 0.01f);

    for (const auto& other : { renderWith (64, 0, false), renderWith (4096, 512, false) }) // the last: longer blocks than announced
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 50000; ++i)
                ASSERT_EQ (other.getSample (ch, i), large.getSample (ch, i)) << ch << " " << i;

    // The filters flush states below 1e-8 to zero at every block end, so with a filter
    // running the block size shows only far below audibility.
    const auto filteredSmall = renderWith (64, 0, true);
    const auto filteredLarge = renderWith (512, 0, true);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 50000; ++i)
            ASSERT_NEAR (filteredSmall.getSample (ch, i), filteredLarge.getSample (ch, i), 1e-6f) << ch << " " << i;
}

TEST (RenderPath, ProcessBlockBeforePrepareToPlayIsSilent)
{
    ProcessorFixture f;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 36, 127);
    f.processor->processBlock (buffer, midi);
    EXPECT_EQ (peakOf (buffer, 0), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (RenderPath, SteadyRenderingAllocatesNothing)
{
    if (! AllocationGuard::isAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";

    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 256);

    for (auto id : { "ef3", "ef4", "ef5", "ef6", "hpf", "lpf", "rev" })
        setParameter (p, id, 1.0f);
    setParameter (p, "notch", 4000.0f);
    setParameter (p, "reverb", 0.2f);
    setParameter (p, "pitch5", 2.0f);

    const auto ownSample = f.settings.folder.getChildFile ("own.wav");
    {
        juce::AudioBuffer<float> tone (1, 22050);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (i * 0.03));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (ownSample.createOutputStream().release(), 48000.0, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    juce::Random random (7);
    const auto& params = p.getParameters();

    for (int block = 0; block < 400; ++block)
    {
        if (block == 200)
        {
            EXPECT_EQ (p.engine.hitPitches[4].load(), 2); // the hits of track 5 took the new pitch
        }

        if (block % 50 == 10)
            p.previewTrack (block % 8); // a preview click, on the message thread

        if (block == 100)
        {
            ASSERT_TRUE (p.session.loadCustomSample (5, ownSample)); // an own sample, loaded while track 5 plays
        }

        midi.clear();
        for (int note : { 36, 38, 40, 41, 43, 45, 47, 48 })
            if ((block + note) % 3 == 0)
                addNoteOn (midi, (note * 7) % 256, note, 64 + block % 60);

        AllocationGuard guard;

        // Automation of every parameter, from the audio thread as hosts do it.
        if (block > 200)
            for (auto* param : params)
                param->setValueNotifyingHost (random.nextFloat());

        p.processBlock (buffer, midi);

        ASSERT_EQ (guard.getAllocations(), 0u) << "block " << block;
        ASSERT_EQ (guard.getDeallocations(), 0u) << "block " << block;
    }

    EXPECT_TRUE (allFinite (buffer));
}

namespace
{
    // Appends an event that is not earlier than the buffer's last one, in the buffer's
    // own layout (position, size, bytes), without MidiBuffer's search from the start.
    void appendInOrder (juce::MidiBuffer& midi, const juce::uint8* bytes, juce::uint16 size, juce::int32 position)
    {
        midi.data.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
        midi.data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
        midi.data.addArray (bytes, size);
    }

    // A burst of random MIDI in one block: every kind of channel message, clocks and
    // sysex, in time order.
    juce::MidiBuffer burstOfMidi (juce::Random& random, int count, int blockSize)
    {
        std::vector<int> positions ((size_t) count);
        for (auto& position : positions)
            position = random.nextInt (blockSize);
        std::sort (positions.begin(), positions.end());

        juce::MidiBuffer midi;
        for (const auto position : positions)
        {
            const auto kind = random.nextInt (10);
            const juce::uint8 sysex[] { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0x00, 0x11, 0x22, 0x33, 0xf7 };
            const juce::uint8 clock[] { 0xf8 };
            const juce::uint8 message[] { (juce::uint8) (0x80 + 16 * random.nextInt (7) + random.nextInt (16)), (juce::uint8) random.nextInt (128),
                                          (juce::uint8) random.nextInt (128) };

            if (kind == 0)
                appendInOrder (midi, sysex, sizeof (sysex), position);
            else if (kind == 1)
                appendInOrder (midi, clock, sizeof (clock), position);
            else
                appendInOrder (midi, message, sizeof (message), position);
        }

        return midi;
    }
} // namespace

TEST (RenderPath, ABlockCrowdedWithEventsAllocatesNothing)
{
    if (! AllocationGuard::isAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";

    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (48000.0, 256);

    juce::Random random (11);
    std::vector<juce::MidiBuffer> bursts;
    for (const auto count : { 20000, 3000, 500, 9000, 1 })
        bursts.push_back (burstOfMidi (random, count, 256));

    // The host's buffer, grown once beforehand, as a host does it off the audio thread.
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 20);
    juce::AudioBuffer<float> buffer (2, 256);

    std::vector<juce::RangedAudioParameter*> pitches;
    for (int t = 1; t <= 8; ++t)
        pitches.push_back (p.valueTreeState.getParameter ("pitch" + juce::String (t)));

    for (int block = 0; block < 40; ++block)
    {
        // Preview clicks queued on the message thread meanwhile, far more than a hand can.
        for (int i = 0; i < 200; ++i)
            p.previewTrack (random.nextInt (8));

        midi.clear();
        midi.data.addArray (bursts[(size_t) block % bursts.size()].data);

        AllocationGuard guard;

        // A host that freewheels says so before every block (JUCE's LV2 wrapper does), and
        // pitches move: neither may make the audio thread build a sound.
        p.setNonRealtime (block % 3 == 1);
        pitches[(size_t) block % 8]->setValueNotifyingHost (random.nextFloat());

        p.processBlock (buffer, midi);
        ASSERT_EQ (guard.getAllocations(), 0u) << "block " << block;
        ASSERT_EQ (guard.getDeallocations(), 0u) << "block " << block;
    }

    EXPECT_TRUE (allFinite (buffer));
}

TEST (RenderPath, ExtremeAutomationNeverProducesNanOrInf)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (96000.0, 128);
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, 128);
    const auto& params = p.getParameters();

    for (int block = 0; block < 3000; ++block)
    {
        for (auto* param : params)
            if (random.nextInt (4) == 0)
                param->setValueNotifyingHost (random.nextBool() ? 1.0f : (random.nextBool() ? 0.0f : random.nextFloat()));

        juce::MidiBuffer midi;
        addNoteOn (midi, random.nextInt (128), 36 + random.nextInt (13), 1 + random.nextInt (127));
        p.processBlock (buffer, midi);
        ASSERT_TRUE (allFinite (buffer)) << "block " << block;
    }
}

TEST (RenderPath, AllocationGuardSeesHeapUse)
{
    if (! AllocationGuard::isAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";

    // Without this the zero counts above would prove nothing.
    {
        AllocationGuard guard;
        auto text = std::make_unique<std::string> (100, 'x');
        text.reset();
        EXPECT_GE (guard.getAllocations(), 1u);
        EXPECT_GE (guard.getDeallocations(), 1u);
    }

    if (! AllocationGuard::countsMalloc())
        return;

    // JUCE's containers allocate through malloc and realloc, not operator new. Called
    // through volatile pointers, so that the compiler cannot drop the pairs.
    static void* (*volatile allocateBlock) (std::size_t) = std::malloc;
    static void* (*volatile resizeBlock) (void*, std::size_t) = std::realloc;
    static void (*volatile freeBlock) (void*) = std::free;

    AllocationGuard guard;
    auto* block = allocateBlock (32);
    block = resizeBlock (block, 32768);
    freeBlock (block);
    EXPECT_EQ (guard.getAllocations(), 2u);
    EXPECT_EQ (guard.getDeallocations(), 2u);

    juce::Array<int> grown;
    grown.add (1);
    EXPECT_GT (guard.getAllocations(), 2u);
}

// A track's sound replaced while its hit rings: the hit plays on to its end exactly as
// if nothing had happened, nothing is allocated or freed on the audio thread meanwhile,
// and the old sound is freed afterwards, off the audio thread.
TEST (RenderPath, ASoundSwappedWhilePlayingFinishesAndIsFreedOnlyOffTheAudioThread)
{
    constexpr int block = 256, blocks = 44100 * 4 / block;
    ProcessorFixture swapped, untouched;

    for (auto* f : { &swapped, &untouched })
    {
        f->processor->session.applyInstrumentChoice (1, menuIdOf ("Crash")); // 3.2 s long
        f->processor->prepareToPlay (44100.0, block);
    }

    auto& p = *swapped.processor;
    const auto kept = p.session.tracks.numKeptSounds();
    const auto render = [&] (ZembatrixProcessor& processor, bool swap) {
        juce::AudioBuffer<float> out (2, blocks * block), buffer (2, block);

        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                addNoteOn (midi, 10, processor.engine.activeNotes[0].load(), 127);

            if (swap && b == 4)
            {
                processor.session.applyInstrumentChoice (1, menuIdOf ("Clave")); // between two blocks, as the message thread may
                processor.session.tracks.releaseUnusedSounds();
                EXPECT_EQ (processor.session.tracks.numKeptSounds(), kept + 1) << "the ringing sound is kept";
            }

            AllocationGuard guard;
            processor.processBlock (buffer, midi);

            if (AllocationGuard::isAvailable())
            {
                EXPECT_EQ (guard.getAllocations() + guard.getDeallocations(), 0u) << "block " << b;
            }

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, b * block, buffer, ch, 0, block);
        }

        return out;
    };

    const auto heard = render (p, true), expected = render (*untouched.processor, false);
    EXPECT_GT (peakOf (expected, 0, 44100 * 3, 44100 * 3 + 2000), 0.0f); // still ringing after three seconds
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (heard.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) heard.getNumSamples()), 0);

    // The hit has ended: its sound goes.
    p.session.tracks.releaseUnusedSounds();
    EXPECT_EQ (p.session.tracks.numKeptSounds(), kept);
}

// While a block runs on the audio thread it may be taking the sound that a track had
// when it began: a sound replaced meanwhile is kept until that block has ended.
TEST (RenderPath, ASoundReplacedWhileABlockRunsIsKeptUntilTheBlockEnds)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 64);
    const auto kept = p.session.tracks.numKeptSounds();

    juce::AudioBuffer<float> out (2, 64);
    p.engine.startBlock (out); // as processBlock begins
    p.session.applyInstrumentChoice (1, menuIdOf ("Clave"));
    p.session.tracks.releaseUnusedSounds();
    EXPECT_EQ (p.session.tracks.numKeptSounds(), kept + 1);

    p.engine.finishBlock();
    p.session.tracks.releaseUnusedSounds();
    EXPECT_EQ (p.session.tracks.numKeptSounds(), kept);
    EXPECT_EQ (p.engine.lockWaits(), 0u);
}
