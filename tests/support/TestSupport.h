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

// Takes write access to a folder away for as long as the guard lives, from this thread.
// Root ignores folder permissions, so when the tests run as root the thread also acts
// as the unprivileged "nobody" user for file access (setfsuid is per thread and drops
// root's file capabilities). holds() says whether the folder really refuses writes.
class FolderWithoutWriteAccess
{
public:
    explicit FolderWithoutWriteAccess (const juce::File& folderToLock);
    ~FolderWithoutWriteAccess();

    bool holds() const;

private:
    juce::File folder;
    int previousFileUser = -1;

    JUCE_DECLARE_NON_COPYABLE (FolderWithoutWriteAccess)
};
