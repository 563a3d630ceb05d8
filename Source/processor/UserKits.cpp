#include "processor/MultiOutSynth.h"
#include "processor/SafeXml.h"
#include "processor/SettingsText.h"

namespace
{
    // Keys: "popnum", then per slot "<slot>kitname", "<slot>tr<track>", "<slot>note<track>";
    // and only where a kit uses them, "<slot>smp<track>" (the content hash of an own
    // sample), "<slot>choke<track>" (a choke group), "<slot>out<track>" (own output) and
    // "<slot>expressive" (expressive hits on).
    const char* const kitCountKey = "popnum";

    juce::String slotKey (int slot, const char* word) { return juce::String (slot) + word; }
    juce::String trackKey (int slot, const char* word, int track) { return juce::String (slot) + word + juce::String (track); }

    using zembatrix::encodeText;
    using zembatrix::readText;
} // namespace

//==============================================================================
// A settings file that cannot be read is kept beside it under another name (once for
// each content), so that the kits in it are never lost when the file is next written.
static void keepDamagedSettingsFile (const juce::File& file, bool moveIt)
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

void MultiOutSynth::setAsideUnsafeSettingsFile (const juce::File& file)
{
    // JUCE's XML reader must never see text that could make it read past its buffer.
    juce::MemoryBlock content;

    if (file.existsAsFile() && file.loadFileAsData (content) && ! zembatrix::isSafeXmlText (content.getData(), content.getSize()))
        keepDamagedSettingsFile (file, true);
}

juce::PropertiesFile* MultiOutSynth::reloadUserSettings()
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

int MultiOutSynth::storedKitCount (juce::PropertiesFile& settings) const
{
    return juce::jlimit (0, numUserKitSlots, settings.getIntValue (kitCountKey, 0));
}

void MultiOutSynth::loadUserKitNames()
{
    userKitMenu.clear();
    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return;

    const auto n = storedKitCount (*settings);

    for (int i = 0; i < n; ++i)
    {
        userKitNames[(size_t) i] = readText (*settings, slotKey (i, "kitname"));
        userKitMenu.addItem (i + 1, userKitNames[(size_t) i], true, false);
    }
}

void MultiOutSynth::loadUserKitTable()
{
    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return;

    for (int k = 0; k < numUserKitSlots; ++k)
    {
        userKitExpressive[(size_t) k] = settings->getIntValue (slotKey (k, "expressive"), 0) == 1 ? 1 : 0;

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            userKitInstruments[(size_t) k][(size_t) t] = readText (*settings, trackKey (k, "tr", t));
            userKitNotes[(size_t) k][(size_t) t] = settings->getIntValue (trackKey (k, "note", t), 0);

            const auto hash = settings->getValue (trackKey (k, "smp", t));
            // Only a well-formed hash can name a file: nothing from the file may lead a
            // path anywhere else.
            userKitSamples[(size_t) k][(size_t) t] = CustomSample::isHash (hash) ? hash : juce::String();

            // Kits stored before these existed, and values out of range, read as the defaults.
            const auto choke = settings->getIntValue (trackKey (k, "choke", t), 0);
            userKitChokes[(size_t) k][(size_t) t] = choke >= 0 && choke <= numChokeGroups ? choke : 0;
            userKitOutputs[(size_t) k][(size_t) t] = settings->getIntValue (trackKey (k, "out", t), 0) == 1 ? 1 : 0;
        }
    }
}

void MultiOutSynth::saveUserKitTable()
{
    if (auto* settings = appProperties.getUserSettings())
    {
        for (int k = 0; k < numUserKitSlots; ++k)
        {
            // Like the keys below that only some kits use, written only when on.
            if (userKitExpressive[(size_t) k] == 1)
                settings->setValue (slotKey (k, "expressive"), 1);
            else if (settings->containsKey (slotKey (k, "expressive")))
                settings->removeValue (slotKey (k, "expressive"));

            for (int t = 0; t < zembatrix::numTracks; ++t)
            {
                settings->setValue (trackKey (k, "tr", t), encodeText (userKitInstruments[(size_t) k][(size_t) t]));
                settings->setValue (trackKey (k, "note", t), userKitNotes[(size_t) k][(size_t) t]);

                // Written only where there is an own sample, so that kits without any
                // leave the file as it always was.
                const auto setOrRemove = [&] (const char* word, const juce::String& value, bool isDefault) {
                    if (! isDefault)
                        settings->setValue (trackKey (k, word, t), value);
                    else if (settings->containsKey (trackKey (k, word, t)))
                        settings->removeValue (trackKey (k, word, t));
                };

                const auto& hash = userKitSamples[(size_t) k][(size_t) t];
                const auto choke = userKitChokes[(size_t) k][(size_t) t];
                const auto output = userKitOutputs[(size_t) k][(size_t) t];
                setOrRemove ("smp", hash, hash.isEmpty());
                setOrRemove ("choke", juce::String (choke), choke == 0);
                setOrRemove ("out", juce::String (output), output == 0);
            }
        }
    }
}

