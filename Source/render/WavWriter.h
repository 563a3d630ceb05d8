#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// Writes a WAV file from blocks of float channels: 16- or 24-bit PCM, or 32-bit float,
// interleaved. The file is byte for byte what juce::WavAudioFormat's writer makes of the
// same samples (the same header, the same rounding of each sample: the nearest of
// 2^31 - 1 steps of full scale, held at full scale, then its top bits), but the samples
// are converted four at a time instead of one by one through a generic converter.
// The renderer writes every minute of audio through here.
class WavWriter
{
public:
    // Writes the header (sizes still 0) at once; ok() says whether it could.
    WavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels, int bitsPerSample);

    bool ok() const noexcept { return good; }

    // Appends numSamples frames of the given channels; false when the stream refused
    // them (the disk is full, say).
    bool write (const float* const* channels, int numSamples);

    // Appends numSamples frames of silence.
    bool writeSilence (int numSamples);

    // Writes the header again with the sizes of what was written, and flushes.
    bool finish();

    // The header for `dataBytes` bytes of audio (RF64 from 4 GiB on, as the framework
    // writes it).
    static juce::MemoryBlock header (double sampleRate, int numChannels, int bitsPerSample, std::uint64_t dataBytes);
    static constexpr int headerBytes = 104;

    // The conversions, interleaving one or two channels into `out`: what write() does.
    static void toPcm16 (const float* const* channels, int numChannels, int numSamples, std::uint8_t* out) noexcept;
    static void toPcm24 (const float* const* channels, int numChannels, int numSamples, std::uint8_t* out) noexcept;
    static void toFloat32 (const float* const* channels, int numChannels, int numSamples, std::uint8_t* out) noexcept;

private:
    std::unique_ptr<juce::OutputStream> output;
    juce::int64 headerPosition = 0;
    double rate;
    int channels, bits;
    std::uint64_t dataBytes = 0;
    juce::HeapBlock<std::uint8_t> scratch;
    size_t scratchBytes = 0;
    juce::HeapBlock<std::uint8_t> zeros;
    size_t zeroBytes = 0;
    bool good = true;
};
