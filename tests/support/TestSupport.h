#pragma once

#include "plugin/ZembatrixProcessor.h"

#include <memory>

// What the tests, benchmarks, fuzzers and tools share.

// A temporary folder of its own, removed with the object: where a processor keeps its
// user-kit settings, so that nothing touches the real user's file.
struct TempSettingsFolder
{
    TempSettingsFolder() { folder.createDirectory(); }
    ~TempSettingsFolder() { folder.deleteRecursively(); }

    juce::File folder { juce::File::createTempFile ("zembatrix-settings") };
};

// A processor whose settings file lives in a temporary folder of its own.
struct ProcessorFixture
{
    ProcessorFixture() = default;
    ~ProcessorFixture() { processor.reset(); }

    TempSettingsFolder settings;
    std::unique_ptr<ZembatrixProcessor> processor { std::make_unique<ZembatrixProcessor> (settings.folder) };
};

// Sets a parameter to a value in its own units, as a host would.
void setParameter (ZembatrixProcessor&, const juce::String& id, float value);

// The instrument menu's item id for an instrument ("Crash"), and the note menu's item id
// for a MIDI note (60).
int menuIdOf (const juce::String& identifier);
int noteItemOf (int note);

// Every item text of a menu and its submenus, in order (a submenu's name before its
// items), to compare menus built at different times.
juce::StringArray menuTexts (const juce::PopupMenu&);

// Writes the tracks as a type-1 Standard MIDI File of 480 ticks a beat, replacing what
// was there, and returns the file.
juce::File saveMidiFile (const juce::File& file, std::initializer_list<juce::MidiMessageSequence> tracks);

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
