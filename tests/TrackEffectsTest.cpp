#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int length = 44100;

    juce::MidiBuffer noteOnTrack (int note)
    {
        juce::MidiBuffer midi;
        addNoteOn (midi, 0, note, 127);
        return midi;
    }

    // The gain of effect track k's chain for a sine of `frequency`, measured in steady state.
    double chainGainAt (ZembatrixProcessor& p, int k, double sampleRate, double frequency)
    {
        const int n = (int) sampleRate;
        juce::AudioBuffer<float> buffer (2, n);

        for (int i = 0; i < n; ++i)
        {
            const auto s = (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }

        for (int start = 0; start < n; start += 512)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (512, n - start));
            p.engine.runEffectChain (k, view, view.getNumSamples());
        }

        return buffer.getRMSLevel (0, n / 2, n / 2) / std::sqrt (0.5);
    }
} // namespace

TEST (TrackEffects, ChainWithEveryStageOffIsBitIdenticalToNoChain)
{
    ProcessorFixture plain, chained;
    setParameter (*chained.processor, "ef3", 1.0f);

    const auto a = renderOffline (*plain.processor, noteOnTrack (40), length);
    const auto b = renderOffline (*chained.processor, noteOnTrack (40), length);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));
}

TEST (TrackEffects, ChainRunsOnlyForItsOwnSwitchedOnTrack)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    setParameter (p, "lpf", 1.0f); // default "notch" is 10 Hz

    const auto unfiltered = peakOf (renderOffline (p, noteOnTrack (41), length), 0);
    setParameter (p, "ef4", 1.0f);
    const auto filtered = peakOf (renderOffline (p, noteOnTrack (41), length), 0);

    EXPECT_GT (unfiltered, 0.05f);
    EXPECT_LT (filtered, unfiltered * 0.02f);

    // Track 1 has no chain at all.
    const auto track1 = peakOf (renderOffline (p, noteOnTrack (36), length), 0);
    EXPECT_GT (track1, 0.05f);
}

TEST (TrackEffects, ReverbAtZeroPassesTheDryGainAndItsTailOutlastsTheHit)
{
    ProcessorFixture dry, verb;
    for (auto* p : { verb.processor.get() })
    {
        setParameter (*p, "ef5", 1.0f);
        setParameter (*p, "rev", 1.0f);
    }

    // Amount 0: no wet signal, the dry level 0.7 scaled by the reverb's factor 2.
    const auto a = renderOffline (*dry.processor, noteOnTrack (43), length);
    const auto b = renderOffline (*verb.processor, noteOnTrack (43), length);
    const int steady = 2000; // past the reverb's 10 ms gain ramp
    EXPECT_NEAR (peakOf (b, 0, steady, length) / peakOf (a, 0, steady, length), 1.4f, 0.01f);

    // With some reverb, sound goes on well after the 0.2 s hit has ended.
    ProcessorFixture tail;
    setParameter (*tail.processor, "ef5", 1.0f);
    setParameter (*tail.processor, "rev", 1.0f);
    setParameter (*tail.processor, "reverb", 0.3f);
    const auto c = renderOffline (*tail.processor, noteOnTrack (43), 2 * length);
    EXPECT_EQ (peakOf (a, 0, length / 2, length), 0.0f);
    EXPECT_GT (peakOf (c, 0, length, 2 * length), 1e-4f);
}

