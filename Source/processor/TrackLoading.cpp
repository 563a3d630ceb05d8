#include "catalogue/InstrumentCatalogue.h"
#include "processor/MultiOutSynth.h"
#include "processor/NoteNames.h"

namespace
{
    constexpr double maxSampleLengthSeconds = 10.0;
    constexpr int housekeepingIntervalMs = 20;
} // namespace

//==============================================================================
SampleAudio::Ptr MultiOutSynth::decodeRecording (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    auto stream = std::make_unique<juce::MemoryInputStream> (data, (size_t) size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (std::move (stream)));
    return reader != nullptr ? SampleAudio::decode (*reader, maxSampleLengthSeconds) : nullptr;
}

MultiOutSynth::TrackSoundPtr MultiOutSynth::buildTrackSound (int trackIndex)
{
    const auto t = (size_t) trackIndex;

    // A note outside the MIDI range can never be played: its sound answers to nothing.
    const auto note = activeNotes[t].load();
    const auto answeredNote = note >= 0 && note < 128 ? note : -1;

    // An own sample was decoded once, when it was loaded.
    if (customSamples[t] != nullptr)
        return new TrackSound (customSamples[t]->audio, answeredNote);

    if (expressive)
        if (auto sound = buildExpressiveSound (trackIndex, answeredNote))
            return sound;

    if (auto audio = decodeRecording (sampleData[t], sampleSizes[t]))
        return new TrackSound (audio, answeredNote);

    return nullptr;
}

MultiOutSynth::TrackSoundPtr MultiOutSynth::buildExpressiveSound (int trackIndex, int note)
{
    const auto t = (size_t) trackIndex;
    const auto* set = zembatrix::findExpressiveSet (sampleData[t]);

    if (set == nullptr)
        return nullptr;

    // Every take decodes, or the track plays its one recording as it would with the
    // switch off.
    std::vector<TrackSound::Layer> layers;

    for (int l = 0; l < set->numLayers; ++l)
    {
        const auto& layer = set->layers[(size_t) l];
        auto& takes = layers.emplace_back();

        for (int k = 0; k < layer.numTakes; ++k)
        {
            const auto& take = layer.takes[(size_t) k];
            const auto isRecording = take.data == nullptr;
            auto audio = isRecording ? decodeRecording (sampleData[t], sampleSizes[t]) : decodeRecording (take.data, take.size);

            if (audio == nullptr)
                return nullptr;

            takes.push_back ({ audio, juce::Decibels::decibelsToGain (take.gainDb) });
        }

        if (takes.empty())
            return nullptr;
    }

    if (layers.empty() || set->layers[(size_t) set->numLayers - 1].takes[0].data != nullptr)
        return nullptr;

    return new TrackSound (std::move (layers), note);
}

