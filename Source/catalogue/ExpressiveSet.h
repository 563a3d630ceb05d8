#pragma once

#include <array>

// The shape of an instrument's expressive set: velocity layers, softest first, each
// with one to three takes that repeated hits rotate through. The tables themselves are
// written by the recording generator (catalogue/ExpressiveTakes.h).
namespace zembatrix::expressive
{
    // One take: FLAC bytes compiled into the program, and the gain in dB to play them
    // with (a soft take levelled to its recording's loudness can need more than its
    // file's peak allows). No bytes: the instrument's own recording, at unit gain.
    struct Take
    {
        const char* data = nullptr;
        int size = 0;
        float gainDb = 0.0f;
    };

    inline constexpr Take recording {};

    inline constexpr int maxLayers = 4, maxTakes = 3;

    struct Layer
    {
        int numTakes = 0;
        std::array<Take, maxTakes> takes {};
    };

    // The set of the catalogue recording `recording` (the WAV's bytes, which is how
    // a track's recording is known); its loudest layer starts with that recording.
    struct Set
    {
        const char* recording = nullptr;
        int numLayers = 0;
        std::array<Layer, maxLayers> layers {};
    };
} // namespace zembatrix::expressive
