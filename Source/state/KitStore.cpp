#include "state/KitStore.h"

#include "state/SettingsText.h"
#include "state/XmlReader.h"

namespace
{
    // Keys: "popnum", then per slot "<slot>kitname", "<slot>tr<track>", "<slot>note<track>";
    // and only where a kit uses them, "<slot>smp<track>" (the content hash of an own
    // sample), "<slot>layers<track>" (an imported instrument's layers, which hold only
    // with the sample they were stored with), "<slot>choke<track>" (a choke group),
    // "<slot>out<track>" (own output), "<slot>shape<track>" (the track's shaping) and
    // "<slot>expressive" (expressive hits on).
    const char* const kitCountKey = "popnum";
    constexpr int maxShapeTextLength = 200; // five numbers; anything longer is damage
    const char* const lastFolderKey = "lastSampleFolder";
    const char* const editorScaleKey = "editorScale";
    const char* const kitMemoryKey = "kitMemory";

    juce::String slotKey (int slot, const char* word) { return juce::String (slot) + word; }
    juce::String trackKey (int slot, const char* word, int track) { return juce::String (slot) + word + juce::String (track); }

    using zembatrix::encodeText;
    using zembatrix::readText;

    // How each offered size is written: the plain number.
    constexpr auto editorScaleTexts = zembatrix::exactly<KitStore::editorScales.size()> ({ "1", "1.25", "1.5", "1.75", "2" });

    // The offered size that a stored text names, or 1. Only a plain decimal number counts:
    // "2", "2.0" and "2.00" are 2, while "2x", "+2", "-1", "1e0", "nan" and "" are not
    // numbers here.
    float editorScaleFrom (const juce::String& stored)
    {
        const auto text = stored.trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || text == ".")
            return 1.0f;

        const auto value = text.getDoubleValue();

        for (const auto scale : KitStore::editorScales)
            if (std::abs (value - (double) scale) < 1.0e-9)
                return scale;

        return 1.0f;
    }

    // A settings file that cannot be read is kept beside it under another name (once for
    // each content), so that the kits in it are never lost when the file is next written.
    void keepDamagedSettingsFile (const juce::File& file, bool moveIt)
    {
        if (file.getSize() <= 0)
            return;

        for (int n = 1;; ++n)
        {
            const auto keep = file.getSiblingFile (file.getFileName() + ".unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String()));

            if (keep.exists() && keep.hasIdenticalContentTo (file))
            {
                if (moveIt)
                    file.deleteFile();

                return;
            }

            if (! keep.exists())
            {
                if (moveIt)
                    file.moveFileTo (keep);
                else
                    file.copyFileTo (keep);

                return;
            }
        }
    }
} // namespace

KitStore::KitStore (const juce::File& folder) : settingsFolder (folder)
{
    for (auto& kit : kits)
        for (size_t t = 0; t < kit.tracks.size(); ++t)
            kit.tracks[t].note = zembatrix::defaultNotes[t];

    openSettingsFile();
}

void KitStore::openSettingsFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zembatrix";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName =
        (settingsFolder != juce::File() ? settingsFolder
                                        : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zembatrix"))
            .getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;

    setAsideUnsafeSettingsFile (options.getDefaultFile());
    appProperties.setStorageParameters (options);

    if (auto* settings = appProperties.getUserSettings())
    {
        const auto file = settings->getFile();

        if (! file.existsAsFile())
            file.create();
    }
}

//==============================================================================
void KitStore::setAsideUnsafeSettingsFile (const juce::File& file)
{
    // JUCE's XML reader (inside juce::PropertiesFile) must never see text that could make
    // it read past its buffer or loop: only a document of the plain form JUCE writes,
    // as the XML reader finds it, reaches it.
    juce::MemoryBlock content;

    if (file.existsAsFile() && file.loadFileAsData (content) && ! zembatrix::xml::isPlainDocument (content.getData(), content.getSize()))
        keepDamagedSettingsFile (file, true);
}

