#pragma once

#include "catalogue/ExpressiveSet.h"

#include <juce_core/juce_core.h>

#include <vector>

// The fixed set of instruments a track can play. Every instrument is one complete WAV
// file compiled into the program, with its expressive set (softer layers and
// alternates, FLAC) beside it; nothing is read from disk.
namespace zembatrix
{
    enum class Category
    {
        bassDrums,
        snares,
        hats,
        shells,
        wood,
        extensions
    };

    // The category sub-menus in menu order ("Shells" comes before "Wood").
    constexpr Category menuCategories[] { Category::bassDrums, Category::snares, Category::hats,
                                          Category::shells,    Category::wood,   Category::extensions };

    const char* categoryName (Category);

    struct Recording
    {
        const void* data = nullptr; // a whole WAV file, owned by the program's binary data
        int size = 0;               // its length in bytes, RIFF header included
    };

    struct CatalogueEntry
    {
        int menuId;             // fixed item id in the instrument menu
        const char* entryText;  // the text the menu shows
        const char* identifier; // the name tracks, states and kits store
        Category category;
        Recording recording;
    };

    // Every menu entry, in menu order within its category.
    const std::vector<CatalogueEntry>& catalogue();

    // The recording behind an identifier: exact, case-sensitive match, or nothing.
    const Recording* findRecording (const juce::String& identifier);

    // The entry behind an instrument-menu item id, or nullptr (dismissed, "Load Custom"
    // or unknown ids).
    const CatalogueEntry* findMenuEntry (int menuId);

    // The velocity layers and alternates of a catalogue recording, known by its bytes
    // (Recording::data), or nullptr for any other data.
    const expressive::Set* findExpressiveSet (const void* recordingData);

    constexpr int loadCustomMenuId = 81;
} // namespace zembatrix