TEST (TrackEffects, FiltersFollowTheDeviceRate)
{
    // At 48 kHz a 1000 Hz high-pass acts at 1000 Hz: track 5's Butterworth section is
    // 3 dB down there, and the Q = 1 section of track 3 passes its cutoff at unity gain.
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (48000.0, 512);
    setParameter (p, "hpf", 1.0f);
    setParameter (p, "high", 1000.0f);

    EXPECT_NEAR (juce::Decibels::gainToDecibels (chainGainAt (p, 2, 48000.0, 1000.0)), -3.01, 0.15);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (chainGainAt (p, 0, 48000.0, 1000.0)), 0.0, 0.15);

    // The -3 dB point of track 5 lies within 3 % of 1000 Hz.
    EXPECT_GT (chainGainAt (p, 2, 48000.0, 1030.0), std::sqrt (0.5));
    EXPECT_LT (chainGainAt (p, 2, 48000.0, 970.0), std::sqrt (0.5));

    // The top setting stays below Nyquist at a low device rate.
    p.prepareToPlay (22050.0, 512);
    setParameter (p, "high", 22000.0f);
    const auto g = chainGainAt (p, 2, 22050.0, 5000.0);
    EXPECT_TRUE (std::isfinite (g));
    EXPECT_LT (g, 0.01);
}

TEST (TrackEffects, SameSettingGivesTrackFiveADifferentResponse)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 512);
    setParameter (p, "lpf", 1.0f);
    setParameter (p, "notch", 2000.0f);

    const auto track3 = chainGainAt (p, 0, 44100.0, 2000.0);
    const auto track5 = chainGainAt (p, 2, 44100.0, 2000.0);
    EXPECT_NEAR (track3, 1.0, 0.02);             // Q = 1: unity at the cutoff
    EXPECT_NEAR (track5, std::sqrt (0.5), 0.02); // Butterworth: -3 dB
}

TEST (TrackEffects, ChainsThatRestSoundLikeChainsThatNeverStop)
{
    // All four effect tracks through both filters (and the reverb): hits, fourteen
    // seconds of silence (the chains rest once their tails are below -120 dBFS), hits.
    constexpr double rate = 44100.0;
    constexpr int total = (int) (20 * rate), secondHits = 1292 * 512; // 15 s, on a block boundary

    juce::MidiBuffer midi;
    for (const auto at : { 0, 777, secondHits, secondHits + 777 })
        for (const auto note : { 40, 41, 43, 45 })
            addNoteOn (midi, at, note, 127);

    const auto renderWith = [&] (bool mayRest, bool reverb) {
        ProcessorFixture f;
        auto& p = *f.processor;
        p.engine.effectsMayRest = mayRest;
        for (auto id : { "ef3", "ef4", "ef5", "ef6", "hpf", "lpf" })
            setParameter (p, id, 1.0f);
        setParameter (p, "rev", reverb ? 1.0f : 0.0f);
        setParameter (p, "high", 200.0f);
        setParameter (p, "notch", 5000.0f);
        setParameter (p, "reverb", 0.3f);
        return renderOffline (p, midi, total, rate, 512);
    };

    // juce::Reverb never quite falls silent: the rounding that keeps its combs from
    // denormals leaves a steady murmur of about 2e-6 (-114 dBFS) per reverb once the
    // tail has died. A resting chain drops that murmur too, so with the reverb on the
    // two may differ by the murmur of four reverbs.
    for (const bool reverb : { false, true })
    {
        SCOPED_TRACE (reverb ? "filters and reverb" : "filters");
        const auto resting = renderWith (true, reverb);
        const auto running = renderWith (false, reverb);
        const auto tolerance = reverb ? 1.0e-5f : 1.0e-6f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_NEAR (resting.getSample (ch, i), running.getSample (ch, i), tolerance) << ch << " " << i;

        // They did rest: exact silence before the second hits, where the running chains
        // still carry something far below hearing.
        const auto quietFrom = (int) (13 * rate);
        EXPECT_EQ (peakOf (resting, 0, quietFrom, secondHits), 0.0f);

        if (reverb)
        {
            EXPECT_GT (peakOf (running, 0, quietFrom, secondHits), 0.0f);
        }

        // And they woke for the second hits with nothing left over: the filters play them
        // exactly as they played the first ones. (The reverb glides its gains in over
        // its first 10 ms ever, so its first hits differ from later ones anyway.)
        if (! reverb)
        {
            for (int i = 0; i < 44100; ++i)
                ASSERT_EQ (resting.getSample (0, secondHits + i), resting.getSample (0, i)) << i;
        }
    }
}
