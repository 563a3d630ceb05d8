#pragma once

#include "Tracks.h"
#include "kitimport/KitImport.h"
#include "state/CustomSample.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// Brings the kit of another program (a Hydrogen drumkit or an SFZ instrument) onto the
// tracks: reads it, chooses its instruments for the eight tracks, and decodes their
// layers and takes into own samples, which states and user kits then keep like any
// other. Reading and decoding run on whatever thread calls them (the processor gives it
// a thread of its own, so that the editor stays responsive); nothing here touches the
// processor. Each take is cut to ten seconds, and a kit's decoded audio is capped.
namespace zembatrix::kitimporter
{
    // The most decoded audio one kit may bring (32-bit floats) unless the caller gives its
    // own budget: 256 MB.
    constexpr juce::int64 maxKitBytes = (juce::int64) 256 * 1024 * 1024;

    using TrackChoice = std::array<int, numTracks>; // an instrument per track; -1: the track stays

    struct Imported
    {
        kitimport::Kit kit;                                                     // everything the kit holds, for the tracks' menus
        TrackChoice choice;                                                     // which instrument each track took
        std::array<std::shared_ptr<const SampleLayers>, numTracks> instruments; // decoded; null where none
        std::array<int, numTracks> chokeGroups {};                              // 1 to 4 where two chosen tracks share a group, else 0
        juce::StringArray report;                                               // what was left out or cut, and why
        juce::File source;                                                      // the kit's file or folder, as given

        // The instruments chosen need more decoded audio than the budget: nothing was
        // kept, and the report says so in one line.
        bool tooLarge = false;
    };

    // Reads the kit at `path` (unpacking an archive inside `scratchFolder`) and decodes
    // the instruments `choice` names, or the automatic choice when it is not given.
    // The chosen instruments decode in parallel, one thread per core. `progress` goes
    // from 0 to 1 while takes decode; `shouldStop` is asked before each take (true: the
    // import ends at once with what it has). `budgetBytes` is the most decoded audio the
    // chosen instruments may hold in memory: takes beyond it are streamed from disk past
    // their heads, and a kit whose heads alone need more is not imported at all.
    Imported import (const juce::File& path, const juce::File& scratchFolder, std::optional<TrackChoice> choice,
                     std::atomic<float>* progress = nullptr, const std::function<bool()>& shouldStop = {}, juce::int64 budgetBytes = maxKitBytes);

    // The one line that says a kit was too large for a budget.
    juce::String tooLargeMessage (juce::int64 budgetBytes);

    // Memory that imported takes may hold, shared by the instruments that decode against
    // it on several threads. A take goes into memory whole only while `reserve` stays
    // free for the heads of the takes that do not fit and are streamed: room for a mono
    // head of each of `takes` takes (half the budget when not given). `left` is set to -1
    // once even a head does not fit.
    struct MemoryBudget
    {
        explicit MemoryBudget (juce::int64 bytes, int takes = 0);

        bool isOver() const noexcept { return left.load() < 0; }

        const juce::int64 total, reserve;
        std::atomic<juce::int64> left;
        DiskStreamer::Target streamed; // where the takes that do not fit go
    };

    // How many takes an instrument's layers name (a take shared by layers counts for each).
    int countTakes (const kitimport::Instrument&);

    // One instrument's layers, each take decoded from its file and cut at ten seconds;
    // nothing when no take could be decoded, or when `shouldStop` (asked before each
    // take) says so. `budget` is the decoded bytes still allowed in memory, and may be
    // shared by instruments decoding on other threads: a take that does not fit is
    // streamed (only its head counts), and one whose head does not fit either marks it
    // over, and this and every instrument decoding against it give nothing.
    std::shared_ptr<const SampleLayers> decodeInstrument (const kitimport::Instrument&, juce::AudioFormatManager&, juce::StringArray& report,
                                                          MemoryBudget& budget, std::atomic<float>* progress = nullptr,
                                                          std::atomic<int>* takesDone = nullptr, int totalTakes = 1,
                                                          const std::function<bool()>& shouldStop = {}, const SampleLayers::Source& source = {});

    // Runs `work` on the calling thread and on helper threads, one per further core (at
    // most one per further track), and returns when all have returned. Each `work` takes
    // its next piece from a shared counter until none is left.
    void onEveryCore (const std::function<void()>& work);

    // The choke groups of the chosen instruments: where two tracks' instruments share a
    // mute group (Hydrogen) or silence each other (SFZ), those tracks share one of the
    // four choke groups.
    std::array<int, numTracks> chokeGroupsFor (const kitimport::Kit&, const TrackChoice&, juce::StringArray& report);

    // The mixer settings an instrument asks for, as the track's volume (0 to 1; the
    // kit's unity gain is the track's default volume, 0.8) and pan (0 to 1).
    float volumeFor (const kitimport::Instrument&);
    float panFor (const kitimport::Instrument&);
} // namespace zembatrix::kitimporter