juce::PropertiesFile* KitStore::reloadUserSettings()
{
    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr)
        return nullptr;

    // Kits that could not be written stay in memory, and each flow tries to write them
    // again first; only once they are on disk is the file read again.
    if (settings->needsToBeSaved() && ! settings->save())
        return settings;

    // Another instance may have saved kits since we last looked: always start from the file.
    setAsideUnsafeSettingsFile (settings->getFile());

    if (! settings->reload())
        keepDamagedSettingsFile (settings->getFile(), false);

    return settings;
}

int KitStore::storedKitCount (juce::PropertiesFile& settings) const { return juce::jlimit (0, numSlots, settings.getIntValue (kitCountKey, 0)); }

void KitStore::loadUserKitNames()
{
    numStored = 0;
    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return;

    numStored = storedKitCount (*settings);

    for (int i = 0; i < numStored; ++i)
        kits[(size_t) i].name = readText (*settings, slotKey (i, "kitname"));
}

juce::StringArray KitStore::shownKitNames() const
{
    juce::StringArray names;

    for (int i = 0; i < numStored; ++i)
        names.add (kits[(size_t) i].name);

    return names;
}

void KitStore::loadUserKitTable()
{
    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return;

    for (int k = 0; k < numSlots; ++k)
    {
        auto& kit = kits[(size_t) k];
        kit.expressive = settings->getIntValue (slotKey (k, "expressive"), 0) == 1 ? 1 : 0;

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            auto& track = kit.tracks[(size_t) t];
            track.instrument = readText (*settings, trackKey (k, "tr", t));
            track.note = settings->getIntValue (trackKey (k, "note", t), 0);

            const auto hash = settings->getValue (trackKey (k, "smp", t));
            // Only a well-formed hash can name a file: nothing from the file may lead a
            // path anywhere else.
            track.sampleHash = CustomSample::isHash (hash) ? hash : juce::String();

            // Layers belong to the sample they were stored with: "<hash>|<layout>". A
            // version that knows no layers may have moved the sample's key meanwhile.
            const auto layers = settings->getValue (trackKey (k, "layers", t));
            track.layers = track.sampleHash.isNotEmpty() && layers.startsWith (track.sampleHash + "|")
                               ? layers.fromFirstOccurrenceOf ("|", false, false)
                               : juce::String();

            // Kits stored before these existed, and values out of range, read as the defaults.
            const auto choke = settings->getIntValue (trackKey (k, "choke", t), 0);
            track.choke = choke >= 0 && choke <= zembatrix::numChokeGroups ? choke : 0;
            track.output = settings->getIntValue (trackKey (k, "out", t), 0) == 1 ? 1 : 0;

            // The shaping's text, read to the letter when the kit is recalled.
            track.shape = settings->getValue (trackKey (k, "shape", t)).substring (0, maxShapeTextLength);
        }
    }
}

void KitStore::saveUserKitTable()
{
    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr)
        return;

    for (int k = 0; k < numSlots; ++k)
    {
        const auto& kit = kits[(size_t) k];

        // Written only where a kit uses them, so that kits without them leave the file
        // as it always was.
        const auto setOrRemove = [&] (const juce::String& key, const juce::String& value, bool isDefault) {
            if (! isDefault)
                settings->setValue (key, value);
            else if (settings->containsKey (key))
                settings->removeValue (key);
        };

        setOrRemove (slotKey (k, "expressive"), "1", kit.expressive != 1);

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            const auto& track = kit.tracks[(size_t) t];
            settings->setValue (trackKey (k, "tr", t), encodeText (track.instrument));
            settings->setValue (trackKey (k, "note", t), track.note);
            setOrRemove (trackKey (k, "smp", t), track.sampleHash, track.sampleHash.isEmpty());
            setOrRemove (trackKey (k, "layers", t), track.sampleHash + "|" + track.layers, track.sampleHash.isEmpty() || track.layers.isEmpty());
            setOrRemove (trackKey (k, "choke", t), juce::String (track.choke), track.choke == 0);
            setOrRemove (trackKey (k, "out", t), juce::String (track.output), track.output == 0);
            setOrRemove (trackKey (k, "shape", t), track.shape, track.shape.isEmpty());
        }
    }
}

