/*
 * Lists the built-in kits in a menu and applies the chosen one, copying its instrument names to
 * the tracks before their sounds are loaded.
 */
#include "processor/FactoryKits.h"
#include "processor/MultiOutSynth.h"

juce::PopupMenu MultiOutSynth::buildFactoryKitMenu()
{
    juce::PopupMenu menu;

    for (int i = 0; i < zembatrix::numFactoryKits; ++i)
        menu.addItem (i + 1, zembatrix::factoryKits[(size_t) i].name, true, false);

    return menu;
}

void MultiOutSynth::applyFactoryKit() { applyFactoryKitChoice (factoryKitMenu.show()); }

void MultiOutSynth::applyFactoryKitChoice (int itemId)
{
    if (itemId < 1 || itemId > zembatrix::numFactoryKits)
        return; // dismissed

    // Item ids start at 1 because a dismissed menu returns 0, so item 1 is kit 0.
    const auto& kit = zembatrix::factoryKits[(size_t) itemId - 1];

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        instrumentNames[t] = kit.instruments[t];

    loadAllTrackSounds();
    kitLabel.setText (kit.name, juce::sendNotification);
}
