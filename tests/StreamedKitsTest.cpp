#include "kitimport/KitImporter.h"
#include "render/OfflineRenderer.h"
#include "state/SoundDecoding.h"
#include "support/AllocationGuard.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

// Kits larger than the memory budget: their takes keep a head in memory and stream the
// rest from disk, and play as they would from memory.
namespace
{
    namespace kim = zembatrix::kitimporter;
    constexpr double rate = 44100.0;

    struct KitFolder
    {
        KitFolder() { root.createDirectory(); }
        ~KitFolder() { root.deleteRecursively(); }
        juce::File root { juce::File::createTempFile ("zembatrix-streamed") };
    };

    // A decaying tone with a little noise, long enough to stream (1.5 s, where the head
    // is 0.37 s).
    void writeTake (const juce::File& file, double hz, int channels, double seconds, int bits)
    {
        const auto n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (channels, n);
        juce::Random random ((juce::int64) hz);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                audio.setSample (ch, i,
                                 (float) ((0.45 * std::sin (juce::MathConstants<double>::twoPi * hz * (1.0 + 0.01 * ch) * i / rate)
                                           + 0.05 * (random.nextDouble() - 0.5))
                                          * std::exp (-i / (0.6 * rate))));

        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned) channels, bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, n);
    }

    // The published layout: Programs/*.sfz and Samples/<mic>/. A kick of two layers of
    // two takes on two 16-bit microphones (mixed into one mono take each, held in 16 bits
    // when it fits), and a 24-bit stereo snare (held in 24).
    juce::File writeLongKit (const KitFolder& kit)
    {
        juce::String sfz ("<control>\nset_cc100=127 set_cc101=100\n");

        for (int layer = 0; layer < 2; ++layer)
        {
            sfz << "<group> key=36 lovel=" << (layer == 0 ? 1 : 65) << " hivel=" << (layer == 0 ? 64 : 127) << " seq_length=2\n";

            for (int take = 0; take < 2; ++take)
                for (const auto* mic : { "Close", "OH" })
                {
                    const auto name =
                        juce::String ("Samples/") + mic + "/kick_v" + juce::String (layer + 1) + "_rr" + juce::String (take + 1) + ".wav";
                    writeTake (kit.root.getChildFile (name), 70.0 + 30.0 * layer + 11.0 * take + (mic[0] == 'O' ? 200.0 : 0.0), 1, 1.5, 16);
                    sfz << "<region> seq_position=" << (take + 1) << " sample=../" << name << " amplitude_cc" << (mic[0] == 'C' ? 100 : 101)
                        << "=100\n";
                }
        }

        writeTake (kit.root.getChildFile ("Samples/Stereo/snare.wav"), 190.0, 2, 1.2, 24);
        sfz << "<group> key=38\n<region> sample=../Samples/Stereo/snare.wav\n";

        const auto file = kit.root.getChildFile ("Programs/Long Kit.sfz");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (sfz);
        return file;
    }

    int takesWhere (const kim::Imported& imported, bool (SampleAudio::*is)() const noexcept)
    {
        int n = 0;
        for (const auto& layers : imported.instruments)
            if (layers != nullptr)
                for (const auto& sample : layers->samples())
                    n += ((*sample->audio).*is)() ? 1 : 0;
        return n;
    }

    int streamedTakes (const kim::Imported& imported) { return takesWhere (imported, &SampleAudio::isStreamed); }

    // The kit's kick on track 1 and snare on track 2, as imported under `budget`.
    void load (ZembatrixProcessor& p, const kim::Imported& imported)
    {
        for (int t = 0; t < 2; ++t)
        {
            ASSERT_NE (imported.instruments[(size_t) t], nullptr) << t;
            p.session.tracks.setSampleLayers (t, imported.instruments[(size_t) t]);
        }
    }

    kim::Imported importUnder (const KitFolder& kit, const juce::File& sfz, juce::int64 budget);

    // The kit imported under a budget at which every take streams, its streamer, and a
    // processor that plays it live (prepared for blocks of 256 samples).
    struct StreamedKit
    {
        StreamedKit()
        {
            EXPECT_EQ (streamedTakes (imported), 5);
            load (p, imported);
        }

        KitFolder kit;
        kim::Imported imported { importUnder (kit, writeLongKit (kit), 400 * 1024) };
        std::shared_ptr<DiskStreamer> streamer { imported.instruments[0] != nullptr ? imported.instruments[0]->main()->audio->streamer : nullptr };
        juce::uint64 starvedBefore = streamer != nullptr ? streamer->starvedHits() : 0;
        ProcessorFixture f;
        ZembatrixProcessor& p = *f.processor;
    };

    kim::Imported importUnder (const KitFolder& kit, const juce::File& sfz, juce::int64 budget)
    {
        static int scratchNumber = 0;
        return kim::import (sfz, kit.root.getChildFile ("scratch" + juce::String (++scratchNumber)),
                            kim::TrackChoice { 0, 1, -1, -1, -1, -1, -1, -1 }, nullptr, {}, budget);
    }
} // namespace

