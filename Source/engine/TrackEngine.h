#pragma once

#include "Tracks.h"
#include "engine/TrackSynthesiser.h"
#include "parameters/PluginParameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// Every atomic the audio thread reads or writes must be free of locks on this platform:
// a std::atomic that falls back to a lock could make the audio thread wait.
static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free
                   && std::atomic<double>::is_always_lock_free && std::atomic<juce::uint64>::is_always_lock_free
                   && std::atomic<juce::uint32>::is_always_lock_free && std::atomic<void*>::is_always_lock_free,
               "the audio thread's atomics must be lock-free");

// The audio thread's room. Everything in Source/engine runs inside processBlock unless
// it says "message thread": it allocates nothing, decodes nothing, does no file or
// console I/O and touches no Component. It reads the parameter mirror and the atomics
// below without locks. The only locks it takes are each track synthesiser's own and
// each juce::IIRFilter's spin lock, always with a try (TrackSynthesiser::renderTrack)
// or while no other thread can hold them: nothing else takes them while blocks run.
//
// The engine: the eight track synthesisers and their one-shot voices, each track's own
// stream of MIDI (its note-ons scaled by its volume, silenced by its mute, preceded by
// the chokes of its group), the effect chains of tracks 3 to 6, pan, track outputs,
// stems and the master level.
class TrackEngine
{
public:
    explicit TrackEngine (const PluginParameters&);

    //==============================================================================
    // Message thread.

    // Tunes the synthesisers and reverbs to the device rate and sizes the scratch
    // buffer for the largest block.
    void prepare (double sampleRate, int maximumBlockSize);

    // Makes `sound` what a track (index 0 to 7) plays from its next block on, through
    // the track's sound slot: the audio thread never waits for it. The sound it replaces
    // lives on in the voices still playing it; the caller keeps every sound until none
    // holds it and replacedSoundsMayBeFreed() says the audio thread can no longer be
    // taking it, so that none is ever freed there.
    void installSound (int trackIndex, const TrackSound::Ptr& sound);

    // True once every block that may have begun while a replaced sound was still in its
    // slot has ended, or while no block runs. Ask it under the same lock as installSound.
    bool replacedSoundsMayBeFreed() const noexcept;

    // How many times the audio thread had to wait for a lock: none is shared with any
    // other thread, so this stays 0. Any thread.
    juce::uint64 lockWaits() const noexcept;

    // The sound each track plays now, as installSound last gave it.
    std::array<TrackSound::Ptr, zembatrix::numTracks> sounds;

    // How long the engine may keep sounding once its input stops: the longest sound of
    // any track at that track's pitch, plus a voice's release, plus the reverb's decay
    // while a reverb runs. Any thread.
    double tailSeconds() const noexcept;

    //==============================================================================
    // Audio thread: the steps of a block, in the order a note takes them.

    // Offline, a block may wait for a streamed take's disk reads (TrackSynthesiser).
    void setOffline (bool offline) noexcept
    {
        for (auto& synth : synths)
            synth.setOffline (offline);
    }

    // Clears the output (and the stems, when captured). Every block begins here and ends
    // with finishBlock.
    void startBlock (juce::AudioBuffer<float>& output) noexcept;
    void finishBlock() noexcept;

    // The first channel of the output each track plays into (0: the main output).
    void setTrackChannel (int trackIndex, int firstChannel) noexcept { trackChannels[(size_t) trackIndex] = firstChannel; }

    // Splits the block's merged events into each track's own stream: its note-ons on its
    // note rewritten with its volume or mute, the chokes of its group at the samples
    // where another track of the group sounds, everything else unchanged.
    void routeNotesToTracks (const juce::MidiBuffer& merged) noexcept;

