#pragma once

#include <juce_core/juce_core.h>

namespace zembatrix
{
    // The note menu: item 1 is "Default", items 2 to 49 are the notes 36 to 83.
    constexpr int noteMenuDefaultItem = 1;
    constexpr int firstMenuNote = 36;
    constexpr int lastMenuNote = 83;
    constexpr int noteMenuItemOffset = firstMenuNote - 2; // item id + 34 = note

    // The name of a MIDI note as the note menu shows it: pitch class, then an octave
    // number that goes up at A rather than at C (36 is "C1", 45 is "A2", 48 is "C2").
    juce::String noteName (int note);
} // namespace zembatrix
