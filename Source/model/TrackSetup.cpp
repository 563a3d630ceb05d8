#include "model/TrackSetup.h"
#include "state/SoundDecoding.h"

#include <cmath>

namespace
{
    constexpr double maxSampleLengthSeconds = 10.0;
} // namespace

TrackSetup::TrackSetup (TrackEngine& engineToFeed) : engine (engineToFeed) { formatManager.registerBasicFormats(); }

//==============================================================================
SampleAudio::Ptr TrackSetup::decodeRecording (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    auto stream = std::make_unique<juce::MemoryInputStream> (data, (size_t) size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (std::move (stream)));
    return reader != nullptr ? zembatrix::sounds::decode (*reader, maxSampleLengthSeconds) : nullptr;
}

TrackSound::Ptr TrackSetup::buildTrackSound (int trackIndex)
{
    const auto t = (size_t) trackIndex;

    // A note outside the MIDI range can never be played: its sound answers to nothing.
    const auto note = engine.activeNotes[t].load();
    const auto answeredNote = note >= 0 && note < 128 ? note : -1;

    // Own samples were decoded once, when they were loaded.
    if (sampleLayers[t] != nullptr && customSamples[t] == sampleLayers[t]->main())
    {
        std::vector<TrackSound::Layer> layers;

        for (const auto& layer : sampleLayers[t]->layers)
        {
            auto& built = layers.emplace_back();
            built.loVelocity = layer.loVelocity;
            built.hiVelocity = layer.hiVelocity;

            for (const auto& take : layer.takes)
                built.takes.push_back ({ take.sample->audio,
                                         juce::Decibels::decibelsToGain (take.gainDb),
                                         std::pow (2.0, take.cents / 1200.0),
                                         {},
                                         take.randomLo,
                                         take.randomHi });
        }

        auto sound = withReversedTakes (std::move (layers), answeredNote, trackIndex);

        if (sound != nullptr)
        {
            sound->setVelocityGains (sampleLayers[t]->velocityGains);
            sound->setStopping (sampleLayers[t]->polyphony, sampleLayers[t]->offSeconds);
        }

        return sound;
    }

    if (customSamples[t] != nullptr)
        return withReversedTakes ({ TrackSound::Layer { { { customSamples[t]->audio, 1.0f, 1.0, {} } } } }, answeredNote, trackIndex);

    if (expressive)
        if (auto sound = buildExpressiveSound (trackIndex, answeredNote))
            return sound;

    if (auto audio = decodeRecording (recordings[t].data, recordings[t].size))
        return withReversedTakes ({ TrackSound::Layer { { { audio, 1.0f, 1.0, {} } } } }, answeredNote, trackIndex);

    return nullptr;
}

TrackSound::Ptr TrackSetup::withReversedTakes (std::vector<TrackSound::Layer> layers, int note, int trackIndex)
{
    // A track that plays backwards gets its takes backwards as well, made here and not
    // when a hit starts.
    if (reversedWanted (trackIndex))
        for (auto& layer : layers)
            for (auto& take : layer.takes)
                take.reversed = zembatrix::sounds::reversedOf (*take.audio);

    return new TrackSound (std::move (layers), note);
}

bool TrackSetup::reversedWanted (int trackIndex) const
{
    const auto* reverse = engine.shapes[(size_t) trackIndex].reverse;
    return reverse != nullptr && reverse->load();
}

bool TrackSetup::rebuildWhereReverseChanged()
{
    bool any = false;

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto& sound = engine.sounds[(size_t) t];

        if (sound != nullptr && reversedWanted (t) && ! sound->hasReversedTakes())
        {
            installTrackSound (t);
            any = true;
        }
    }

    return any;
}

TrackSound::Ptr TrackSetup::buildExpressiveSound (int trackIndex, int note)
{
    const auto& recording = recordings[(size_t) trackIndex];
    const auto* set = zembatrix::findExpressiveSet (recording.data);

    if (set == nullptr)
        return nullptr;

    // Every take decodes, or the track plays its one recording as it would with the
    // switch off.
    std::vector<TrackSound::Layer> layers;

    for (int l = 0; l < set->numLayers; ++l)
    {
        const auto& layer = set->layers[(size_t) l];
        auto& takes = layers.emplace_back().takes;

        for (int k = 0; k < layer.numTakes; ++k)
        {
            const auto& take = layer.takes[(size_t) k];
            const auto isRecording = take.data == nullptr;
            auto audio = isRecording ? decodeRecording (recording.data, recording.size) : decodeRecording (take.data, take.size);

            if (audio == nullptr)
                return nullptr;

            takes.push_back ({ audio, juce::Decibels::decibelsToGain (take.gainDb), 1.0, {} });
        }

        if (takes.empty())
            return nullptr;
    }

    if (layers.empty() || set->layers[(size_t) set->numLayers - 1].takes[0].data != nullptr)
        return nullptr;

    return withReversedTakes (std::move (layers), note, trackIndex);
}

