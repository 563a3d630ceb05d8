#include "processor/TrackSynthesiser.h"

void TrackSynthesiser::replaceSound (const juce::SynthesiserSound::Ptr& newSound)
{
    const juce::ScopedLock sl (lock);

    // Replacing in place never resizes the array, so it never allocates or frees.
    if (sounds.isEmpty())
        sounds.add (newSound);
    else
        sounds.set (0, newSound);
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