void MultiOutSynth::keepSound (const TrackSoundPtr& sound)
{
    const juce::ScopedLock sl (soundPoolLock);
    soundPool.add (sound);

    if (! housekeeping.isTimerRunning() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        housekeeping.startTimer (housekeepingIntervalMs);
}

void MultiOutSynth::releaseUnusedSounds()
{
    const juce::ScopedLock sl (soundPoolLock);

    // A count of 1 is the pool's own reference: no synthesiser or voice holds the sound
    // any more, and none can take it again.
    for (int i = soundPool.size(); --i >= 0;)
        if (soundPool.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            soundPool.remove (i);
}

void MultiOutSynth::Housekeeping::timerCallback()
{
    owner.releaseUnusedSounds();

    // The parameter tree's own timer writes every parameter change into the tree through
    // the undo manager. Nothing here ever undoes, but without closing the transaction now
    // and then, hours of automation would pile up in one transaction that is never
    // trimmed; closed ones are dropped beyond the manager's limits.
    owner.undoManager.beginNewTransaction();
}

//==============================================================================
void MultiOutSynth::loadTrackSound (int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= zembatrix::numTracks)
        return;

    activeNotes[(size_t) trackIndex] = selectedNotes[(size_t) trackIndex];
    installTrackSound (trackIndex);
}

void MultiOutSynth::installTrackSound (int trackIndex)
{
    const auto t = (size_t) trackIndex;

    // Decode before any lock is taken; only the swap happens under the synthesiser's lock.
    auto sound = buildTrackSound (trackIndex);

    if (sound == nullptr)
        return;

    keepSound (sound);

    trackSynths[t].replaceSound (sound);
    trackSounds[t] = sound;

    // The pitch is taken at each hit; until the next one, the track reports the pitch
    // its sound would be played with now.
    loadedPitches[t] = pluginParameters.trackPitch[t].load();
    releaseUnusedSounds();
}

void MultiOutSynth::loadAllTrackSounds() { loadTracks ({}); }

void MultiOutSynth::setExpressiveHits (bool on)
{
    if (on == expressive)
        return;

    expressive = on;
    rebuildTrackSounds();
}

void MultiOutSynth::rebuildTrackSounds()
{
    // Each track keeps its recording and its note; only its sound is made again.
    for (int t = 0; t < zembatrix::numTracks; ++t)
        installTrackSound (t);
}

void MultiOutSynth::loadTracks (const std::array<TrackSource, zembatrix::numTracks>& sources)
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        switch (sources[t])
        {
            case TrackSource::byName:
                // A catalogue name replaces an own sample; any other name keeps the
                // recording the track had.
                if (const auto* recording = zembatrix::findRecording (instrumentNames[t]))
                {
                    customSamples[t] = nullptr;
                    sampleData[t] = recording->data;
                    sampleSizes[t] = recording->size;
                }
                break;

            case TrackSource::ownSample:
                sampleData[t] = customSamples[t]->flac.getData();
                sampleSizes[t] = (int) customSamples[t]->flac.getSize();
                break;

            case TrackSource::keep: break;
        }
    }

    for (int t = 0; t < zembatrix::numTracks; ++t)
        loadTrackSound (t);

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        trackButtons[t].setButtonText (instrumentNames[t]);
}

//==============================================================================
juce::PopupMenu MultiOutSynth::buildInstrumentMenu()
{
    juce::PopupMenu menu;

    for (auto category : zembatrix::menuCategories)
    {
        juce::PopupMenu subMenu;

        for (const auto& entry : zembatrix::catalogue())
            if (entry.category == category)
                subMenu.addItem (entry.menuId, entry.entryText, true, false);

        menu.addSubMenu (zembatrix::categoryName (category), subMenu);
    }

    menu.addColouredItem (zembatrix::loadCustomMenuId, "Load Custom", juce::Colour (0xffffa500), true);
    return menu;
}

void MultiOutSynth::showInstrumentMenu (int trackNumber)
{
    selectedTrack = trackNumber;
    applyInstrumentChoice (trackNumber, instrumentMenu.show());
}

void MultiOutSynth::applyInstrumentChoice (int trackNumber, int itemId)
{
    selectedTrack = trackNumber;

    // Dismissed (0), "Load Custom" and unknown ids change nothing.
    const auto* entry = zembatrix::findMenuEntry (itemId);

    if (entry == nullptr)
        return;

    chosenInstrumentName = entry->identifier;
    chosenSampleData = entry->recording.data;
    chosenSampleSize = entry->recording.size;

    if (! zembatrix::isValidTrackNumber (selectedTrack))
        return;

    const auto t = (size_t) zembatrix::indexOf (selectedTrack);
    customSamples[t] = nullptr;
    trackButtons[t].setButtonText (chosenInstrumentName);
    instrumentNames[t] = chosenInstrumentName;
    sampleData[t] = chosenSampleData;
    sampleSizes[t] = chosenSampleSize;
    loadTrackSound ((int) t);
}

//==============================================================================
void MultiOutSynth::showNoteMenu (int trackNumber)
{
    selectedNoteTrack = trackNumber;
    applyNoteMenuChoice (trackNumber, noteMenu.show());
}

void MultiOutSynth::applyNoteMenuChoice (int trackNumber, int itemId)
{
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

    applyPendingNote();
}

void MultiOutSynth::applyPendingNote()
{
    if (! zembatrix::isValidTrackNumber (selectedNoteTrack))
        return;

    const auto t = (size_t) zembatrix::indexOf (selectedNoteTrack);
    activeNotes[t] = pendingNote;
    selectedNotes[t] = pendingNote;
    loadTrackSound ((int) t);
}
