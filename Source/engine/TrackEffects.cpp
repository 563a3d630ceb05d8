#include "engine/TrackEngine.h"

#include <cmath>
#include <limits>

namespace
{
    // Quality factors of the effect tracks 3 to 6: track 5's filters are Butterworth
    // sections, the others have a slight resonant peak at the cutoff.
    constexpr double butterworthQ = 0.7071067811865475;
    constexpr auto filterQ = zembatrix::exactly<zembatrix::numEffectTracks> ({ 1.0, 1.0, butterworthQ, 1.0 });

    // The filters of effect track k: the first half serve the left channel, the second
    // half the right one.
    constexpr int numFiltersPerSide = TrackEngine::filtersPerEffectTrack / 2 * zembatrix::numEffectTracks;
    constexpr int highPassIndex (int k) noexcept { return 2 * k; }
    constexpr int lowPassIndex (int k) noexcept { return 2 * k + 1; }

    // When a chain may rest: once whatever it holds has fallen below -120 dBFS. What a
    // stage holds is bounded by the loudest input it had, raised by at most 60 dB (a
    // generous bound for these filters and the reverb's combs and all-passes), and it
    // decays at least as fast as the stage's slowest mode.
    constexpr double restThreshold = 1.0e-6;
    constexpr double storedGainBound = 1000.0;

    // Samples for something of `peak` to fall below the threshold when it shrinks by the
    // factor `decay` every `period` samples.
    double samplesToDie (double peak, double decay, double period) noexcept
    {
        if (peak * storedGainBound <= restThreshold)
            return 0.0;

        if (! (decay > 0.0 && decay < 1.0))
            return std::numeric_limits<double>::max(); // never decays: never rests

        return period * std::log (restThreshold / (peak * storedGainBound)) / std::log (decay);
    }

    // The radius of a biquad's poles: how much its ringing shrinks per sample.
    double poleRadius (const juce::IIRCoefficients& c) noexcept
    {
        const auto a1 = (double) c.coefficients[3], a2 = (double) c.coefficients[4];
        const auto discriminant = a1 * a1 - 4.0 * a2;

        if (discriminant < 0.0)
            return std::sqrt (a2); // a complex pair

        const auto root = std::sqrt (discriminant);
        return juce::jmax (std::abs (-a1 + root), std::abs (-a1 - root)) / 2.0;
    }

    // juce::Reverb's comb feedback and its longest comb (with the stereo spread), at
    // 44.1 kHz: the slowest way its sound dies.
    constexpr double reverbRoomScale = 0.28, reverbRoomOffset = 0.7;
    constexpr double longestCombAt44k = 1617.0 + 23.0;
} // namespace

void TrackEngine::runEffectChain (int k, juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (k < 0 || k >= zembatrix::numEffectTracks || buffer.getNumChannels() < 2)
        return;

    const auto& params = parameters;
    const auto rate = currentSampleRate;

    const auto runFilterPair = [&] (int leftIndex, const juce::IIRCoefficients& coefficients) {
        auto& left = fxFilters[(size_t) leftIndex];
        auto& right = fxFilters[(size_t) (leftIndex + numFiltersPerSide)];
        left.setCoefficients (coefficients);
        right.setCoefficients (coefficients);
        left.processSamples (buffer.getWritePointer (0), n);
        right.processSamples (buffer.getWritePointer (1), n);
    };

    if (params.highPassOn.load (std::memory_order_relaxed))
        runFilterPair (highPassIndex (k),
                       juce::IIRCoefficients::makeHighPass (rate, filterFrequency (params.highPassFrequency), filterQ[(size_t) k]));

    if (params.lowPassOn.load (std::memory_order_relaxed))
        runFilterPair (lowPassIndex (k), juce::IIRCoefficients::makeLowPass (rate, filterFrequency (params.lowPassFrequency), filterQ[(size_t) k]));

    if (params.reverbOn.load (std::memory_order_relaxed))
    {
        reverbParameters.wetLevel = params.reverbAmount.load (std::memory_order_relaxed);
        auto& reverb = fxReverbs[(size_t) k];
        reverb.setParameters (reverbParameters);
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
    }
}

double TrackEngine::reverbDecaySeconds() const noexcept
{
    const auto feedback = reverbParameters.roomSize * reverbRoomScale + reverbRoomOffset;
    return longestCombAt44k / 44100.0 * std::log (1.0e-3) / std::log (feedback);
}

double TrackEngine::filterFrequency (const std::atomic<float>& setting) const noexcept
{
    // Filter frequencies are used at the device rate, and kept below Nyquist whatever
    // the rate (at 44.1 kHz the largest setting, 22 kHz, passes unchanged).
    return juce::jlimit (1.0, 0.499 * currentSampleRate, (double) setting.load (std::memory_order_relaxed));
}

void TrackEngine::runOrRestEffectChain (int k, int numSamples) noexcept
{
    auto& rest = effectRest[(size_t) k];
    const auto& params = parameters;
    const bool stagesOn[numEffectStages] { params.highPassOn.load (std::memory_order_relaxed), params.lowPassOn.load (std::memory_order_relaxed),
                                           params.reverbOn.load (std::memory_order_relaxed) };
    const bool hasInput = ! trackBuffer.hasBeenCleared();

    if (hasInput)
    {
        rest.resting = false;
        rest.silentSamples = 0;
        rest.inputPeak = juce::jmax (rest.inputPeak, trackBuffer.getMagnitude (0, numSamples));
    }
    else
    {
        if (rest.resting)
            return; // nothing in, nothing stored: nothing to run

        rest.silentSamples += numSamples;
    }

    runEffectChain (k, trackBuffer, numSamples);

    for (size_t stage = 0; stage < (size_t) numEffectStages; ++stage)
        rest.stageUsed[stage] = rest.stageUsed[stage] || stagesOn[stage];

    if (hasInput || ! effectsMayRest)
        return;

    // A stage switched off keeps what it holds, to give it back when it is switched on
    // again: a chain with such a stage does not rest.
    for (size_t stage = 0; stage < (size_t) numEffectStages; ++stage)
        if (rest.stageUsed[stage] && ! stagesOn[stage])
            return;

    const auto rate = currentSampleRate;
    double needed = 0.0;

    if (stagesOn[0])
        needed = juce::jmax (needed, samplesToDie (rest.inputPeak,
                                                   poleRadius (juce::IIRCoefficients::makeHighPass (rate, filterFrequency (params.highPassFrequency),
                                                                                                    filterQ[(size_t) k])),
                                                   1.0));

    if (stagesOn[1])
        needed = juce::jmax (
            needed, samplesToDie (
                        rest.inputPeak,
                        poleRadius (juce::IIRCoefficients::makeLowPass (rate, filterFrequency (params.lowPassFrequency), filterQ[(size_t) k])), 1.0));

    if (stagesOn[2])
        needed = juce::jmax (
            needed, samplesToDie (rest.inputPeak, reverbParameters.roomSize * reverbRoomScale + reverbRoomOffset, longestCombAt44k * rate / 44100.0));

    if ((double) rest.silentSamples < needed)
        return;

    // Everything the chain holds is below the threshold now: clear it (which changes
    // nothing audible) and stop running until the next sound.
    for (const auto index : { highPassIndex (k), lowPassIndex (k) })
    {
        fxFilters[(size_t) index].reset();
        fxFilters[(size_t) (index + numFiltersPerSide)].reset();
    }

    fxReverbs[(size_t) k].reset();
    rest = {};
}