void KitStore::saveUserKitNames()
{
    if (auto* settings = appProperties.getUserSettings())
        for (int k = 0; k < numSlots; ++k)
            settings->setValue (slotKey (k, "kitname"), encodeText (kits[(size_t) k].name));
}

//==============================================================================
KitStore::Result KitStore::storeUserKit (const UserKit& kit, const std::vector<CustomSample::Ptr>& samples)
{
    loadUserKitNames();
    loadUserKitTable();

    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr)
        return Result::notWritten;

    const auto n = storedKitCount (*settings);

    if (n >= numSlots)
        return Result::listFull; // all ten slots are taken: nothing is stored

    bool samplesWritten = true;
    kits[(size_t) n] = kit;
    settings->setValue (kitCountKey, n + 1);

    for (const auto& sample : samples)
        if (sample != nullptr && ! storeKitSample (*sample))
            samplesWritten = false;

    saveUserKitTable();
    saveUserKitNames();

    // Written at once (through a temporary file and a rename), so that another
    // instance reading the file next finds this kit. When that fails the kit stays in
    // memory and is written by the next flow that can.
    return settings->saveIfNeeded() && samplesWritten ? Result::done : Result::notWritten;
}

bool KitStore::storeKitSample (const CustomSample& sample)
{
    // Named by content: a sample several kits use is stored once.
    const auto folder = kitSampleFolder();
    const auto file = folder.getChildFile (sample.hash + ".flac");

    if (file.existsAsFile() && file.getSize() == (juce::int64) sample.flac.getSize())
        return true;

    return folder.createDirectory() && file.replaceWithData (sample.flac.getData(), sample.flac.getSize());
}

CustomSample::Ptr KitStore::loadKitSample (const juce::String& hash, const juce::String& name)
{
    juce::MemoryBlock bytes;
    const auto file = kitSampleFolder().getChildFile (hash + ".flac");
    return CustomSample::isHash (hash) && file.loadFileAsData (bytes) ? CustomSample::fromFlac (bytes, name, hash) : nullptr;
}

bool KitStore::hasUnwrittenUserKits()
{
    auto* settings = appProperties.getUserSettings();
    return settings != nullptr && settings->needsToBeSaved();
}

std::optional<KitStore::UserKit> KitStore::selectedKit()
{
    if (selectedUserKit < 1 || selectedUserKit > numSlots)
        return std::nullopt;

    auto* settings = appProperties.getUserSettings();
    const auto k = selectedUserKit - 1;
    auto kit = kits[(size_t) k];

    if (settings != nullptr)
    {
        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            auto& track = kit.tracks[(size_t) t];
            track.instrument = readText (*settings, trackKey (k, "tr", t), track.instrument);
            track.note = settings->getIntValue (trackKey (k, "note", t), track.note);
        }
    }

    return kit;
}

bool KitStore::deleteUserKit()
{
    if (selectedUserKit < 1 || selectedUserKit > numSlots)
        return true;

    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr || settings->getIntValue (kitCountKey, 0) <= 0)
        return true;

    const auto k = (size_t) selectedUserKit - 1;
    const auto last = (size_t) numSlots - 1;

    for (auto i = k; i < last; ++i)
        kits[i].name = kits[i + 1].name;

    kits[last].name = {};
    saveUserKitNames();

    for (auto i = k; i < last; ++i)
    {
        kits[i].tracks = kits[i + 1].tracks;
        kits[i].expressive = kits[i + 1].expressive;
    }

    // Deleting the tenth kit moves nothing and leaves its tracks as they were.
    if (k < last)
    {
        kits[last].tracks = {};
        kits[last].expressive = 0;

        for (size_t t = 0; t < kits[last].tracks.size(); ++t)
            kits[last].tracks[t].note = zembatrix::defaultNotes[t];
    }

    saveUserKitTable();

    const auto n = juce::jmin (numSlots, settings->getIntValue (kitCountKey, 0));
    if (n > 0)
        settings->setValue (kitCountKey, n - 1);

    return settings->saveIfNeeded();
}

