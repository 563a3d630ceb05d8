#pragma once

#include "Tracks.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// Reading the drum kits of other programs: Hydrogen drumkits (a folder holding
// drumkit.xml, or a .h2drumkit archive) and SFZ instruments. This reads what a kit
// says (instruments, their velocity layers and alternate takes, the files they play,
// mixer settings and mute groups) and never decodes audio; the caller decodes the
// files it needs. Nothing here throws, hangs or reads outside the kit's folder: every
// piece that cannot be used is left out and named in the kit's report. Message thread
// or a background thread; no shared state.
namespace zembatrix::kitimport
{
    // One recording a hit can play: a file inside the kit's folder, and which frames of
    // it to play.
    //
    // A hit may sound several recordings at once (a kit's microphones, a Hydrogen
    // instrument's components): the first is the take itself, the others are in
    // `alsoSounding`, each with its own gain, pan, tuning, delay and envelope, and the
    // importer mixes them into one take.
    struct SampleRef
    {
        juce::File file;         // none for a part that only silences (an SFZ *silence region)
        juce::int64 offset = 0;  // first frame played
        juce::int64 end = -1;    // last frame played (inclusive); -1: to the end of the file
        float gainDb = 0.0f;     // the layer's or region's own gain
        float pitchCents = 0.0f; // transposition when the instrument plays on its own note
        float pan = 0.0f;        // -1 left, 0 centre, 1 right
        float width = 1.0f;      // a stereo recording's width: 1 as recorded, 0 mono, -1 swapped
        bool invert = false;     // phase inverted
        double delaySeconds = 0.0;
        float randomLo = 0.0f, randomHi = 1.0f; // the hit's random values it plays for (SFZ lorand, hirand)

        // A one-shot envelope: seconds of attack, hold and decay, and the level it
        // decays to (1: no envelope).
        double attack = 0.0, hold = 0.0, decay = 0.0;
        float sustain = 1.0f;

        std::vector<SampleRef> alsoSounding;

        bool isSilence() const noexcept { return file == juce::File(); }
        bool needsMixing() const noexcept
        {
            return ! alsoSounding.empty() || isSilence() || pan != 0.0f || width != 1.0f || invert || delaySeconds > 0.0 || attack > 0.0
                   || sustain < 1.0f;
        }
    };

    // The takes of one velocity range; repeated hits in the range take them in turn.
    struct Layer
    {
        int loVel = 1, hiVel = 127; // MIDI velocities, 1 to 127, lo <= hi
        std::vector<SampleRef> takes;
    };

    struct Instrument
    {
        juce::String name;
        int midiNote = -1;         // the note the kit plays it on; -1 when the kit gives none
        float gain = 1.0f;         // mixer setting: linear gain, 0 to 4
        float pan = 0.5f;          // mixer setting: 0 left, 0.5 centre, 1 right
        int chokeGroup = 0;        // 0: none; instruments with the same number silence each other
        std::vector<Layer> layers; // softest first, none empty

        // The gain of a hit at each MIDI velocity, 0 to 127 (SFZ amp_veltrack and
        // amp_velcurve_N); empty: the velocity / 127.
        std::vector<float> velocityGains;

        // How many of its hits may sound at once (SFZ note_polyphony, polyphony; 0: as
        // many as the track has voices): a further hit stops the oldest.
        int polyphony = 0;

        // How long a hit takes to fade when it is stopped, by a choke or by the
        // polyphony, in seconds (SFZ off_mode and off_time); < 0: the track's own
        // short fade.
        double offSeconds = -1.0;
    };

    struct Kit
    {
        juce::String name;
        std::vector<Instrument> instruments; // in the kit's own order, none without a layer
        juce::StringArray skipped;           // one short line per piece left out
        juce::StringArray ignoredOpcodes;    // SFZ opcodes outside the understood set, each once
    };

