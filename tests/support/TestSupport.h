#pragma once

#include "processor/MultiOutSynth.h"

#include <memory>

// A processor whose user-kit settings live in a temporary folder of its own, removed
// with the fixture.
struct TempSettingsFolder
{
    TempSettingsFolder() { folder.createDirectory(); }
    ~TempSettingsFolder() { folder.deleteRecursively(); }

    juce::File folder { juce::File::createTempFile ("zembatrix-settings") };
};

struct ProcessorFixture
{
    TempSettingsFolder settings;
    std::unique_ptr<MultiOutSynth> processor { std::make_unique<MultiOutSynth> (settings.folder) };
};
