#include "model/Session.h"

#include "state/FactoryKits.h"

#include <algorithm>

namespace
{
    constexpr int housekeepingIntervalMs = 20;
} // namespace

Session::Session (TrackEngine& e, GroovePlayer& groove, PluginParameters& parameters, juce::AudioProcessorValueTreeState& state,
                  juce::UndoManager& undo, const juce::File& settingsFolder, bool perTrack)
    : tracks (e),
      kits (settingsFolder),
      engine (e),
      groovePlayer (groove),
      pluginParameters (parameters),
      valueTreeState (state),
      undoManager (undo),
      perTrackOutputs (perTrack)
{
}

void Session::start()
{
    {
        const juce::ScopedLock sl (modelLock);
        setStartUpKit();
        tracks.loadAllTrackSounds();
        showTracks();
    }

    announce();

    // Without a message loop (the LV2 manifest step, the renderer) sounds are released
    // as new ones are installed.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        housekeeping.startTimer (housekeepingIntervalMs);
}

Session::~Session()
{
    housekeeping.stopTimer();
    announcer.cancelPendingUpdate();

    // Closing during an import: every job is told to stop at once, then each is waited
    // for; a stopped import ends before its next take.
    retireImportJob();
    for (auto& job : windingDown)
        job->signalThreadShouldExit();
    for (auto& job : windingDown)
    {
        job->stopThread (5000);
        job->scratchFolder.deleteRecursively();
    }
    importFolder.deleteRecursively();
}

void Session::setStartUpKit()
{
    const auto& kit = zembatrix::factoryKits[0]; // "Samba Lento"

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        tracks.instrumentNames[t] = kit.instruments[t];

    tracks.selectedNotes = zembatrix::defaultNotes;
    showKitName (kit.name);
}

void Session::Housekeeping::timerCallback()
{
    owner.tracks.releaseUnusedSounds();

    // The parameter tree's own timer writes every parameter change into the tree through
    // the undo manager. Nothing here ever undoes, but without closing the transaction now
    // and then, hours of automation would pile up in one transaction that is never
    // trimmed; closed ones are dropped beyond the manager's limits. A state being saved
    // or restored on a host's thread uses the undo manager too: then this waits for the
    // next tick.
    const juce::ScopedTryLock sl (owner.modelLock);

    if (sl.isLocked())
    {
        owner.undoManager.beginNewTransaction();

        // A track switched to play backwards gets its reversed takes made here.
        owner.tracks.rebuildWhereReverseChanged();
    }

    // A kit imported on the import thread takes the tracks here, on the message thread.
    if (owner.importJob != nullptr && owner.importJob->finished.load())
    {
        auto job = std::move (owner.importJob);
        job->waitForThreadToExit (-1); // it has finished its work: only its return is left
        owner.importFolder.deleteRecursively();
        owner.importFolder = job->scratchFolder;
        owner.applyImport (std::move (job->result), job->withMixerSettings);
    }

    owner.freeWoundDownImports();
}

Session::Shown Session::shown() const
{
    const juce::ScopedLock sl (shownLock);
    return shownValues;
}

void Session::addShownListener (ShownListener* listener) { announcer.listeners.push_back (listener); }

void Session::removeShownListener (ShownListener* listener)
{
    auto& all = announcer.listeners;
    all.erase (std::remove (all.begin(), all.end(), listener), all.end());
}

void Session::Announcer::handleAsyncUpdate()
{
    // A copy, so that a listener may come or go while the others hear of it.
    const auto toTell = listeners;

    for (auto* listener : toTell)
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->shownChanged();
}

juce::String Session::kitNameDraft() const
{
    const juce::ScopedLock sl (shownLock);
    return draft;
}

void Session::setKitNameDraft (const juce::String& text)
{
    const juce::ScopedLock sl (shownLock);
    draft = text;
}

void Session::showTracks (bool labelsToo)
{
    {
        const juce::ScopedLock sl (shownLock);

        for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        {
            if (labelsToo)
                shownValues.trackLabels[t] = tracks.instrumentNames[t];

            juce::StringArray parts;

            if (const auto group = engine.chokeGroups[t].load(); group != 0)
                parts.add ("c" + juce::String (group));

            if (engine.ownOutputs[t].load())
                parts.add ("own");

            shownValues.routes[t] = parts.joinIntoString (" ");
            shownValues.chokeGroups[t] = engine.chokeGroups[t].load();
            shownValues.ownOutputs[t] = engine.ownOutputs[t].load();
            shownValues.notes[t] = tracks.selectedNotes[t];
        }

        shownValues.expressive = tracks.expressive;
    }
}

void Session::showTrackMessage (const juce::String& text)
{
    {
        const juce::ScopedLock sl (shownLock);
        shownValues.trackMessage = text;
    }

    announce();
}

void Session::showKitName (const juce::String& name)
{
    {
        const juce::ScopedLock sl (shownLock);
        shownValues.kitName = name;
    }

    // A factory kit's style is the one the Groove parameter counts in, while no groove
    // is chosen.
    if (const auto style = zembatrix::grooves::styleOf (zembatrix::grooves::mainOf (name.toStdString())); style >= 0)
        groovePlayer.setParameterStyle (style);
}

// Safe on any thread: the listeners hear of it on the message thread, at once when
// this is the message thread, else as soon as it runs its loop. Without a message loop
// (the renderer) nobody listens and nothing is sent.
void Session::announce()
{
    announcer.triggerAsyncUpdate();

    if (juce::MessageManager::existsAndIsCurrentThread())
        announcer.handleUpdateNowIfNeeded();
}
