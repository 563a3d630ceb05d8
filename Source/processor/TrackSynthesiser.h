#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A track's voice engine: a juce::Synthesiser that can replace its one sound in place
// and steal voices without touching the heap, so both are safe on the audio thread.
class TrackSynthesiser : public juce::Synthesiser
{
public:
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    // Makes `newSound` the synthesiser's only sound, as one step under the lock that
    // rendering takes. The previous sound loses the synthesiser's reference; whoever
    // else holds it decides when it is freed.
    void replaceSound (const juce::SynthesiserSound::Ptr& newSound);

protected:
    // JUCE's own version rebuilds a list of voices on every steal, which frees and
    // allocates memory. Every voice of a track plays the same note, so the oldest voice
    // on that note, else the oldest released one, else the oldest one, is the choice.
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;
};