// Offline, where a block may wait for the reader, a kit that streams plays bit for bit
// what it plays from memory (takes held in 16 or 24 bits): interpolated across chunks (a
// pitch), copied (none), in stereo, backwards, and from a start beyond the head. Its
// state holds the same takes.
TEST (StreamedKits, AKitOverTheBudgetPlaysBitForBitWhatItPlaysFromMemory)
{
    KitFolder kit;
    const auto sfz = writeLongKit (kit);

    const auto inMemory = importUnder (kit, sfz, (juce::int64) 64 << 20);
    const auto streamed = importUnder (kit, sfz, 400 * 1024);
    ASSERT_FALSE (streamed.tooLarge);
    EXPECT_EQ (streamedTakes (inMemory), 0);
    EXPECT_EQ (takesWhere (inMemory, &SampleAudio::isCompact), 5); // in 16 bits (the kick) and 24 (the snare)
    EXPECT_EQ (inMemory.instruments[0]->main()->audio->compactBytes, 2);
    EXPECT_EQ (inMemory.instruments[1]->main()->audio->compactBytes, 3);
    EXPECT_EQ (streamedTakes (streamed), 5); // every take: none fits beside room for the heads

    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };

    const Case cases[] {
        { "as recorded", {} },
        { "pitched", { { "pitch1", 5.0f }, { "pitch2", -3.0f }, { "fine2", 17.0f } } },
        { "backwards", { { "reverse1", 1.0f }, { "reverse2", 1.0f } } },
        { "from beyond the head", { { "start1", 55.0f }, { "start2", 40.0f }, { "pitch1", 2.0f } } },
        { "shortened and decaying", { { "length1", 70.0f }, { "decay2", 600.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MidiBuffer hits;
        for (const auto& [at, note, velocity] :
             { std::tuple { 0, 36, 127 }, { 9000, 38, 100 }, { 30000, 36, 40 }, { 52000, 36, 127 }, { 70000, 38, 90 } })
            addNoteOn (hits, at, note, velocity);

        std::vector<juce::AudioBuffer<float>> renders;

        for (const auto* imported : { &inMemory, &streamed })
        {
            ProcessorFixture f;
            load (*f.processor, *imported);
            for (const auto& [id, value] : c.settings)
                setParameter (*f.processor, id, value);
            f.processor->session.tracks.rebuildWhereReverseChanged();
            renders.push_back (renderOffline (*f.processor, hits, (int) (2.5 * rate), rate, 480));
        }

        ASSERT_GT (renders[0].getMagnitude (0, (int) (1.8 * rate), (int) (0.5 * rate)), 0.001f); // still sounding past the heads
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (
                std::memcmp (renders[0].getReadPointer (ch), renders[1].getReadPointer (ch), sizeof (float) * (size_t) renders[0].getNumSamples()), 0)
                << "channel " << ch;
    }

    // The portable state holds the takes themselves, as from memory.
    ProcessorFixture a, b;
    load (*a.processor, inMemory);
    load (*b.processor, streamed);
    juce::MemoryBlock fromMemory, fromStream;
    a.processor->getStateInformation (fromMemory);
    b.processor->getStateInformation (fromStream);
    EXPECT_EQ (fromMemory, fromStream);
}

// Live, a take whose chunks do not arrive (the reader held on purpose) fades out before
// its head runs out instead of breaking off, and is counted; the audio thread neither
// allocates nor waits for a lock meanwhile.
TEST (StreamedKits, AStarvedTakeFadesOutAndIsCounted)
{
    StreamedKit kit;
    const auto& streamed = kit.imported;
    const auto& streamer = kit.streamer;
    ASSERT_NE (streamer, nullptr);
    const auto starvedBefore = kit.starvedBefore;
    streamer->pauseReading (true);

    auto& p = kit.p;
    p.prepareToPlay (rate, 256);

    const int length = (int) (1.0 * rate);
    juce::AudioBuffer<float> out (2, length), block (2, 256);
    out.clear();

    for (int at = 0; at < length; at += 256)
    {
        juce::MidiBuffer midi;
        if (at == 0)
            addNoteOn (midi, 0, 36, 127);

        AllocationGuard guard;
        p.processBlock (block, midi);

        if (AllocationGuard::isAvailable())
        {
            ASSERT_EQ (guard.getAllocations() + guard.getDeallocations(), 0u) << "block at " << at;
        }

        out.copyFrom (0, at, block, 0, 0, juce::jmin (256, length - at));
    }

    streamer->pauseReading (false);
    EXPECT_EQ (streamer->starvedHits() - starvedBefore, 1u);
    EXPECT_EQ (p.engine.lockWaits(), 0u);

    // It played its head as it would from memory, then faded to silence over a few
    // milliseconds inside it, with no step larger than the tone's own.
    ProcessorFixture reference;
    load (*reference.processor, streamed);
    juce::MidiBuffer hit;
    addNoteOn (hit, 0, 36, 127);
    const auto whole = renderOffline (*reference.processor, hit, length, rate, 256);

    const auto head = DiskStreamer::headFrames;
    int silentFrom = 0;
    for (int i = 0; i < length; ++i)
        if (out.getSample (0, i) != 0.0f)
            silentFrom = i + 1;

    EXPECT_GT (silentFrom, head - 400);
    EXPECT_LE (silentFrom, head);
    EXPECT_GT (whole.getMagnitude (0, head, 4000), 0.05f); // what was lost was loud

    const auto fadeStart = silentFrom - (int) (0.003 * rate) - 2;
    for (int i = 0; i < fadeStart; ++i)
        ASSERT_EQ (out.getSample (0, i), whole.getSample (0, i)) << i;

    // Breaking off would be a step of the signal's whole level; the fade's steps are a
    // small part of it.
    float largestStep = 0.0f;
    for (int i = fadeStart; i < silentFrom + 10; ++i)
        largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    EXPECT_LT (largestStep, 0.25f * whole.getMagnitude (0, fadeStart - 500, 1000));
}

// Live, a hit that starts beyond its take's head (a track start of 55 %) has nothing in
// memory to begin with: it begins as soon as its first chunk arrives, a few milliseconds
// late, rather than not at all. The blocks are paced so that the reader has time to read.
TEST (StreamedKits, AHitThatStartsBeyondItsHeadBeginsLateRatherThanNotAtAll)
{
    StreamedKit kit;
    const auto& streamer = kit.streamer;
    ASSERT_NE (streamer, nullptr);
    const auto starvedBefore = kit.starvedBefore;

    auto& p = kit.p;
    setParameter (p, "start1", 55.0f);
    p.prepareToPlay (rate, 256);

    juce::AudioBuffer<float> block (2, 256);
    int firstSound = -1;

    for (int b = 0; b < 40 && firstSound < 0; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            addNoteOn (midi, 0, 36, 127);

        p.processBlock (block, midi);

        for (int i = 0; i < 256 && firstSound < 0; ++i)
            if (block.getSample (0, i) != 0.0f)
                firstSound = b * 256 + i;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    EXPECT_GE (firstSound, 0);
    EXPECT_LE (firstSound, (int) (OneShotVoice::maxLateSeconds * rate) + 256);
    EXPECT_EQ (streamer->starvedHits(), starvedBefore);
}
