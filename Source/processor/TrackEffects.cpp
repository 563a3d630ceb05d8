#include "processor/MultiOutSynth.h"

namespace
{
    // Quality factors of the effect tracks 3 to 6: track 5's filters are Butterworth
    // sections, the others have a slight resonant peak at the cutoff.
    constexpr double butterworthQ = 0.7071067811865475;
    constexpr double filterQ[zembatrix::numEffectTracks] { 1.0, 1.0, butterworthQ, 1.0 };

    // The filters of effect track k: the first eight serve the left channel, the last
    // eight the right one.
    constexpr int numFiltersPerSide = 8;
    constexpr int highPassIndex (int k) noexcept { return 2 * k; }
    constexpr int lowPassIndex (int k) noexcept { return 2 * k + 1; }
} // namespace

void MultiOutSynth::runEffectChain (int k, juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (k < 0 || k >= zembatrix::numEffectTracks || buffer.getNumChannels() < 2)
        return;

    const auto& params = pluginParameters;
    const auto rate = currentSampleRate;

    // Filter frequencies are used at the device rate, and kept below Nyquist whatever
    // the rate (at 44.1 kHz the largest setting, 22 kHz, passes unchanged).
    const auto frequency = [rate] (float hz) { return juce::jlimit (1.0, 0.499 * rate, (double) hz); };

    const auto runFilterPair = [&] (int leftIndex, const juce::IIRCoefficients& coefficients) {
        auto& left = fxFilters[(size_t) leftIndex];
        auto& right = fxFilters[(size_t) (leftIndex + numFiltersPerSide)];
        left.setCoefficients (coefficients);
        right.setCoefficients (coefficients);
        left.processSamples (buffer.getWritePointer (0), n);
        right.processSamples (buffer.getWritePointer (1), n);
    };

    if (params.highPassOn.load (std::memory_order_relaxed))
        runFilterPair (highPassIndex (k), juce::IIRCoefficients::makeHighPass (rate, frequency (params.highPassFrequency.load (std::memory_order_relaxed)), filterQ[k]));

    if (params.lowPassOn.load (std::memory_order_relaxed))
        runFilterPair (lowPassIndex (k), juce::IIRCoefficients::makeLowPass (rate, frequency (params.lowPassFrequency.load (std::memory_order_relaxed)), filterQ[k]));

    if (params.reverbOn.load (std::memory_order_relaxed))
    {
        reverbParameters.wetLevel = params.reverbAmount.load (std::memory_order_relaxed);
        auto& reverb = fxReverbs[(size_t) k];
        reverb.setParameters (reverbParameters);
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
    }
}
