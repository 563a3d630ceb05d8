#include "processor/MultiOutSynth.h"
#include "processor/SafeXml.h"

namespace
{
    // Keys: "popnum", then per slot "<slot>kitname", "<slot>tr<track>", "<slot>note<track>".
    const char* const kitCountKey = "popnum";

    juce::String slotKey (int slot, const char* word) { return juce::String (slot) + word; }
    juce::String trackKey (int slot, const char* word, int track) { return juce::String (slot) + word + juce::String (track); }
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
        userKitNames[(size_t) i] = settings->getValue (slotKey (i, "kitname"));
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
        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            userKitInstruments[(size_t) k][(size_t) t] = settings->getValue (trackKey (k, "tr", t));
            userKitNotes[(size_t) k][(size_t) t] = settings->getIntValue (trackKey (k, "note", t), 0);
        }
    }
}

void MultiOutSynth::saveUserKitTable()
{
    if (auto* settings = appProperties.getUserSettings())
    {
        for (int k = 0; k < numUserKitSlots; ++k)
        {
            for (int t = 0; t < zembatrix::numTracks; ++t)
            {
                settings->setValue (trackKey (k, "tr", t), userKitInstruments[(size_t) k][(size_t) t]);
                settings->setValue (trackKey (k, "note", t), userKitNotes[(size_t) k][(size_t) t]);
            }
        }
    }
}

void MultiOutSynth::saveUserKitNames()
{
    if (auto* settings = appProperties.getUserSettings())
        for (int k = 0; k < numUserKitSlots; ++k)
            settings->setValue (slotKey (k, "kitname"), userKitNames[(size_t) k]);
}

//==============================================================================
bool MultiOutSynth::storeUserKit()
{
    loadUserKitNames();
    loadUserKitTable();

    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr)
        return false;

    const auto n = storedKitCount (*settings);

    if (n >= numUserKitSlots)
        return false; // all ten slots are taken: nothing is stored

    const auto slot = (size_t) n;
    userKitNames[slot] = kitNameEditor.getText();
    settings->setValue (kitCountKey, n + 1);

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        userKitInstruments[slot][t] = instrumentNames[t];
        userKitNotes[slot][t] = selectedNotes[t];
    }

    saveUserKitTable();
    saveUserKitNames();

    // Written at once (through a temporary file and a rename), so that another
    // instance reading the file next finds this kit.
    settings->saveIfNeeded();
    return true;
}

void MultiOutSynth::applyUserKit()
{
    if (selectedUserKit < 1 || selectedUserKit > numUserKitSlots)
        return;

    auto* settings = appProperties.getUserSettings();
    const auto k = selectedUserKit - 1;

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto& fallbackName = userKitInstruments[(size_t) k][(size_t) t];
        const auto fallbackNote = userKitNotes[(size_t) k][(size_t) t];

        instrumentNames[(size_t) t] = settings != nullptr ? settings->getValue (trackKey (k, "tr", t), fallbackName) : fallbackName;
        selectedNotes[(size_t) t] = settings != nullptr ? settings->getIntValue (trackKey (k, "note", t), fallbackNote) : fallbackNote;
    }

    loadAllTrackSounds();
    kitLabel.setText (userKitNames[(size_t) k], juce::sendNotification);
}

void MultiOutSynth::deleteUserKit()
{
    if (selectedUserKit < 1 || selectedUserKit > numUserKitSlots)
        return;

    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr || settings->getIntValue (kitCountKey, 0) <= 0)
        return;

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
    }

    if (k < last)
    {
        userKitInstruments[last].fill ({});
        userKitNotes[last] = zembatrix::defaultNotes;
    }

    saveUserKitTable();

    const auto n = juce::jmin (numUserKitSlots, settings->getIntValue (kitCountKey, 0));
    if (n > 0)
        settings->setValue (kitCountKey, n - 1);

    settings->saveIfNeeded();
}

//==============================================================================
void MultiOutSynth::recallUserKit()
{
    loadUserKitNames();
    loadUserKitTable();

    if (userKitMenu.getNumItems() == 0)
        return; // no kits stored: no menu

    applyUserKitChoice (userKitMenu.show());
}

// The menu may have stayed open while another instance changed the file, so each
// choice is applied to the kits as they are on disk now.
bool MultiOutSynth::selectUserKitFromFreshTable (int itemId)
{
    selectedUserKit = itemId;

    if (itemId < 1 || itemId > numUserKitSlots)
        return false;

    loadUserKitNames();
    loadUserKitTable();
    return true;
}

void MultiOutSynth::applyUserKitChoice (int itemId)
{
    if (selectUserKitFromFreshTable (itemId))
        applyUserKit();
}

bool MultiOutSynth::chooseUserKitToDelete()
{
    loadUserKitNames();

    if (userKitMenu.getNumItems() == 0)
        return false;

    loadUserKitTable();
    applyDeleteChoice (userKitMenu.show());
    return true;
}

void MultiOutSynth::applyDeleteChoice (int itemId)
{
    if (selectUserKitFromFreshTable (itemId))
        deleteUserKit();
}
