/*
 * Renders the drum machine offline, with expressive hits on and off, and checks the samples that
 * come out, the layers and takes loaded into the engine, and the switch's path through saved
 * states and user kits. Whole-catalogue renders are reduced to one hash for exact comparison.
 * Single hits go through SoloTrack, which cuts the output into one window a hit, so that level,
 * spectrum or raw bits can be compared hit by hit. Each SoloTrack owns its processor and renderer,
 * and take rotation and render position carry on from one play call to the next.
 */
#include "catalogue/InstrumentCatalogue.h"
#include "support/AllocationGuard.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <set>

namespace
{
    constexpr double rate = 44100.0;
    // Half a second for each instrument. The last roll hit starts at 4 * 3000 + 8 * 1100 = 20800,
    // inside the window with 1250 samples to spare; a longer pattern would spill into the next
    // instrument's slot.
    constexpr int sweepSamplesPerInstrument = 22050;

    // Every catalogue instrument in turn, each on a track of its own (by its place in
    // the catalogue), at pitches from -3 to +3, panned, with the effect chain of track
    // 3 running: four hits at velocities 30, 64, 100 and 127, then a short roll.
    juce::AudioBuffer<float> catalogueSweep (ZembatrixProcessor& p)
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
            // Tracks repeat after eight entries: entry 8 is back on track 1 and replaces the
            // instrument that entry 0 put there.
            const auto track = (int) (i % 8) + 1;
            p.session.applyInstrumentChoice (track, entries[i].menuId);
            setParameter (p, "pitch" + juce::String (track), (float) ((int) (i % 7) - 3));
            // Pan steps through 0.1, 0.3, 0.5, 0.7 and 0.9. Cycles of 8, 7 and 5 share no factor,
            // so a track meets varying pitches and pans as the catalogue goes on.
            setParameter (p, "pan" + juce::String (track), 0.5f + (float) ((int) (i % 5) - 2) * 0.2f);

            const auto note = p.engine.activeNotes[(size_t) track - 1].load();
            // Event times count from the start of the whole sweep, not of this instrument, and the
            // same offset is where the rendered part lands in the output buffer.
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
        // Hashes all of channel 0, then all of channel 1. Bytes are taken by shifting, lowest
        // first, so the result does not depend on the host's byte order. Being bit-based, it tells
        // 0.0 from -0.0, and the multiplication is meant to wrap at 64 bits.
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

    // Instruments whose soft hits are thinner (snares), and those with one layer.
    const std::set<juce::String> thinnerWhenSoft { "Snare", "Caixa", "Cmar", "Cloop", "SDSam" };
    // Used twice: these must load exactly one layer, and the tone test skips them because they
    // have no softer layer to compare.
    const std::set<juce::String> oneLayer { "Shaker", "Choc", "Apito1", "Apito2" };

    // Track 1 alone, at full volume, centre and pitch 0, playing one instrument. Hits
    // are spaced past the end of its longest take, so that each is heard on its own.
    struct SoloTrack
    {
        SoloTrack (const zembatrix::CatalogueEntry& entry, bool expressive)
        {
            auto& p = *fixture.processor;
            p.session.setExpressiveHits (expressive);
            p.session.applyInstrumentChoice (1, entry.menuId);
            setParameter (p, "vol1", 1.0f);
            note = p.engine.activeNotes[0].load();

            // Read only after the instrument has been chosen, so the window fits the sound that
            // will play. Lengths are converted from the take's own rate: 48000 samples at 48 kHz
            // become 44100 here, plus 256 spare. The maximum covers all layers and takes, since
            // any of them may be hit.
            const auto& sound = *p.engine.sounds[0];
            for (int l = 0; l < sound.numLayers(); ++l)
                for (int k = 0; k < sound.numTakes (l); ++k)
                {
                    const auto& audio = *sound.take (l, k).audio;
                    window = juce::jmax (window, (int) std::ceil (audio.length * rate / audio.sampleRate) + 256);
                }
        }

        // One window a hit, in the order given.
        std::vector<juce::AudioBuffer<float>> play (const std::vector<int>& velocities)
        {
            juce::MidiBuffer midi;
            // Starting at the renderer's present position lets play be called repeatedly on one
            // track, as the loudness test does for its four velocities.
            const auto start = (int) renderer.getPosition();
            for (size_t i = 0; i < velocities.size(); ++i)
                addNoteOn (midi, start + (int) i * window, note, velocities[i]);

            // All events are queued first and the windows rendered back to back, so hit i begins
            // at sample 0 of buffer i. Comparing hits bit for bit relies on that alignment.
            renderer.setEvents (midi);
            std::vector<juce::AudioBuffer<float>> hits;
            for (size_t i = 0; i < velocities.size(); ++i)
                renderer.render (hits.emplace_back (2, window), 0, window);

            return hits;
        }

