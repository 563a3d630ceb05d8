#pragma once

#include "Tracks.h"
#include "catalogue/Grooves.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// A groove as notes on the tracks' notes, played for a number of bars at a tempo: the
// same notes the groove player plays from the start of a free run, as a Standard MIDI
// File (for a host's track: dragged out of the editor, exported, written by
// zembatrix-render) or as timed events. Message thread or the renderer; no shared state.
namespace zembatrix::grooves
{
    // One note: when it starts and ends, in quarter notes from the start, on which track
    // and note, how hard.
    struct Note
    {
        double start, end;
        int track, note, velocity;
    };

    // The groove's notes over `bars` bars, looped as often as the bars take. Each lasts a
    // step, or up to the track's next hit when that comes sooner.
    // `playing` gives the intensity, humanise and feel they are played with, as the groove
    // player plays them from the start of the timeline.
    std::vector<Note> notesOf (int grooveIndex, int bars, const std::array<int, numTracks>& trackNotes, const Playing& playing = {});

    // Ticks per quarter note in the files: every hit of every groove lands on a tick.
    constexpr int fileTicksPerQuarter = 9600;

    // A type-1 file: a first track with the tempo, the time signature and the groove's
    // name, and a second with the notes on MIDI channel 10.
    juce::MidiFile toMidiFile (int grooveIndex, int bars, double bpm, const std::array<int, numTracks>& trackNotes, const Playing& playing = {});

    // The notes as note-on and note-off events at their samples (the tempo held), for
    // rendering; `lastSample` is the last event's.
    juce::MidiBuffer toEvents (int grooveIndex, int bars, double bpm, double sampleRate, const std::array<int, numTracks>& trackNotes,
                               int& lastSample, const Playing& playing = {});

    // A file name for a groove: "Samba Reggae - Main.mid".
    juce::String fileNameOf (int grooveIndex);
} // namespace zembatrix::grooves