void MultiOutSynth::saveUserKitNames()
{
    if (auto* settings = appProperties.getUserSettings())
        for (int k = 0; k < numUserKitSlots; ++k)
            settings->setValue (slotKey (k, "kitname"), encodeText (userKitNames[(size_t) k]));
}

//==============================================================================
MultiOutSynth::KitResult MultiOutSynth::storeUserKit()
{
    loadUserKitNames();
    loadUserKitTable();

    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr)
        return KitResult::notWritten;

    const auto n = storedKitCount (*settings);

    if (n >= numUserKitSlots)
        return KitResult::listFull; // all ten slots are taken: nothing is stored

    const auto slot = (size_t) n;
    bool samplesWritten = true;
    userKitNames[slot] = kitNameEditor.getText();
    userKitExpressive[slot] = expressive ? 1 : 0;
    settings->setValue (kitCountKey, n + 1);

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        userKitInstruments[slot][t] = instrumentNames[t];
        userKitNotes[slot][t] = selectedNotes[t];
        userKitSamples[slot][t] = customSamples[t] != nullptr ? customSamples[t]->hash : juce::String();
        userKitChokes[slot][t] = chokeGroups[t].load();
        userKitOutputs[slot][t] = ownOutputs[t].load() ? 1 : 0;

        if (customSamples[t] != nullptr && ! storeKitSample (*customSamples[t]))
            samplesWritten = false;
    }

    saveUserKitTable();
    saveUserKitNames();

    // Written at once (through a temporary file and a rename), so that another
    // instance reading the file next finds this kit. When that fails the kit stays in
    // memory and is written by the next flow that can.
    return settings->saveIfNeeded() && samplesWritten ? KitResult::done : KitResult::notWritten;
}

bool MultiOutSynth::storeKitSample (const CustomSample& sample)
{
    // Named by content: a sample several kits use is stored once.
    const auto folder = kitSampleFolder();
    const auto file = folder.getChildFile (sample.hash + ".flac");

    if (file.existsAsFile() && file.getSize() == (juce::int64) sample.flac.getSize())
        return true;

    return folder.createDirectory() && file.replaceWithData (sample.flac.getData(), sample.flac.getSize());
}

bool MultiOutSynth::hasUnwrittenUserKits()
{
    auto* settings = appProperties.getUserSettings();
    return settings != nullptr && settings->needsToBeSaved();
}

void MultiOutSynth::applyUserKit()
{
    if (selectedUserKit < 1 || selectedUserKit > numUserKitSlots)
        return;

    auto* settings = appProperties.getUserSettings();
    const auto k = selectedUserKit - 1;
    std::array<TrackSource, zembatrix::numTracks> sources {};
    juce::StringArray missing;

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto i = (size_t) t;
        const auto& fallbackName = userKitInstruments[(size_t) k][i];
        const auto fallbackNote = userKitNotes[(size_t) k][i];

        instrumentNames[i] = settings != nullptr ? readText (*settings, trackKey (k, "tr", t), fallbackName) : fallbackName;
        selectedNotes[i] = settings != nullptr ? settings->getIntValue (trackKey (k, "note", t), fallbackNote) : fallbackNote;
        chokeGroups[i] = userKitChokes[(size_t) k][i];
        ownOutputs[i] = userKitOutputs[(size_t) k][i] == 1;

        const auto& hash = userKitSamples[(size_t) k][i];
        if (hash.isEmpty())
            continue;

        // A sample that is gone or damaged leaves its track with the sound it has.
        juce::MemoryBlock bytes;
        const auto file = kitSampleFolder().getChildFile (hash + ".flac");
        auto sample = file.loadFileAsData (bytes) ? CustomSample::fromFlac (bytes, instrumentNames[i], hash) : nullptr;

        if (sample != nullptr && customSamples[i] != nullptr && customSamples[i]->hash == hash)
            sample = customSamples[i]; // already playing: nothing new to hold

        sources[i] = sample != nullptr ? TrackSource::ownSample : TrackSource::keep;
        customSamples[i] = sample != nullptr ? sample : customSamples[i];

        if (sample == nullptr)
            missing.add (juce::String (t + 1));
    }

    expressive = userKitExpressive[(size_t) k] == 1;
    loadTracks (sources);
    refreshRouteLabels();
    kitLabel.setText (userKitNames[(size_t) k], juce::sendNotification);

    if (! missing.isEmpty())
        showTrackMessage ("Sample missing on track " + missing.joinIntoString (", "));
}

