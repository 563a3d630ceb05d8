#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Text values in the per-user settings file. JUCE's properties file, when it saves,
// parses every value as XML and stores one that parses as a child element instead of as
// text: a kit named "<a><?x?>y</a>" made its reader loop for ever, and deeply nested tags
// made the next start set the file aside. Names, instrument identifiers and paths are
// therefore written so that they can never parse: a value that contains '<', or already
// starts with the marker, gets the marker (U+E000, a private-use character) in front,
// and reading removes one. Every other value is written exactly as before.
namespace zembatrix
{
    constexpr juce::juce_wchar settingsTextMarker = 0xe000;

    inline juce::String encodeText (const juce::String& text)
    {
        if (text.containsChar ('<') || text[0] == settingsTextMarker)
            return juce::String::charToString (settingsTextMarker) + text;

        return text;
    }

    inline juce::String decodeText (const juce::String& stored) { return stored[0] == settingsTextMarker ? stored.substring (1) : stored; }

    // The text under a key, or `fallback` when the key is not there.
    inline juce::String readText (juce::PropertiesFile& settings, const juce::String& key, const juce::String& fallback = {})
    {
        return settings.containsKey (key) ? decodeText (settings.getValue (key)) : fallback;
    }
} // namespace zembatrix
