#include "engine/TrackSynthesiser.h"

#include "Tracks.h"

void TrackSynthesiser::addOneShotVoices (int count, const std::atomic<int>& trackPitch, const TrackShape& trackShape)
{
    for (int i = 0; i < count; ++i)
        addVoice (new OneShotVoice (trackPitch, trackShape, renderInStereo));
}

void TrackSynthesiser::replaceSound (const juce::SynthesiserSound::Ptr& newSound)
{
    const juce::ScopedLock sl (lock);

    // Replacing in place never resizes the array, so it never allocates or frees.
    if (sounds.isEmpty())
        sounds.add (newSound);
    else
        sounds.set (0, newSound);
}

bool TrackSynthesiser::needsStereo() const noexcept
{
    for (auto* sound : sounds)
        if (auto* trackSound = dynamic_cast<TrackSound*> (sound); trackSound != nullptr && trackSound->isStereo())
            return true;

    for (auto* voice : voices)
        if (static_cast<const OneShotVoice*> (voice)->isPlayingStereoSound())
            return true;

    return false;
}

bool TrackSynthesiser::renderTrack (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int numSamples, bool stereo)
{
    // The lock is the one renderNextBlock takes (it may be taken again): a sound swapped
    // in by the message thread lands before the stereo check or after the render.
    const juce::ScopedLock sl (lock);
    renderInStereo = stereo || needsStereo();
    renderNextBlock (buffer, midi, 0, numSamples);
    return renderInStereo;
}

juce::SynthesiserVoice* TrackSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int, int midiNoteNumber) const
{
    juce::SynthesiserVoice* oldestOnNote = nullptr;
    juce::SynthesiserVoice* oldestReleased = nullptr;
    juce::SynthesiserVoice* oldest = nullptr;

    const auto older = [] (juce::SynthesiserVoice* candidate, juce::SynthesiserVoice* current) {
        return current == nullptr || candidate->wasStartedBefore (*current);
    };

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay))
            continue;

        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && older (voice, oldestOnNote))
            oldestOnNote = voice;

        if (voice->isPlayingButReleased() && older (voice, oldestReleased))
            oldestReleased = voice;

        if (older (voice, oldest))
            oldest = voice;
    }

    if (oldestOnNote != nullptr)
        return oldestOnNote;

    return oldestReleased != nullptr ? oldestReleased : oldest;
}

void TrackSynthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    if (message.getRawDataSize() == 1 && message.getRawData()[0] == zembatrix::chokeMarker)
    {
        for (auto* voice : voices)
            static_cast<OneShotVoice*> (voice)->choke();

        return;
    }

    juce::Synthesiser::handleMidiEvent (message);
}
