#include "editor/Menus.h"

#include "Tracks.h"
#include "catalogue/InstrumentCatalogue.h"
#include "catalogue/NoteNames.h"
#include "state/FactoryKits.h"

namespace zembatrix::menus
{
    namespace
    {
        const juce::Colour orange { 0xffffa500 };
    }

    juce::PopupMenu instruments()
    {
        juce::PopupMenu menu;

        for (auto category : menuCategories)
        {
            juce::PopupMenu subMenu;

            for (const auto& entry : catalogue())
                if (entry.category == category)
                    subMenu.addItem (entry.menuId, entry.entryText, true, false);

            menu.addSubMenu (categoryName (category), subMenu);
        }

        menu.addColouredItem (loadCustomMenuId, "Load Custom", orange, true);
        return menu;
    }

    juce::PopupMenu notes()
    {
        juce::PopupMenu menu;
        menu.addColouredItem (noteMenuDefaultItem, "Default", orange);

        for (int note = firstMenuNote; note <= lastMenuNote; ++note)
            menu.addItem (note - noteMenuItemOffset, noteName (note));

        return menu;
    }

    juce::PopupMenu factoryKits()
    {
        juce::PopupMenu menu;

        for (int i = 0; i < numFactoryKits; ++i)
            menu.addItem (i + 1, zembatrix::factoryKits[(size_t) i].name, true, false);

        return menu;
    }

    juce::PopupMenu userKits (const juce::StringArray& names)
    {
        juce::PopupMenu menu;

        for (int i = 0; i < names.size(); ++i)
            menu.addItem (i + 1, names[i], true, false);

        return menu;
    }

    juce::PopupMenu track (int chokeGroup, bool ownOutput, bool offersOutputs, const juce::String& kitName, const juce::StringArray& kitInstruments,
                           const juce::String& trackInstrument)
    {
        using namespace trackmenu;
        juce::PopupMenu menu, groups;

        for (int group = 0; group <= numChokeGroups; ++group)
            groups.addItem (chokeItemBase + group, group == 0 ? juce::String ("None") : juce::String (group), true, chokeGroup == group);

        menu.addSubMenu ("Choke group", groups);

        if (offersOutputs)
        {
            juce::PopupMenu destinations;
            destinations.addItem (outputItemBase, "Main", true, ! ownOutput);
            destinations.addItem (outputItemBase + 1, "Own", true, ownOutput);
            menu.addSubMenu ("Output", destinations);
        }

        menu.addItem (editItemId, "Edit...");

        if (! kitInstruments.isEmpty())
        {
            juce::PopupMenu instruments;
            for (int i = 0; i < juce::jmin (kitInstruments.size(), maxImportedInstruments); ++i)
                instruments.addItem (importedInstrumentItemBase + i, kitInstruments[i], true, kitInstruments[i] == trackInstrument);
            menu.addSubMenu ("From " + kitName, instruments);
        }

        return menu;
    }

    juce::PopupMenu sizes (const float* scales, int numScales, float current, int itemBase)
    {
        juce::PopupMenu menu;
        menu.addSectionHeader ("Editor size");

        for (int i = 0; i < numScales; ++i)
            menu.addItem (itemBase + i, juce::String (juce::roundToInt (scales[i] * 100.0f)) + " %", true, scales[i] == current);

        return menu;
    }
} // namespace zembatrix::menus
