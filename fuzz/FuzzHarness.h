#pragma once

// One processor for a whole fuzzing run, with its settings file in a temporary folder.
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

struct FuzzHarness
{
    static FuzzHarness& get()
    {
        static FuzzHarness harness;
        return harness;
    }

    FuzzHarness()
    {
        // A user-kit sample that settings files may name: a few milliseconds of a tone,
        // stored as kits store them (FLAC, named by its content hash).
        juce::MemoryOutputStream flac;
        juce::Base64::convertFromBase64 (flac, knownSampleFlac);
        const auto bytes = flac.getMemoryBlock();
        processor.session.kits.kitSampleFolder().createDirectory();
        processor.session.kits.kitSampleFolder()
            .getChildFile (CustomSample::hashOf (bytes) + ".flac")
            .replaceWithData (bytes.getData(), bytes.getSize());
    }

    static constexpr const char* knownSampleFlac =
        "ZkxhQwAAACIQABAAAABXAABXAfQBcAAAAHi8A82/0t1pUyNIHf7bxDwahAAAKCAAAAByZWZlcmVuY2UgbGliRkxBQyAxLjQuMiAyMDIyMTAyMgAAAAD/+GQMAHcKRwEAAA2CGS0iENUd7VGR1B4WgEUHcdVwlBghgzAnI+KV3PHiNASDIImS1VqvLqTiZmRNEWddHIqbIhFG6as9S2awwoT5Il1EOklbpGU3l5w=";

    juce::ScopedJuceInitialiser_GUI juce;
    ProcessorFixture fixture;
    ZembatrixProcessor& processor = *fixture.processor;
    const juce::File& folder = fixture.settings.folder;
};