        ProcessorFixture fixture;
        // Declared after fixture because it is built from fixture's processor; members are
        // initialised in declaration order.
        OfflineRenderer renderer { *fixture.processor, rate, 512 };
        int note = 0, window = 0;
    };

    double rmsDb (const juce::AudioBuffer<float>& hit)
    {
        double sum = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < hit.getNumSamples(); ++i)
                sum += (double) hit.getSample (ch, i) * hit.getSample (ch, i);

        // The tiny addend makes silence read -300 dB instead of minus infinity.
        return 10.0 * std::log10 (sum / (2.0 * hit.getNumSamples()) + 1e-30);
    }

    // Power spectrum of the two channels' mean, zero-padded to a power of two.
    struct Spectrum
    {
        explicit Spectrum (const juce::AudioBuffer<float>& hit)
        {
            // The FFT below needs a power of two: 22050 samples, for instance, are padded to
            // 32768.
            size_t n = 1;
            while (n < (size_t) hit.getNumSamples())
                n *= 2;

            std::vector<std::complex<double>> x (n);
            for (int i = 0; i < hit.getNumSamples(); ++i)
                x[(size_t) i] = 0.5 * ((double) hit.getSample (0, i) + hit.getSample (1, i));

            // Iterative radix-2 FFT.
            for (size_t i = 1, j = 0; i < n; ++i)
            {
                // Adds one to j with its bits reversed, so j is always the mirror of i. For n = 8,
                // i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only when i < j keeps a pair
                // from being swapped back.
                auto bit = n >> 1;
                for (; (j & bit) != 0; bit >>= 1)
                    j ^= bit;
                j ^= bit;
                if (i < j)
                    std::swap (x[i], x[j]);
            }

            for (size_t len = 2; len <= n; len <<= 1)
            {
                const auto step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi / (double) len);
                for (size_t i = 0; i < n; i += len)
                {
                    std::complex<double> w (1.0);
                    for (size_t k = 0; k < len / 2; ++k, w *= step)
                    {
                        // Both values are taken before either slot is overwritten, since the
                        // transform works in place.
                        const auto u = x[i + k], v = x[i + k + len / 2] * w;
                        x[i + k] = u + v;
                        x[i + k + len / 2] = u - v;
                    }
                }
            }

            // The input is real, so the upper half of the bins mirrors the lower and is dropped.
            // Power is left unscaled; that is enough because only ratios of bands are used.
            binHz = rate / (double) n;
            power.resize (n / 2);
            for (size_t i = 0; i < power.size(); ++i)
                power[i] = std::norm (x[i]);
        }

        double band (double lo, double hi) const
        {
            // Starting just above zero keeps the ratios and their logarithms finite for an empty
            // band. The range includes lo and excludes hi, so adjoining bands never count a bin
            // twice.
            double sum = 1e-30;
            for (size_t i = 0; i < power.size(); ++i)
                if ((double) i * binHz >= lo && (double) i * binHz < hi)
                    sum += power[i];
            return sum;
        }

        // 2-8 kHz against 100-500 Hz: lower for a darker hit.
        double presenceDb() const { return 10.0 * std::log10 (band (2000.0, 8000.0) / band (100.0, 500.0)); }

        // 63-500 Hz against everything: lower for a thinner hit.
        double bodyDb() const { return 10.0 * std::log10 (band (63.0, 500.0) / band (20.0, rate / 2.0)); }

        double binHz = 1.0;
        std::vector<double> power;
    };

    // Compares bit patterns over a's length, so b must be at least as long. Hits from one
    // SoloTrack all share its window length.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }
} // namespace

TEST (ExpressiveHits, OffPlaysEveryInstrumentBitForBitAsBefore)
{
    // The fingerprint of this sweep as the one-recording engine rendered it.
    ProcessorFixture f;
    // The switch is left at its default, which is off.
    const auto out = catalogueSweep (*f.processor);
    EXPECT_GT (peakOf (out, 0), 0.05f);
    // Any change to what catalogueSweep plays, such as catalogue order, spacing, parameters or
    // block size, changes this value too.
    EXPECT_EQ (juce::String::toHexString ((juce::int64) fingerprint (out)), juce::String ("59e266054c262503"));
}

