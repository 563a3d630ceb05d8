#pragma once

#include "FixedTable.h"

#include <array>

// Tracks are numbered 1 to 8 in texts, menus and parameter IDs; every per-track array
// is indexed 0 to 7. These helpers are the one place that says so.
namespace zembatrix
{
    constexpr int numTracks = 8;

    // Tracks 3 to 6 are the only ones with an effect chain.
    constexpr int firstEffectTrack = 3;
    constexpr int numEffectTracks = 4;

    constexpr int indexOf (int trackNumber) noexcept { return trackNumber - 1; }
    constexpr int trackNumberOf (int index) noexcept { return index + 1; }
    constexpr bool isValidTrackNumber (int trackNumber) noexcept { return trackNumber >= 1 && trackNumber <= numTracks; }

    constexpr bool isEffectTrack (int trackNumber) noexcept
    {
        return trackNumber >= firstEffectTrack && trackNumber < firstEffectTrack + numEffectTracks;
    }

    // Index into the per-effect-track arrays (0 for track 3 ... 3 for track 6).
    constexpr int effectIndexOf (int trackNumber) noexcept { return trackNumber - firstEffectTrack; }

    // The fixed default trigger notes of tracks 1 to 8: the white keys from C1 to C2.
    constexpr auto defaultNotes = exactly<numTracks> ({ 36, 38, 40, 41, 43, 45, 47, 48 });

    // The order in which the track synthesisers are rendered: the effect tracks first.
    constexpr auto renderOrder = exactly<numTracks> ({ 3, 4, 5, 6, 1, 2, 7, 8 });

    // Choke groups a track can join (0 is none).
    constexpr int numChokeGroups = 4;

    // The track menu's item ids (a track number button's right-click menu), in disjoint
    // ranges: the choke groups, the outputs, "Edit..." and the instruments of the kit
    // imported last, of which an import keeps at most maxImportedInstruments.
    namespace trackmenu
    {
        constexpr int chokeItemBase = 100;  // + group, 0 (none) to numChokeGroups
        constexpr int outputItemBase = 200; // + 0 main, + 1 own
        constexpr int editItemId = 400;
        constexpr int maxImportedInstruments = 4096;
        constexpr int importedInstrumentItemBase = 1000; // + instrument index

        constexpr bool isImportedInstrumentItem (int itemId) noexcept
        {
            return itemId >= importedInstrumentItemBase && itemId < importedInstrumentItemBase + maxImportedInstruments;
        }

        static_assert (chokeItemBase + numChokeGroups < outputItemBase && outputItemBase + 1 < editItemId && editItemId < importedInstrumentItemBase);
    } // namespace trackmenu

    // Output buses a host may add beside the main stereo bus; the extra ones stay silent.
    constexpr int maxOutputBuses = 16;

    // In a track's own MIDI stream, a one-byte event (an undefined MIDI status, dropped
    // from what hosts send) that tells its voices to stop: a hit in its choke group.
    constexpr unsigned char chokeMarker = 0xfd;
} // namespace zembatrix
