#pragma once

#include "Tracks.h"
#include "catalogue/Grooves.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <optional>

// Plays the compiled-in grooves as note events of the tracks, into a block's MIDI before
// it is routed to the tracks, so that volume, mute, pan, chokes and expressive hits all
// apply. Requests come from the message thread through atomics; addEvents runs on the
// audio thread and allocates, locks and waits for nothing.
//
// Timing. A looping groove (main, variation) is locked to a timeline in quarter notes:
// the host's position while following the host, or its own count from Play when free. A
// hit sounds wherever the timeline passes its place in the loop, so a jump or a loop in
// the host continues from the right step, and tempo changes take effect at once. A hit
// lasts one step (its note-off comes a step later), the way a drum pattern in a host
// sends it; whatever is still held when the timeline stops or jumps is released then.
//
// Changes. Another looping groove takes over at the next bar line. A fill, break, intro
// or ending plays once, placed so that it ends where the running groove's phrase ends
// (a fill takes the phrase's last bar), then the looping groove goes on; after an
// ending the player is quiet until it is started again (Play, or the transport starting
// again).
class GroovePlayer
{
public:
    GroovePlayer();

    //==============================================================================
    // Any thread.

    // Chooses a groove (an index of zembatrix::grooves) or none (-1).
    void choose (int grooveIndex) noexcept;
    int chosen() const noexcept { return requested.load (std::memory_order_relaxed); }

    // Following the host's transport, or running free with its own tempo.
    void setFree (bool free) noexcept { freeMode.store (free, std::memory_order_relaxed); }
    bool isFree() const noexcept { return freeMode.load (std::memory_order_relaxed); }

    static constexpr double minTempo = 40.0, maxTempo = 240.0, defaultTempo = 120.0;
    void setFreeTempo (double bpm) noexcept;
    double freeTempo() const noexcept { return tempo.load (std::memory_order_relaxed); }

    // Play and Stop. Free: starts at once from the groove's beginning, or stops. Following
    // the host: lets the groove play with the transport, or keeps it quiet.
    void play() noexcept;
    void stop() noexcept;

    // Plays the style's fill once, so that it ends where the running groove's phrase
    // ends, without changing the groove chosen.
    void fill() noexcept { fillCount.fetch_add (1, std::memory_order_release); }

    // The style whose grooves the Groove parameter counts: the chosen groove's, else
    // the one set here (the kit's).
    void setParameterStyle (int styleIndex) noexcept { parameterStyle.store (styleIndex, std::memory_order_relaxed); }
    int styleForParameter() const noexcept;
    // Playing: Play was pressed last, and (free) no ending has finished since.
    bool isPlaying() const noexcept
    {
        return wantsToPlay.load (std::memory_order_relaxed)
               && playCount.load (std::memory_order_acquire) != endedPlay.load (std::memory_order_acquire);
    }

    // What sounds now, for the editor: the groove (the one-shot while it plays, else the
    // looping one; -1 when quiet) and where in its bar, in beats of a quarter note.
    int sounding() const noexcept { return soundingGroove.load (std::memory_order_relaxed); }
    double beatInBar() const noexcept { return beatPosition.load (std::memory_order_relaxed); }

    // The host's tempo as the player last saw it (the default before any host block).
    double hostTempo() const noexcept { return lastHostTempo.load (std::memory_order_relaxed); }

    //==============================================================================
    // Audio thread.

    // The host's transport, as much of it as the player needs.
    struct Transport
    {
        bool playing = false;
        double ppq = 0.0; // quarter notes since the song's start
        double bpm = 120.0;
    };

    // Adds the groove's note-ons and note-offs for the next `numSamples` samples to
    // `midi` (each event at its sample, in time order), on each track's current note.
    // `host` is the host's transport when there is one; without it the player runs
    // free whatever its mode. Events beyond `reservedBytes` of `midi` are dropped.
    // `playing` says how (intensity, humanise, feel).
    void addEvents (juce::MidiBuffer& midi, int numSamples, double sampleRate, const std::optional<Transport>& host,
                    const std::array<std::atomic<int>, zembatrix::numTracks>& trackNotes, int reservedBytes,
                    const zembatrix::grooves::Playing& playing = {}) noexcept;

    // MIDI channel of the groove's notes.
    static constexpr int channel = 10;

private:
    struct Output;
    void emit (Output&, double from, double to) noexcept;
    void emitGroove (Output&, int groove, double origin, double from, double to, bool once) noexcept;
    void emitHit (Output&, int track, int velocity, double time, double stepQuarters) noexcept;

    // Where a hit lands in one pass of a groove, placed once per pass and kept: a moved
    // hit is near several blocks' windows.
    std::optional<zembatrix::grooves::Placed> placedHit (int groove, int hitIndex, std::int64_t passStart) noexcept;

    static constexpr size_t maxHitsPerGroove = 1024; // more than 8 tracks x 4 bars x 24 steps
    struct PlacementCache
    {
        int groove = -1;
        std::int64_t pass = 0;
        zembatrix::grooves::Playing how;
        std::array<std::int32_t, maxHitsPerGroove> tick {}; // unplaced, silent, or the tick
        std::array<std::uint8_t, maxHitsPerGroove> velocity {};
    };
    PlacementCache placements;

    // The hits of a block that moved hits land in, sorted by time before they are sent.
    struct Candidate
    {
        double time;
        int index, velocity;
    };

    std::array<Candidate, maxHitsPerGroove> candidates {};
    void placeOneShot (int groove, double now) noexcept;
    void releaseHeld (Output&, int samplePosition) noexcept;
    void takeRequests (double now) noexcept;
    void start (double now) noexcept;
    void stopSounding (Output&) noexcept;
    double nextBarLine (double now) const noexcept;

    // Requests (any thread), each with a count so that the audio thread sees a new one.
    std::atomic<int> requested { -1 }, requestCount { 0 };
    std::atomic<bool> freeMode { false }, wantsToPlay { true };
    std::atomic<int> playCount { 0 }, fillCount { 0 }, parameterStyle { 0 };
    // Written by the audio thread alone: the count of the Play that a free ending closed
    // (-1: none), so that Play and Stop stay the only writers of wantsToPlay.
    std::atomic<int> endedPlay { -1 };
    std::atomic<double> tempo { defaultTempo };

    // For the editor.
    std::atomic<int> soundingGroove { -1 };
    std::atomic<double> beatPosition { 0.0 };
    std::atomic<double> lastHostTempo { defaultTempo };

    // The audio thread's own.
    int seenRequests = 0, seenPlays = 0, seenFills = 0;
    zembatrix::grooves::Playing how; // this block's
    bool running = false, ended = false, wasFree = false;
    int loop = -1;           // the looping groove, locked to `loopOrigin`
    double loopOrigin = 0.0; // a time at which the loop is at its start
    int pendingLoop = -1;    // takes over at `pendingAt`
    double pendingAt = 0.0;
    int oneShot = -1; // plays once from `oneShotStart`
    double oneShotStart = 0.0;
    double freePosition = 0.0;                             // quarters since Play, when free
    double expectedNext = 0.0;                             // where the host's next block should start
    double windowEnd = 0.0;                                // where the last block's share of the timeline ended
    std::array<double, zembatrix::numTracks> releaseAt {}; // when each held hit's note-off is due; < 0: none held
    std::array<int, zembatrix::numTracks> heldNote {};
};