TEST (ExpressiveHits, EveryLayerAndTakeIsAsLoudAsTheRecordingAtThatVelocity)
{
    for (const auto& entry : zembatrix::catalogue())
    {
        SoloTrack plain (entry, false);
        SoloTrack expressive (entry, true);

        const auto* set = zembatrix::findExpressiveSet (entry.recording.data);
        // ASSERT ends the whole test, leaving later instruments unchecked, but it must come before
        // set is dereferenced. The EXPECT checks carry on with the next instrument.
        ASSERT_NE (set, nullptr) << entry.identifier;
        const auto& sound = *expressive.fixture.processor->engine.sounds[0];
        ASSERT_EQ (sound.numLayers(), set->numLayers) << entry.identifier;
        EXPECT_EQ (sound.numLayers(), oneLayer.count (entry.identifier) != 0       ? 1
                                      : juce::String (entry.identifier) == "Crash" ? 4
                                                                                   : 3)
            << entry.identifier;

        // With three layers, (velocity - 1) * 3 / 127 in whole numbers sends 30 to layer 0, 64 to
        // layer 1, and both 100 and 127 to layer 2.
        for (const auto velocity : { 30, 64, 100, 127 })
        {
            const auto reference = rmsDb (plain.play ({ velocity })[0]);

            // Every take of the layer, in turn.
            const auto layer = juce::jmin (sound.numLayers() - 1, (velocity - 1) * sound.numLayers() / 127);
            // A layer with a single take could only repeat itself, which the test on repeated hits
            // forbids.
            ASSERT_GE (sound.numTakes (layer), 2) << entry.identifier;
            for (const auto& hit : expressive.play (std::vector<int> ((size_t) sound.numTakes (layer), velocity)))
                EXPECT_NEAR (rmsDb (hit), reference, 1.0) << entry.identifier << " at velocity " << velocity;
        }
    }
}

TEST (ExpressiveHits, SoftHitsAreDarkerOrForSnaresThinner)
{
    for (const auto& entry : zembatrix::catalogue())
    {
        if (oneLayer.count (entry.identifier) != 0)
            continue;

        // The first hit of each layer plays its first take.
        SoloTrack track (entry, true);
        // On three layers these velocities reach layers 0, 1 and 2; on Crash, with four, they
        // reach 0, 1 and 3. Both tone measures are ratios within one hit, so the difference in
        // loudness between velocities cancels out.
        const auto hits = track.play ({ 30, 64, 127 });
        const Spectrum soft (hits[0]), middle (hits[1]), loud (hits[2]);

        if (thinnerWhenSoft.count (entry.identifier) != 0)
        {
            EXPECT_LT (soft.bodyDb(), loud.bodyDb()) << entry.identifier;
            EXPECT_LT (middle.bodyDb(), loud.bodyDb()) << entry.identifier;
        }
        else
        {
            EXPECT_LT (soft.presenceDb(), loud.presenceDb()) << entry.identifier;
            EXPECT_LT (middle.presenceDb(), loud.presenceDb()) << entry.identifier;
        }
    }
}

TEST (ExpressiveHits, RepeatedHitsNeverPlayTheSameTakeTwiceInARow)
{
    for (const auto& entry : zembatrix::catalogue())
    {
        for (const auto velocity : { 30, 100 })
        {
            SoloTrack track (entry, true);
            // Sixteen hits give fifteen neighbouring pairs. Only neighbours are compared, so a
            // take may return later.
            const auto hits = track.play (std::vector<int> (16, velocity));

            for (size_t i = 1; i < hits.size(); ++i)
                EXPECT_FALSE (identical (hits[i - 1], hits[i])) << entry.identifier << " at velocity " << velocity << ", hit " << i;
        }
    }

    // Off, every hit is the one recording: the comparison does see identical hits.
    SoloTrack plain (zembatrix::catalogue().front(), false);
    const auto hits = plain.play ({ 100, 100 });
    EXPECT_TRUE (identical (hits[0], hits[1]));
}

TEST (ExpressiveHits, TheSameInputAndStatePlayTheSameTakes)
{
    ProcessorFixture first, second;
    first.processor->session.setExpressiveHits (true);
    // The state is saved before any sweep, so it carries the switch but none of the sweep's
    // settings. The second processor gets the switch through this state alone.
    juce::MemoryBlock state;
    first.processor->getStateInformation (state);
    second.processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (second.processor->session.expressiveHits());

    const auto a = catalogueSweep (*first.processor);
    const auto b = catalogueSweep (*second.processor);
    EXPECT_EQ (fingerprint (a), fingerprint (b));

    ProcessorFixture plain;
    // Without this, the equality above would also hold if the switch had no effect on the sound.
    EXPECT_NE (fingerprint (a), fingerprint (catalogueSweep (*plain.processor)));
}

