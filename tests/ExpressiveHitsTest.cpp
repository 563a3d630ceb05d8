#include "catalogue/InstrumentCatalogue.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int sweepSamplesPerInstrument = 22050;

    // Every catalogue instrument in turn, each on a track of its own (by its place in
    // the catalogue), at pitches from -3 to +3, panned, with the effect chain of track
    // 3 running: four hits at velocities 30, 64, 100 and 127, then a short roll.
    juce::AudioBuffer<float> catalogueSweep (MultiOutSynth& p)
    {
        setParameter (p, "ef3", 1.0f);
        setParameter (p, "rev", 1.0f);
        setParameter (p, "reverb", 0.25f);
        setParameter (p, "hpf", 1.0f);
        setParameter (p, "high", 300.0f);

        const auto& entries = zembatrix::catalogue();
        OfflineRenderer renderer (p, rate, 512);
        juce::AudioBuffer<float> out (2, sweepSamplesPerInstrument * (int) entries.size());

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto track = (int) (i % 8) + 1;
            p.applyInstrumentChoice (track, entries[i].menuId);
            setParameter (p, "pitch" + juce::String (track), (float) ((int) (i % 7) - 3));
            setParameter (p, "pan" + juce::String (track), 0.5f + (float) ((int) (i % 5) - 2) * 0.2f);

            const auto note = p.activeNotes[(size_t) track - 1].load();
            const auto start = (int) i * sweepSamplesPerInstrument;
            juce::MidiBuffer midi;
            int at = 0;
            for (const auto velocity : { 30, 64, 100, 127 })
                addNoteOn (midi, start + (at += 3000), note, velocity);
            for (int h = 0; h < 8; ++h)
                addNoteOn (midi, start + (at += 1100), note, 90);

            renderer.render (midi, out, start, sweepSamplesPerInstrument);
        }

        return out;
    }

    // FNV-1a over the samples' bit patterns.
    juce::uint64 fingerprint (const juce::AudioBuffer<float>& buffer)
    {
        juce::uint64 hash = 14695981039346656037ull;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto sample = buffer.getSample (ch, i);
                juce::uint32 bits = 0;
                std::memcpy (&bits, &sample, sizeof (bits));

                for (int b = 0; b < 4; ++b)
                    hash = (hash ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ull;
            }
        }

        return hash;
    }
} // namespace

TEST (ExpressiveHits, OffPlaysEveryInstrumentBitForBitAsBefore)
{
    // The fingerprint of this sweep as the one-recording engine rendered it.
    ProcessorFixture f;
    const auto out = catalogueSweep (*f.processor);
    EXPECT_GT (peakOf (out, 0), 0.05f);
    EXPECT_EQ (juce::String::toHexString ((juce::int64) fingerprint (out)), juce::String ("59e266054c262503"));
}
