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

    juce::ScopedJuceInitialiser_GUI juce;
    ProcessorFixture fixture;
    MultiOutSynth& processor = *fixture.processor;
    const juce::File& folder = fixture.settings.folder;
};
