#pragma once

#include "engine/OneShotVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A track's voice engine: a juce::Synthesiser with one-shot voices that can replace its
// one sound in place and steal voices without touching the heap, so both are safe on
// the audio thread. It renders a track in mono (channel 0 only) whenever only mono
// sounds play and nothing asks for stereo, which halves the work of most tracks.
class TrackSynthesiser : public juce::Synthesiser
{
public:
    // Adds `count` one-shot voices that take their pitch from `trackPitch` and their
    // shape from `trackShape` at each hit.
    void addOneShotVoices (int count, const std::atomic<int>& trackPitch, const TrackShape& trackShape = unshapedTrack);

    // Makes `newSound` the synthesiser's only sound, as one step under the lock that
    // rendering takes. The previous sound loses the synthesiser's reference; whoever
    // else holds it decides when it is freed.
    void replaceSound (const juce::SynthesiserSound::Ptr& newSound);

    // Renders the block into `buffer`, in stereo when `stereo` is set or when a stereo
    // sound is playing or may start; returns whether both channels were written (when
    // not, channel 1 is left as it was and channel 0 holds the track).
    bool renderTrack (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int numSamples, bool stereo);

protected:
    // The choke marker stops every voice (see zembatrix::chokeMarker); every other event
    // goes to juce::Synthesiser.
    void handleMidiEvent (const juce::MidiMessage&) override;

    // JUCE's own version rebuilds a list of voices on every steal, which frees and
    // allocates memory. Every voice of a track plays the same note, so the oldest voice
    // on that note, else the oldest released one, else the oldest one, is the choice.
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;

private:
    bool needsStereo() const noexcept;

    bool renderInStereo = true; // read by the voices while they render
};
