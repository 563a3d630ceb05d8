#pragma once

// One processor for a whole fuzzing run, with its settings file in a temporary folder.
#include "processor/MultiOutSynth.h"

#include <juce_events/juce_events.h>

struct FuzzHarness
{
    FuzzHarness() { folder.createDirectory(); }
    ~FuzzHarness() { folder.deleteRecursively(); }

    static FuzzHarness& get()
    {
        static FuzzHarness harness;
        return harness;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder { juce::File::createTempFile ("zembatrix-fuzz") };
    MultiOutSynth processor { folder };
};
