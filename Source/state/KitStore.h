#pragma once

#include "Tracks.h"
#include "state/CustomSample.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>
#include <vector>

// The user's kits and choices, kept in the per-user settings file
// (~/.config/Zembatrix/Zembatrix.settings): ten kit slots, the own samples those kits
// use (named by content hash in the Samples folder beside the file), and preferences
// that belong to no kit or session (the editor's size, the folder samples came from
// last). Message thread or a host's state thread, under the model's modelLock
// (Session, which is the only caller). Every flow starts from the
// file as it is on disk and writes it back at once, so that instances sharing the file
// keep each other's kits.
class KitStore
{
public:
    static constexpr int numSlots = 10;

    // How a flow ended, so that the editor can tell the user.
    enum class Result
    {
        done,
        dismissed,        // no kit was chosen
        listFull,         // all ten slots are taken: nothing was stored
        changedElsewhere, // the chosen kit was changed or removed by another instance meanwhile
        notWritten        // the settings file could not be written: the change is kept in memory
    };

    // One track of a stored kit: its instrument, note, own sample (by content hash,
    // empty for the catalogue's), the layers of an imported instrument (as
    // SampleLayers::describe writes them), choke group (0 to 4), output (0 main, 1 own)
    // and shaping (the processor's shape text: "" for none).
    struct TrackEntry
    {
        juce::String instrument;
        int note = 0;
        juce::String sampleHash, layers;
        int choke = 0, output = 0;
        juce::String shape;

        bool operator== (const TrackEntry& other) const
        {
            return instrument == other.instrument && note == other.note && sampleHash == other.sampleHash && layers == other.layers
                   && choke == other.choke && output == other.output && shape == other.shape;
        }
    };

    struct UserKit
    {
        juce::String name;
        std::array<TrackEntry, zembatrix::numTracks> tracks;
        int expressive = 0; // 1: plays expressive hits

        bool operator== (const UserKit& other) const { return name == other.name && tracks == other.tracks && expressive == other.expressive; }
    };

    // `settingsFolder` is where the settings file lives; empty means the "Zembatrix"
    // folder of the user's application-data directory.
    explicit KitStore (const juce::File& settingsFolder = {});

    //==============================================================================
    // The working copy of the ten slots. Every flow reloads it from the file first.
    std::array<UserKit, numSlots> kits;
    int numStored = 0;       // kits in slots 0 to numStored - 1, as loadUserKitNames read it
    int selectedUserKit = 0; // the item id last chosen (slot + 1), 0 when dismissed

    void openSettingsFile();
    void loadUserKitNames(); // the count and the names
    void loadUserKitTable(); // every slot's tracks and switch
    void saveUserKitTable();
    void saveUserKitNames();

    // Appends a kit in the first free slot, storing the own samples its tracks play
    // (every take of their layers included).
    Result storeUserKit (const UserKit&, const std::vector<CustomSample::Ptr>& samples);

    // The kit of the selected slot as the file holds it now (the working copy where a key
    // is missing); nothing when no valid slot is selected.
    std::optional<UserKit> selectedKit();

    // An own sample a stored kit uses, or nullptr when it is gone or damaged.
    CustomSample::Ptr loadKitSample (const juce::String& hash, const juce::String& name);

    // Removes the selected kit and closes the gap; false when the file could not be
    // written.
    bool deleteUserKit();
    bool hasUnwrittenUserKits();

    // The "User Kit" and "Delete" menus list the stored kits. prepareMenu reads them and
    // remembers what the menu shows, so that a choice reaches the kit it named even when
    // another instance changed the file while the menu was open (selectShown).
    void prepareMenu();
    juce::StringArray shownKitNames() const;
    Result selectShown (int itemId);
    void forgetShown() { shownKits.clear(); }

    //==============================================================================
    // Preferences.

    // The editor's size, as a factor of its 720 x 480 layout, kept for every instance
    // that opens later. editorScale() reads the file again (a value that is not one of
    // editorScales reads as 1); setEditorScale() takes only one of editorScales and says
    // whether the file was written.
    static constexpr std::array<float, 5> editorScales { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f };
    float editorScale();
    bool setEditorScale (float);

    // The memory imported kits may take (their decoded takes), in MB: one of
    // kitMemoryChoices, kept for every instance. Without a choice, a share of the
    // machine's memory: 1 GB from 8 GB on, 512 MB from 4 GB, else 256 MB.
    static constexpr std::array<int, 5> kitMemoryChoices { 256, 512, 1024, 2048, 4096 };
    static int defaultKitMemory();
    int kitMemory();
    bool setKitMemory (int megabytes);

    // The folder the user last took a sample from (the home folder at first).
    juce::File lastSampleFolder();
    void rememberSampleFolder (const juce::File&);

    // Where kits keep their own samples: beside the settings file.
    juce::File kitSampleFolder();

    juce::ApplicationProperties appProperties;

private:
    juce::PropertiesFile* reloadUserSettings();
    static void setAsideUnsafeSettingsFile (const juce::File&);
    int storedKitCount (juce::PropertiesFile&) const;
    bool storeKitSample (const CustomSample&);
    std::vector<UserKit> storedKits() const;

    juce::File settingsFolder;
    std::vector<UserKit> shownKits;

    JUCE_DECLARE_NON_COPYABLE (KitStore)
};