void TrackSetup::handOver (int trackIndex, const TrackSound::Ptr& sound)
{
    const juce::ScopedLock sl (soundPoolLock);
    soundPool.add (sound);
    engine.installSound (trackIndex, sound);
}

void TrackSetup::releaseUnusedSounds()
{
    const juce::ScopedLock sl (soundPoolLock);

    // While a block that began before the last hand-over runs, it may be taking the sound
    // that was replaced: nothing is freed until it has ended.
    if (! engine.replacedSoundsMayBeFreed())
        return;

    // A count of 1 is the pool's own reference: no slot, voice or track holds the sound
    // any more, and none can take it again.
    for (int i = soundPool.size(); --i >= 0;)
        if (soundPool.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            soundPool.remove (i);
}

int TrackSetup::numKeptSounds()
{
    const juce::ScopedLock sl (soundPoolLock);
    return soundPool.size();
}

//==============================================================================
void TrackSetup::loadTrackSound (int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= zembatrix::numTracks)
        return;

    engine.activeNotes[(size_t) trackIndex] = selectedNotes[(size_t) trackIndex];
    installTrackSound (trackIndex);
}

void TrackSetup::installTrackSound (int trackIndex)
{
    // Decode before any lock is taken; the sound reaches the engine through an atomic
    // slot (TrackEngine::installSound), under soundPoolLock only.
    auto sound = buildTrackSound (trackIndex);

    if (sound == nullptr)
        return;

    handOver (trackIndex, sound);
    releaseUnusedSounds();
}

void TrackSetup::rebuildTrackSounds()
{
    for (int t = 0; t < zembatrix::numTracks; ++t)
        installTrackSound (t);
}

std::array<TrackSetup::Source, zembatrix::numTracks> TrackSetup::currentSources() const
{
    std::array<Source, zembatrix::numTracks> sources {};

    for (size_t t = 0; t < sources.size(); ++t)
        sources[t] = customSamples[t] != nullptr ? Source::ownSample : Source::byName;

    return sources;
}

void TrackSetup::loadTracks (const std::array<Source, zembatrix::numTracks>& sources)
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        switch (sources[t])
        {
            case Source::byName:
                // A catalogue name replaces an own sample; any other name keeps the
                // recording the track had.
                if (const auto* recording = zembatrix::findRecording (instrumentNames[t]))
                {
                    customSamples[t] = nullptr;
                    sampleLayers[t] = nullptr;
                    recordings[t] = *recording;
                }
                break;

            case Source::ownSample: recordings[t] = { customSamples[t]->flac.getData(), (int) customSamples[t]->flac.getSize() }; break;

            case Source::keep: break;
        }
    }

    for (int t = 0; t < zembatrix::numTracks; ++t)
        loadTrackSound (t);
}

void TrackSetup::setInstrument (int trackIndex, const zembatrix::CatalogueEntry& entry)
{
    const auto t = (size_t) trackIndex;
    customSamples[t] = nullptr;
    sampleLayers[t] = nullptr;
    instrumentNames[t] = entry.identifier;
    recordings[t] = entry.recording;
    loadTrackSound (trackIndex);
}

void TrackSetup::setOwnSample (int trackIndex, const CustomSample::Ptr& sample)
{
    const auto t = (size_t) trackIndex;
    sampleLayers[t] = nullptr;
    customSamples[t] = sample;
    instrumentNames[t] = sample->name;
    recordings[t] = { sample->flac.getData(), (int) sample->flac.getSize() };
    loadTrackSound (trackIndex);
}

void TrackSetup::setSampleLayers (int trackIndex, const std::shared_ptr<const SampleLayers>& layers)
{
    const auto t = (size_t) trackIndex;
    const auto& sample = layers->main();
    sampleLayers[t] = layers;
    customSamples[t] = sample;
    instrumentNames[t] = layers->name;
    recordings[t] = { sample->flac.getData(), (int) sample->flac.getSize() };
    loadTrackSound (trackIndex);
}

void TrackSetup::setNote (int trackIndex, int note)
{
    engine.activeNotes[(size_t) trackIndex] = note;
    selectedNotes[(size_t) trackIndex] = note;
    loadTrackSound (trackIndex);
}
