#pragma once

#include "Tracks.h"
#include "catalogue/InstrumentCatalogue.h"
#include "engine/TrackEngine.h"
#include "state/CustomSample.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>

// The model's room: the eight tracks as the user set them up (each track's instrument,
// note and own sample, and the expressive switch) and the sounds built from them. It
// runs on the message thread, or on a host's thread that restores a state; the
// model's modelLock (Session) keeps the two apart. Building a sound decodes, here and only
// here; the finished sound crosses to the engine through TrackEngine::installSound.
class TrackSetup
{
public:
    explicit TrackSetup (TrackEngine&);

    //==============================================================================
    // Per track, indexed 0 to 7.
    std::array<juce::String, zembatrix::numTracks> instrumentNames;    // catalogue identifier, or an own sample's name
    std::array<int, zembatrix::numTracks> selectedNotes {};            // the note chosen for the track
    std::array<CustomSample::Ptr, zembatrix::numTracks> customSamples; // null: it plays the catalogue's recording
    std::array<zembatrix::Recording, zembatrix::numTracks> recordings; // the bytes its sound is decoded from

    // An own instrument with velocity layers and alternate takes (an imported kit's); its
    // main take is the track's customSamples entry. Null for a single own sample.
    std::array<std::shared_ptr<const SampleLayers>, zembatrix::numTracks> sampleLayers;

    // "Expressive hits": catalogue instruments play velocity layers and take turns among
    // alternate takes (own samples play as they are).
    bool expressive = false;

    //==============================================================================
    // Makes a track answer to its selected note and rebuilds its sound from its
    // recording. A recording that cannot be decoded leaves the sound it had.
    void loadTrackSound (int trackIndex);

    // Where each track's recording comes from when all eight are reloaded: its name
    // looked up in the catalogue, the own sample in customSamples, or what it had (for a
    // track whose stored sample was damaged or is missing).
    enum class Source
    {
        byName,
        ownSample,
        keep
    };

    void loadTracks (const std::array<Source, zembatrix::numTracks>& sources);
    void loadAllTrackSounds() { loadTracks ({}); }

    // The source that gives every track what it plays now: its own sample, or its
    // catalogue recording by name.
    std::array<Source, zembatrix::numTracks> currentSources() const;

    // Rebuilds all eight sounds, keeping recordings and notes (the switch changed).
    void rebuildTrackSounds();

    // Rebuilds the sounds of tracks that now play backwards but whose sound has no
    // reversed takes yet (the reverse parameter may change on any thread; this runs on
    // the message thread). True when any was rebuilt.
    bool rebuildWhereReverseChanged();

    // A catalogue instrument, or an own sample, on a track; the note stays.
    void setInstrument (int trackIndex, const zembatrix::CatalogueEntry&);
    void setOwnSample (int trackIndex, const CustomSample::Ptr&);
    void setSampleLayers (int trackIndex, const std::shared_ptr<const SampleLayers>&);

    // A new note for a track, at once.
    void setNote (int trackIndex, int note);

    // Every sound built is kept until no track, slot or voice holds it and no block that
    // may have taken it from a slot is still running, so that a replaced sound is always
    // freed here, never by a voice letting go of it on the audio thread. The processor's
    // housekeeping timer calls this.
    // Takes soundPoolLock; message thread (the housekeeping timer).
    void releaseUnusedSounds();
    int numKeptSounds(); // takes soundPoolLock

    juce::AudioFormatManager formatManager;

private:
    // Decodes a track's recording (with its expressive set, when the switch is on) into
    // a sound for its active note; nullptr when the recording cannot be read.
    TrackSound::Ptr buildTrackSound (int trackIndex);
    TrackSound::Ptr buildExpressiveSound (int trackIndex, int note);
    TrackSound::Ptr withReversedTakes (std::vector<TrackSound::Layer> layers, int note, int trackIndex);
    bool reversedWanted (int trackIndex) const;
    SampleAudio::Ptr decodeRecording (const void* data, int size);
    void installTrackSound (int trackIndex);
    void handOver (int trackIndex, const TrackSound::Ptr&); // into the pool and to the engine, under soundPoolLock

    TrackEngine& engine;

    juce::ReferenceCountedArray<TrackSound> soundPool;
    juce::CriticalSection soundPoolLock;

    JUCE_DECLARE_NON_COPYABLE (TrackSetup)
};
