#include "plugin/ZembatrixProcessor.h"

#include "catalogue/NoteNames.h"
#include "state/FactoryKits.h"

// What the editor's buttons and menus do to the model. Message thread; each operation
// holds modelLock, so that a state restored on a host's thread never interleaves.

//==============================================================================
void ZembatrixProcessor::applyInstrumentChoice (int trackNumber, int itemId)
{
    const juce::ScopedLock sl (modelLock);
    selectedTrack = trackNumber;

    // Dismissed (0), "Load Custom" and unknown ids change nothing.
    const auto* entry = zembatrix::findMenuEntry (itemId);

    if (entry == nullptr)
        return;

    chosenInstrumentName = entry->identifier;

    if (! zembatrix::isValidTrackNumber (trackNumber))
        return;

    tracks.setInstrument (zembatrix::indexOf (trackNumber), *entry);
    showTracks();
    showTrackMessage ({});
}

void ZembatrixProcessor::applyNoteMenuChoice (int trackNumber, int itemId)
{
    const juce::ScopedLock sl (modelLock);
    selectedNoteTrack = trackNumber;

    if (itemId == zembatrix::noteMenuDefaultItem)
    {
        if (! zembatrix::isValidTrackNumber (trackNumber))
            return;

        pendingNote = zembatrix::defaultNotes[(size_t) zembatrix::indexOf (trackNumber)];
    }
    else if (itemId >= 2 && itemId <= zembatrix::lastMenuNote - zembatrix::noteMenuItemOffset)
    {
        pendingNote = itemId + zembatrix::noteMenuItemOffset;
    }
    else
    {
        return; // dismissed
    }

    if (zembatrix::isValidTrackNumber (trackNumber))
        tracks.setNote (zembatrix::indexOf (trackNumber), pendingNote);
}

void ZembatrixProcessor::loadAllTrackSounds()
{
    const juce::ScopedLock sl (modelLock);
    tracks.loadAllTrackSounds();
    showTracks();
    announce();
}

bool ZembatrixProcessor::loadCustomSample (int trackNumber, const juce::File& file)
{
    if (! zembatrix::isValidTrackNumber (trackNumber))
        return false;

    const juce::ScopedLock sl (modelLock);
    const auto prefix = "Track " + juce::String (trackNumber) + ": ";
    auto loaded = CustomSample::fromFile (file, tracks.formatManager);

    if (loaded.sample == nullptr)
    {
        showTrackMessage (prefix + loaded.problem);
        return false;
    }

    tracks.setOwnSample (zembatrix::indexOf (trackNumber), loaded.sample);
    showTracks();
    showTrackMessage (loaded.sample->wasCut ? prefix + "kept the first 10 s of " + file.getFileName() : juce::String());
    return true;
}

void ZembatrixProcessor::setChokeGroup (int trackNumber, int group)
{
    const juce::ScopedLock sl (modelLock);

    if (zembatrix::isValidTrackNumber (trackNumber) && group >= 0 && group <= zembatrix::numChokeGroups)
        engine.chokeGroups[(size_t) zembatrix::indexOf (trackNumber)] = group;

    showTracks();
    announce();
}

void ZembatrixProcessor::setOwnOutput (int trackNumber, bool own)
{
    const juce::ScopedLock sl (modelLock);

    if (zembatrix::isValidTrackNumber (trackNumber))
        engine.ownOutputs[(size_t) zembatrix::indexOf (trackNumber)] = own;

    showTracks();
    announce();
}

void ZembatrixProcessor::applyTrackMenuChoice (int trackNumber, int itemId)
{
    if (itemId >= chokeItemBase && itemId <= chokeItemBase + zembatrix::numChokeGroups)
        setChokeGroup (trackNumber, itemId - chokeItemBase);
    else if (outputs == Outputs::perTrack && (itemId == outputItemBase || itemId == outputItemBase + 1))
        setOwnOutput (trackNumber, itemId == outputItemBase + 1);
}