//==============================================================================
std::vector<KitStore::UserKit> KitStore::storedKits() const { return { kits.begin(), kits.begin() + numStored }; }

void KitStore::prepareMenu()
{
    loadUserKitNames();
    loadUserKitTable();
    shownKits = storedKits();
}

// The menu may have stayed open while another instance changed the file. The choice is
// applied to the kit that the menu showed (same name, instruments and notes), wherever
// it is in the file now; when it is gone or changed, nothing is applied.
KitStore::Result KitStore::selectShown (int itemId)
{
    selectedUserKit = itemId;

    if (itemId < 1 || itemId > numSlots)
        return Result::dismissed;

    const auto shown = (size_t) itemId <= shownKits.size() ? std::optional<UserKit> (shownKits[(size_t) itemId - 1]) : std::nullopt;

    loadUserKitNames();
    loadUserKitTable();

    // A choice the menu never showed (a direct call) goes by its slot.
    if (! shown.has_value())
        return Result::done;

    const auto fresh = storedKits();

    if ((size_t) itemId <= fresh.size() && fresh[(size_t) itemId - 1] == *shown)
        return Result::done;

    for (size_t k = 0; k < fresh.size(); ++k)
    {
        if (fresh[k] == *shown)
        {
            selectedUserKit = (int) k + 1;
            return Result::done;
        }
    }

    selectedUserKit = 0;
    return Result::changedElsewhere;
}

//==============================================================================
juce::File KitStore::lastSampleFolder()
{
    if (auto* settings = appProperties.getUserSettings())
    {
        const auto path = readText (*settings, lastFolderKey);

        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            return juce::File (path);
    }

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void KitStore::rememberSampleFolder (const juce::File& folder)
{
    // Another instance may have saved kits: the value goes into the file as it is now.
    if (auto* settings = reloadUserSettings())
    {
        settings->setValue (lastFolderKey, encodeText (folder.getFullPathName()));
        settings->saveIfNeeded();
    }
}

float KitStore::editorScale()
{
    // Another instance may have chosen a size since this one started.
    auto* settings = reloadUserSettings();
    return settings != nullptr ? editorScaleFrom (settings->getValue (editorScaleKey)) : 1.0f;
}

bool KitStore::setEditorScale (float scale)
{
    const auto offered = std::find (editorScales.begin(), editorScales.end(), scale);

    if (offered == editorScales.end())
        return false;

    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return false;

    settings->setValue (editorScaleKey, editorScaleTexts[(size_t) (offered - editorScales.begin())]);
    return settings->saveIfNeeded();
}

int KitStore::defaultKitMemory()
{
    const auto machine = juce::SystemStats::getMemorySizeInMegabytes();
    return machine >= 8000 ? 1024 : machine >= 4000 ? 512 : 256;
}

int KitStore::kitMemory()
{
    // A stored value counts only when it is one of the choices, written as its plain number.
    auto* settings = reloadUserSettings();
    const auto text = settings != nullptr ? settings->getValue (kitMemoryKey).trim() : juce::String();

    for (const auto choice : kitMemoryChoices)
        if (text == juce::String (choice))
            return choice;

    return defaultKitMemory();
}

bool KitStore::setKitMemory (int megabytes)
{
    if (std::find (kitMemoryChoices.begin(), kitMemoryChoices.end(), megabytes) == kitMemoryChoices.end())
        return false;

    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return false;

    settings->setValue (kitMemoryKey, juce::String (megabytes));
    return settings->saveIfNeeded();
}

juce::File KitStore::kitSampleFolder()
{
    auto* settings = appProperties.getUserSettings();
    return settings != nullptr ? settings->getFile().getSiblingFile ("Samples") : juce::File();
}
