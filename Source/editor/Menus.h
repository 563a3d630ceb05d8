#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The editor's pop-up menus, built when they open from what the model lists. Pure: a
// menu's item ids are what the processor's apply steps take.
namespace zembatrix::menus
{
    // Six category submenus of the catalogue's instruments, then "Load Custom".
    juce::PopupMenu instruments();

    // "Default" (item 1, in orange), then the notes 36 to 83 by name (items 2 to 49).
    juce::PopupMenu notes();

    // The sixteen factory kits, items 1 to 16.
    juce::PopupMenu factoryKits();

    // The stored user kits by name, items 1 to n.
    juce::PopupMenu userKits (const juce::StringArray& names);

    // A track's menu, with the item ids of zembatrix::trackmenu: its choke group (the
    // current one ticked); in the per-track plug-in, its output; "Edit..."; and when a
    // kit was imported, the kit's instruments in a submenu "From <kit>" (the one the
    // track plays ticked).
    juce::PopupMenu track (int chokeGroup, bool ownOutput, bool offersOutputs, const juce::String& kitName = {},
                           const juce::StringArray& kitInstruments = {}, const juce::String& trackInstrument = {});

    // The editor sizes (itemBase + index in `scales`), the current one ticked.
    juce::PopupMenu sizes (const float* scales, int numScales, float current, int itemBase);
} // namespace zembatrix::menus