bool ZembatrixProcessor::expressiveHits() const
{
    const juce::ScopedLock sl (modelLock);
    return tracks.expressive;
}

void ZembatrixProcessor::setExpressiveHits (bool on)
{
    const juce::ScopedLock sl (modelLock);

    if (on == tracks.expressive)
        return;

    tracks.expressive = on;
    tracks.rebuildTrackSounds();
    showTracks();
    announce();
}

//==============================================================================
void ZembatrixProcessor::applyFactoryKitChoice (int itemId)
{
    if (itemId < 1 || itemId > zembatrix::numFactoryKits)
        return; // dismissed

    const juce::ScopedLock sl (modelLock);
    const auto& kit = zembatrix::factoryKits[(size_t) itemId - 1];

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        tracks.instrumentNames[t] = kit.instruments[t];

    tracks.loadAllTrackSounds();
    showKitName (kit.name);
    showTracks();
    showTrackMessage ({});
}

ZembatrixProcessor::KitResult ZembatrixProcessor::storeUserKit()
{
    const juce::ScopedLock sl (modelLock);
    KitStore::UserKit kit;
    kit.name = kitNameDraft();
    kit.expressive = tracks.expressive ? 1 : 0;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        const auto& sample = tracks.customSamples[t];
        kit.tracks[t] = { tracks.instrumentNames[t], tracks.selectedNotes[t], sample != nullptr ? sample->hash : juce::String(),
                          engine.chokeGroups[t].load(), engine.ownOutputs[t].load() ? 1 : 0 };
    }

    return kits.storeUserKit (kit, tracks.customSamples);
}

void ZembatrixProcessor::prepareUserKitMenu()
{
    const juce::ScopedLock sl (modelLock);
    kits.prepareMenu();
}

ZembatrixProcessor::KitResult ZembatrixProcessor::applyUserKitChoice (int itemId)
{
    const juce::ScopedLock sl (modelLock);
    const auto result = kits.selectShown (itemId);

    if (result == KitResult::done)
        applyUserKit();

    kits.forgetShown();
    return result;
}

ZembatrixProcessor::KitResult ZembatrixProcessor::applyDeleteChoice (int itemId)
{
    const juce::ScopedLock sl (modelLock);
    auto result = kits.selectShown (itemId);

    if (result == KitResult::done && ! kits.deleteUserKit())
        result = KitResult::notWritten;

    kits.forgetShown();
    return result;
}

void ZembatrixProcessor::applyUserKit()
{
    const juce::ScopedLock sl (modelLock);
    const auto kit = kits.selectedKit();

    if (! kit.has_value())
        return;

    std::array<TrackSetup::Source, zembatrix::numTracks> sources {};
    juce::StringArray missing;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        const auto& entry = kit->tracks[t];
        tracks.instrumentNames[t] = entry.instrument;
        tracks.selectedNotes[t] = entry.note;
        engine.chokeGroups[t] = entry.choke;
        engine.ownOutputs[t] = entry.output == 1;

        if (entry.sampleHash.isEmpty())
            continue;

        // A sample that is gone or damaged leaves its track with the sound it has.
        auto& current = tracks.customSamples[t];
        auto sample = current != nullptr && current->hash == entry.sampleHash ? current : kits.loadKitSample (entry.sampleHash, entry.instrument);

        sources[t] = sample != nullptr ? TrackSetup::Source::ownSample : TrackSetup::Source::keep;

        if (sample != nullptr)
            current = sample;
        else
            missing.add (juce::String (zembatrix::trackNumberOf ((int) t)));
    }

    tracks.expressive = kit->expressive == 1;
    tracks.loadTracks (sources);
    showKitName (kit->name);
    showTracks();
    showTrackMessage (missing.isEmpty() ? juce::String() : "Sample missing on track " + missing.joinIntoString (", "));
}