    // Renders the tracks, in their fixed order, over a piece of the block (at most
    // maxPieceSize() samples): each through its synthesiser into the scratch buffer,
    // its effect chain when switched on, and its pan into the mix or its own output.
    void renderTracks (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept;
    int maxPieceSize() const noexcept { return trackBuffer.getNumSamples(); }

    void applyMasterLevel (juce::AudioBuffer<float>& output) noexcept;

    // Stems: when set, each block also adds every track's contribution (after its pan and
    // effects, scaled by the master level) to its own channel pair of `stems`. For the
    // offline renderer; set while no block runs.
    void captureStems (juce::AudioBuffer<float>* stems) noexcept { stemBuffer = stems; }

    //==============================================================================
    // Per track, indexed 0 to 7, written by the message thread and read here.
    std::array<std::atomic<int>, zembatrix::numTracks> activeNotes {}; // the note its sound answers to
    std::array<std::atomic<int>, zembatrix::numTracks> hitPitches {};  // the pitch of its latest hit; written by the audio thread alone
    std::array<std::atomic<int>, zembatrix::numTracks> chokeGroups {}; // 0: none, else 1 to numChokeGroups
    std::array<std::atomic<bool>, zembatrix::numTracks> ownOutputs {}; // false: the main output

    std::array<TrackSynthesiser, zembatrix::numTracks> synths;

    // Each track's shaping, as its voices read it (the parameter mirror's fields).
    std::array<TrackShape, zembatrix::numTracks> shapes;

    //==============================================================================
    // The effect chains. runEffectChain runs effect track k's high-pass / low-pass /
    // reverb chain (k = 0 for track 3 ... 3 for track 6) in place over the first n
    // samples of both channels.
    void runEffectChain (int k, juce::AudioBuffer<float>& buffer, int n) noexcept;

    // Per effect track: a high-pass and a low-pass filter for each channel.
    static constexpr int filtersPerEffectTrack = 4;
    std::array<juce::IIRFilter, zembatrix::numEffectTracks * filtersPerEffectTrack> fxFilters;
    std::array<juce::Reverb, zembatrix::numEffectTracks> fxReverbs;
    juce::Reverb::Parameters reverbParameters;

    // Effect chains rest while their track is silent and every tail has died away (below
    // -120 dBFS); false keeps them running for ever, which only tests want.
    bool effectsMayRest = true;

    // The device rate given to prepare; the filters are computed for it.
    double currentSampleRate = 44100.0;

    // The scratch buffer that every track renders into in turn.
    juce::AudioBuffer<float> trackBuffer;

private:
    void routeNoteOn (size_t trackIndex, const juce::uint8* noteOn, int samplePosition) noexcept;
    int velocityFor (size_t trackIndex, int velocity) const noexcept;

    // A hit in a choke group, to be passed on to the other tracks of the group: where in
    // the block, and to which tracks (a bit each).
    struct Choke
    {
        int position;
        unsigned int tracks;
    };

    void findChokes (const juce::MidiBuffer& merged) noexcept;
    void sendChoke (const Choke&) noexcept;
    const juce::MidiBuffer& eventsOfPiece (const juce::MidiBuffer& trackEvents, int startSample, int numSamples) noexcept;
    void panIntoMix (size_t trackIndex, bool stereo, juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept;

    // Runs effect track k's chain for a block the track rendered into trackBuffer (or
    // left clear), or lets it rest.
    void runOrRestEffectChain (int k, int numSamples) noexcept;
    double filterFrequency (const std::atomic<float>& setting) const noexcept;

    // The time the reverb's slowest comb takes to fall by 60 dB.
    double reverbDecaySeconds() const noexcept;

    const PluginParameters& parameters;

    // Each track's stream of the block, and a piece of one. Their storage is reserved
    // once and never grows here; events beyond it are dropped.
    std::array<juce::MidiBuffer, zembatrix::numTracks> trackMidi;
    juce::MidiBuffer pieceMidi;

    // Per effect track: how long its chain has had only silence to work on, the loudest
    // sample that entered it since it last rested, and whether it rests now.
    static constexpr int numEffectStages = 3; // high-pass, low-pass, reverb

    struct EffectRest
    {
        juce::int64 silentSamples = 0;
        float inputPeak = 0.0f;
        bool resting = true;
        std::array<bool, numEffectStages> stageUsed {}; // which stages ran since the last rest
    };

    std::array<EffectRest, zembatrix::numEffectTracks> effectRest;

    // Per block: the first output channel of each track's output, and the chokes found.
    std::array<int, zembatrix::numTracks> trackChannels {};
    std::array<Choke, 1024> chokes {};
    int numChokes = 0;
    juce::AudioBuffer<float>* stemBuffer = nullptr;

    // Whether a block is being rendered, how many have ended, and how many had ended
    // when a sound was last handed over. Sequentially consistent on purpose, with the
    // sound slots (SoundSlot): each side stores, then loads what the other stored, and
    // only one total order of those operations guarantees that a replaced sound is not
    // freed while a block may still be taking it.
    std::atomic<bool> rendering { false };
    std::atomic<juce::uint64> blocksDone { 0 }, blocksDoneAtHandOver { 0 };

    // Seconds of each track's longest take at its recording rate, for tailSeconds.
    std::array<std::atomic<double>, zembatrix::numTracks> soundSeconds {};

    JUCE_DECLARE_NON_COPYABLE (TrackEngine)
};
