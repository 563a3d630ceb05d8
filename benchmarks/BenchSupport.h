#pragma once

#include "processor/MultiOutSynth.h"

// A processor whose settings file lives in a temporary folder, removed afterwards.
struct BenchProcessor
{
    BenchProcessor() { folder.createDirectory(); }
    ~BenchProcessor()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::File folder { juce::File::createTempFile ("zembatrix-bench") };
    std::unique_ptr<MultiOutSynth> processor { std::make_unique<MultiOutSynth> (folder) };
};
