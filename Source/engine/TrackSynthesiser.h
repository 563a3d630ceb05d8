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
    TrackSynthesiser();

    // Adds `count` one-shot voices that take their pitch from `trackPitch` and their
    // shape from `trackShape` at each hit.
    void addOneShotVoices (int count, const std::atomic<int>& trackPitch, const TrackShape& trackShape = unshapedTrack);

    // Makes `sound` what the track's next hits play, as one atomic store: the audio
    // thread never waits for it. Hits already sounding play on with the sound they
    // started with. The caller keeps `sound` alive while the synthesiser may use it.
    void setSound (TrackSound* sound) noexcept { slot->set (sound); }
    TrackSound* currentSound() const noexcept { return slot->get(); }

    // How many blocks found the synthesiser's lock held by another thread and were
    // skipped for it (the audio thread never waits for it). Nothing but the audio thread
    // takes the lock while blocks run, so this stays 0.
    juce::uint64 lockWaits() const noexcept { return waits.load (std::memory_order_relaxed); }

    // Renders the block into `buffer`, in stereo when `stereo` is set or when a stereo
    // sound is playing or may start; returns whether both channels were written (when
    // not, channel 1 is left as it was and channel 0 holds the track).
    // Audio thread: takes the synthesiser's lock with a try, never a wait.
    bool renderTrack (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int numSamples, bool stereo);

    // Offline (a host's export, the renderer) a block may wait for a streamed take's
    // disk reads, so that nothing ever starves; live it never does. Audio thread, between
    // blocks.
    void setOffline (bool offline) noexcept { readsMayWait = offline; }

protected:
    // The choke marker stops every voice (see zembatrix::chokeMarker); every other event
    // goes to juce::Synthesiser.
    void handleMidiEvent (const juce::MidiMessage&) override;

    // A hit beyond its sound's polyphony stops the oldest hits still sounding first, each
    // fading as its sound says; then juce::Synthesiser starts it.
    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;

    // JUCE's own version rebuilds a list of voices on every steal, which frees and
    // allocates memory. Every voice of a track plays the same note, so the oldest voice
    // on that note, else the oldest released one, else the oldest one, is the choice.
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;

private:
    bool needsStereo() const noexcept;
    bool anyVoiceSounding() const noexcept;

    bool renderInStereo = true; // read by the voices while they render
    bool readsMayWait = false;  // offline: voices wait for streamed takes' disk reads
    SoundSlot* slot = nullptr;  // the synthesiser's only sound, owned by its sound list
    std::atomic<juce::uint64> waits { 0 };
};
