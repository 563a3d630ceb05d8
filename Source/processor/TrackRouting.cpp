#include "processor/MultiOutSynth.h"

void MultiOutSynth::setChokeGroup (int trackNumber, int group)
{
    if (zembatrix::isValidTrackNumber (trackNumber) && group >= 0 && group <= numChokeGroups)
        chokeGroups[(size_t) zembatrix::indexOf (trackNumber)] = group;

    refreshRouteLabels();
}

void MultiOutSynth::setOwnOutput (int trackNumber, bool own)
{
    if (zembatrix::isValidTrackNumber (trackNumber))
        ownOutputs[(size_t) zembatrix::indexOf (trackNumber)] = own;

    refreshRouteLabels();
}

void MultiOutSynth::refreshRouteLabels()
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        juce::StringArray parts;

        if (const auto group = chokeGroups[t].load(); group != 0)
            parts.add ("c" + juce::String (group));

        if (ownOutputs[t].load())
            parts.add ("own");

        routeLabels[t].setText (parts.joinIntoString (" "), juce::dontSendNotification);
    }
}

juce::PopupMenu MultiOutSynth::buildTrackMenu (int trackNumber) const
{
    juce::PopupMenu menu;

    if (! zembatrix::isValidTrackNumber (trackNumber))
        return menu;

    const auto t = (size_t) zembatrix::indexOf (trackNumber);
    juce::PopupMenu groups;

    for (int group = 0; group <= numChokeGroups; ++group)
        groups.addItem (chokeItemBase + group, group == 0 ? juce::String ("None") : juce::String (group), true, chokeGroups[t].load() == group);

    menu.addSubMenu ("Choke group", groups);

    if (outputs == Outputs::perTrack)
    {
        juce::PopupMenu destinations;
        destinations.addItem (outputItemBase, "Main", true, ! ownOutputs[t].load());
        destinations.addItem (outputItemBase + 1, "Own", true, ownOutputs[t].load());
        menu.addSubMenu ("Output", destinations);
    }

    return menu;
}

void MultiOutSynth::applyTrackMenuChoice (int trackNumber, int itemId)
{
    if (itemId >= chokeItemBase && itemId <= chokeItemBase + numChokeGroups)
        setChokeGroup (trackNumber, itemId - chokeItemBase);
    else if (outputs == Outputs::perTrack && (itemId == outputItemBase || itemId == outputItemBase + 1))
        setOwnOutput (trackNumber, itemId == outputItemBase + 1);
}