TEST (ExpressiveHits, PlayingAllocatesNothing)
{
    if (! AllocationGuard::isAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";

    SoloTrack track (zembatrix::catalogue().front(), true);
    auto& p = *track.fixture.processor;
    juce::AudioBuffer<float> block (2, 512);
    std::vector<juce::MidiBuffer> blocks (64);
    // All MIDI is built before the guard exists, so that filling the buffers is not counted. The
    // 512 hits walk through velocities 1 to 127 four times and start a fifth round, reaching every
    // layer; offsets 0 to 448 stay inside a 512-sample block.
    for (size_t b = 0; b < blocks.size(); ++b)
        for (int i = 0; i < 8; ++i)
            addNoteOn (blocks[b], i * 64, track.note, 1 + ((int) b * 8 + i) % 127);

    AllocationGuard guard;
    // The processor is called directly, which keeps the renderer's own work out of the count.
    for (auto& midi : blocks)
        p.processBlock (block, midi);
    EXPECT_EQ (guard.getAllocations(), 0u);
}

TEST (ExpressiveHits, TheSwitchTravelsInStatesAndKitsOnlyWhenOn)
{
    TempSettingsFolder settings;
    juce::MemoryBlock plainState, onState;
    juce::String plainDocument;
    {
        ZembatrixProcessor p (settings.folder);
        p.getStateInformation (plainState);
        // The binary state is an 8-byte header, the XML text and a closing zero byte, hence the
        // offset of 8 and the length less 9.
        plainDocument = juce::String::fromUTF8 ((const char*) plainState.getData() + 8, (int) plainState.getSize() - 9);

        p.session.setExpressiveHits (true);
        p.getStateInformation (onState);
        p.session.setKitNameDraft ("Alive");
        ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);

        p.session.setExpressiveHits (false);
        p.session.setKitNameDraft ("Still");
        ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
    }

    EXPECT_FALSE (plainDocument.contains ("expressive"));
    const auto onDocument = juce::String::fromUTF8 ((const char*) onState.getData() + 8, (int) onState.getSize() - 9);
    EXPECT_TRUE (onDocument.contains (" expressive=\"1\""));

    ZembatrixProcessor p (settings.folder);
    // The kit stored with the switch on does not turn it on in a new processor; only loading a
    // state or a kit does.
    EXPECT_FALSE (p.session.expressiveHits());
    p.setStateInformation (onState.getData(), (int) onState.getSize());
    EXPECT_TRUE (p.session.expressiveHits());
    // Three layers against one shows that the switch reaches the sounds already loaded, without
    // choosing an instrument again.
    EXPECT_EQ (p.engine.sounds[0]->numLayers(), 3);

    // Switched off again, the document is what it was before the switch existed.
    p.session.setExpressiveHits (false);
    EXPECT_EQ (p.engine.sounds[0]->numLayers(), 1);
    juce::MemoryBlock offAgain;
    p.getStateInformation (offAgain);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) offAgain.getData() + 8, (int) offAgain.getSize() - 9), plainDocument);

    // A document without the attribute (every older one) plays plain; values no version
    // writes read as off.
    p.session.setExpressiveHits (true);
    // The switch was turned on just before, so finding it off must come from the document. The
    // loop below does the same for each odd value.
    p.setStateInformation (plainState.getData(), (int) plainState.getSize());
    EXPECT_FALSE (p.session.expressiveHits());

    for (const auto* odd : { "2", "yes", "1x", "-1", "" })
    {
        // Starts from a valid state and alters one attribute, so nothing else can be the reason
        // for the result. A loose integer parse would read "1x" as 1, which must not count as on.
        auto xml = juce::AudioProcessor::getXmlFromBinary (onState.getData(), (int) onState.getSize());
        xml->setAttribute ("expressive", odd);
        juce::MemoryBlock document;
        juce::AudioProcessor::copyXmlToBinary (*xml, document);
        p.session.setExpressiveHits (true);
        p.setStateInformation (document.getData(), (int) document.getSize());
        EXPECT_FALSE (p.session.expressiveHits()) << odd;
    }

    // A kit keeps the switch as it was stored, under a key only kits with it on have.
    const auto file = settings.folder.getChildFile ("Zembatrix.settings").loadFileAsString();
    // Stored keys number the kits from 0 and menu choices number them from 1: "Alive" has the key
    // prefix 0 and is choice 1, "Still" has prefix 1 and is choice 2.
    EXPECT_TRUE (file.contains ("\"0expressive\""));
    EXPECT_FALSE (file.contains ("\"1expressive\""));

    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
    EXPECT_TRUE (p.session.expressiveHits());
    EXPECT_EQ (p.engine.sounds[0]->numLayers(), 3);

    // A factory kit keeps it; a kit stored with it off switches it off.
    p.session.applyFactoryKitChoice (2);
    EXPECT_TRUE (p.session.expressiveHits());
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (2), Session::KitResult::done);
    EXPECT_FALSE (p.session.expressiveHits());

    // Deleting the first kit moves the second into its slot, switch and all.
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyDeleteChoice (1), Session::KitResult::done);
    // "Still" was stored with the switch off, so no such key may remain. One left over in slot 0
    // would switch expressive hits on for the kit that moved there.
    EXPECT_FALSE (settings.folder.getChildFile ("Zembatrix.settings").loadFileAsString().contains ("expressive"));
}