bool MultiOutSynth::deleteUserKit()
{
    if (selectedUserKit < 1 || selectedUserKit > numUserKitSlots)
        return true;

    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr || settings->getIntValue (kitCountKey, 0) <= 0)
        return true;

    const auto k = (size_t) selectedUserKit - 1;
    const auto last = (size_t) numUserKitSlots - 1;

    for (auto i = k; i < last; ++i)
        userKitNames[i] = userKitNames[i + 1];

    userKitNames[last] = {};
    saveUserKitNames();

    for (auto i = k; i < last; ++i)
    {
        userKitInstruments[i] = userKitInstruments[i + 1];
        userKitNotes[i] = userKitNotes[i + 1];
        userKitSamples[i] = userKitSamples[i + 1];
        userKitChokes[i] = userKitChokes[i + 1];
        userKitOutputs[i] = userKitOutputs[i + 1];
        userKitExpressive[i] = userKitExpressive[i + 1];
    }

    if (k < last)
    {
        userKitInstruments[last].fill ({});
        userKitNotes[last] = zembatrix::defaultNotes;
        userKitSamples[last].fill ({});
        userKitChokes[last].fill (0);
        userKitOutputs[last].fill (0);
        userKitExpressive[last] = 0;
    }

    saveUserKitTable();

    const auto n = juce::jmin (numUserKitSlots, settings->getIntValue (kitCountKey, 0));
    if (n > 0)
        settings->setValue (kitCountKey, n - 1);

    return settings->saveIfNeeded();
}

//==============================================================================
std::vector<MultiOutSynth::StoredKit> MultiOutSynth::currentKitTable() const
{
    std::vector<StoredKit> kits;

    for (int i = 0; i < userKitMenu.getNumItems(); ++i)
        kits.push_back ({ userKitNames[(size_t) i], userKitInstruments[(size_t) i], userKitNotes[(size_t) i], userKitSamples[(size_t) i],
                          userKitChokes[(size_t) i], userKitOutputs[(size_t) i], userKitExpressive[(size_t) i] });

    return kits;
}

void MultiOutSynth::prepareUserKitMenu()
{
    loadUserKitNames();
    loadUserKitTable();
    shownUserKits = currentKitTable();
}

void MultiOutSynth::recallUserKit()
{
    prepareUserKitMenu();

    if (userKitMenu.getNumItems() == 0)
        return; // no kits stored: no menu

    applyUserKitChoice (userKitMenu.show());
}

// The menu may have stayed open while another instance changed the file. The choice is
// applied to the kit that the menu showed (same name, instruments and notes), wherever
// it is in the file now; when it is gone or changed, nothing is applied.
MultiOutSynth::KitResult MultiOutSynth::selectShownUserKit (int itemId)
{
    selectedUserKit = itemId;

    if (itemId < 1 || itemId > numUserKitSlots)
        return KitResult::dismissed;

    const auto shown = (size_t) itemId <= shownUserKits.size() ? std::optional<StoredKit> (shownUserKits[(size_t) itemId - 1]) : std::nullopt;

    loadUserKitNames();
    loadUserKitTable();

    // A choice the menu never showed (a direct call) goes by its slot.
    if (! shown.has_value())
        return KitResult::done;

    const auto fresh = currentKitTable();

    if ((size_t) itemId <= fresh.size() && fresh[(size_t) itemId - 1] == *shown)
        return KitResult::done;

    for (size_t k = 0; k < fresh.size(); ++k)
    {
        if (fresh[k] == *shown)
        {
            selectedUserKit = (int) k + 1;
            return KitResult::done;
        }
    }

    selectedUserKit = 0;
    return KitResult::changedElsewhere;
}

MultiOutSynth::KitResult MultiOutSynth::applyUserKitChoice (int itemId)
{
    const auto result = selectShownUserKit (itemId);

    if (result == KitResult::done)
        applyUserKit();

    shownUserKits.clear();
    return result;
}

bool MultiOutSynth::chooseUserKitToDelete()
{
    prepareUserKitMenu();

    if (userKitMenu.getNumItems() == 0)
        return false;

    applyDeleteChoice (userKitMenu.show());
    return true;
}

MultiOutSynth::KitResult MultiOutSynth::applyDeleteChoice (int itemId)
{
    auto result = selectShownUserKit (itemId);

    if (result == KitResult::done && ! deleteUserKit())
        result = KitResult::notWritten;

    shownUserKits.clear();
    return result;
}