    // Reads a kit from a Hydrogen drumkit.xml, a folder holding one, a .h2drumkit
    // archive (unpacked into a new folder inside `scratchFolder`, never anywhere else)
    // or an .sfz file. A kit that cannot be read at all comes back with no
    // instruments and the reason in `skipped`.
    Kit readKit (const juce::File& path, const juce::File& scratchFolder);

    // Hydrogen: layers are read from the instrument itself (older kits), from all its
    // <instrumentComponent>s (newer kits), or, in the oldest kits, from a single
    // <filename>. A layer's <min>/<max> (0 to 1) become velocities 1 to 127 (adjacent
    // layers share their boundary velocity, as in Hydrogen); layers with the same range
    // become takes of one Layer. A take's gain folds in the layer's and its component's
    // <gain>, its pitch the layer's <pitch> and the instrument's <pitchOffset>. The mixer
    // gain is <volume> x <gain>, the pan <pan> or <pan_L>/<pan_R>, and <muteGroup> g
    // becomes choke group g + 1. The kit's name is its <name>.
    Kit readHydrogenKit (const juce::File& drumkitXml);

    // SFZ: one instrument per key, in key order. A region over up to 12 keys plays on
    // each of them; a wider one is a melodic sample and is taken only on its
    // pitch_keycenter, and only when no narrower region plays there (otherwise it is
    // reported). A key's regions form layers by lovel/hivel; takes are ordered by
    // seq_position, then lorand. A take's pitch is (key - pitch_keycenter) x
    // pitch_keytrack (100 unless given) + tune + 100 x transpose. An instrument is named
    // by the first region_label, group_label or master_label of its regions (with the key
    // added when several keys share one), else by its General MIDI drum name and key,
    // else "Key N". Instruments linked by off_by and group share one choke group. The
    // kit's name is the file's name without its extension.
    //
    // Recordings embedded in the text (<sample> name=... encoding=base64 data=...) are
    // written into a new folder inside `scratchFolder` and played from there; without a
    // scratch folder they are left out.
    Kit readSfz (const juce::File& sfzFile, const juce::File& scratchFolder = {});

    // The same from text, with `folder` as the folder that file names are relative to
    // (and that they may not leave).
    Kit readHydrogenText (const juce::String& xmlText, const juce::File& folder);
    Kit readSfzText (const juce::String& sfzText, const juce::File& folder, const juce::String& kitName, const juce::File& scratchFolder = {});

    // Unpacks an archive (a .h2drumkit's gzip-compressed tar, or tar, zip or 7z with any
    // compression libarchive reads) into `destination`, which must not exist yet. Only
    // plain files and folders are written, and only below `destination`: absolute names,
    // names with "..", links and devices are left out and named in `problems`, as is a
    // cut-off or damaged archive (the files before the damage are kept). Stops at
    // `maxBytes` of unpacked data. Returns false when nothing could be unpacked.
    bool unpackArchive (const juce::File& archive, const juce::File& destination, juce::StringArray& problems,
                        juce::int64 maxBytes = (juce::int64) 1 << 31);

    // What an instrument is for in a drum kit, from its name and, where the kit gives
    // one, its MIDI note (General MIDI drum notes).
    enum class Role
    {
        kick,
        snare,
        closedHat,
        openHat,
        pedalHat,
        highTom,
        midTom,
        lowTom,
        crash,
        ride,
        clap,
        rim,
        cowbell,
        tambourine,
        shaker,
        percussion,
        other
    };

    Role roleOf (const Instrument&);
    const char* roleName (Role);

    // The automatic choice of the kit's instruments for tracks 1 to 8: kick, snare,
    // closed hi-hat, open hi-hat, a higher tom, a lower tom, crash, ride, with the kit's
    // other instruments taking the places no instrument fits. Each entry is an index
    // into kit.instruments, or -1 where the kit has nothing left (the track stays as
    // it is). No instrument is chosen twice.
    std::array<int, numTracks> automaticMapping (const Kit&);
} // namespace zembatrix::kitimport
