/*
 * Drives a ZembatrixProcessor's session through saving, listing, recalling and deleting user kits,
 * and compares the outcome with the settings file on disk. Most checks parse that file themselves
 * rather than ask the session, so a wrong write cannot be hidden by a matching wrong read. The
 * file holds a count, "popnum", and ten slots whose keys start with the slot number from 0, such
 * as "0kitname" or "0note7", while menu choices and track numbers count from 1. The temporary
 * settings folder has to outlive the processors that use it, and restarts are imitated by building
 * a second processor on the same folder.
 */
#include "editor/Menus.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    juce::File settingsFileIn (const juce::File& folder) { return folder.getChildFile ("Zembatrix.settings"); }

    // The key/value pairs of a settings file, read straight from disk.
    std::map<juce::String, juce::String> readSettings (const juce::File& file)
    {
        // Stays empty if the file is missing or is not XML, because parseXML then returns null.
        // Looking up an absent key with [] also gives an empty string, so a check against an empty
        // string does not prove that the key was written. A value kept as child elements instead
        // of a "val" attribute reads as empty too.
        std::map<juce::String, juce::String> values;

        if (auto xml = juce::parseXML (file))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");

        return values;
    }

    // The draft has to be set first, as storeUserKit takes no name of its own. ASSERT_EQ needs a
    // void function, and a failure leaves just this helper: the calling test carries on.
    void saveKit (ZembatrixProcessor& p, const juce::String& name)
    {
        p.session.setKitNameDraft (name);
        ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
    }
} // namespace

TEST (UserKits, StartUpCreatesAnEmptySettingsFileInTheZembatrixFolder)
{
    // Without an injected folder the file goes to the user's application-data folder
    // (the test run points HOME at a temporary folder).
    const auto expected =
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zembatrix").getChildFile ("Zembatrix.settings");
    expected.getParentDirectory().deleteRecursively();
    ASSERT_TRUE (expected.getFullPathName().startsWith (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()));

    {
        // Construction alone must create the file, with no save and no bytes in it, not even a
        // root element. The inner scope ends the processor before its folder is deleted.
        ZembatrixProcessor p;
        EXPECT_TRUE (expected.existsAsFile());
        EXPECT_EQ (expected.getSize(), 0);
    }

    expected.getParentDirectory().deleteRecursively();
}

TEST (UserKits, FirstSaveWritesAllTenSlots)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    // Track 3 is index 2, so this replaces the factory note 40 with 60, and "0note2" must read 60
    // while the other seven keep their factory notes.
    p.session.applyNoteMenuChoice (3, noteItemOf (60));
    saveKit (p, "Groove");

    auto values = readSettings (settingsFileIn (f.settings.folder));
    EXPECT_EQ (values["popnum"], juce::String ("1"));
    EXPECT_EQ (values["0kitname"], juce::String ("Groove"));

    const juce::StringArray names { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1", "Cuica2" };
    const int notes[] { 36, 38, 60, 41, 43, 45, 47, 48 };

    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ (values["0tr" + juce::String (t)], names[t]);
        EXPECT_EQ (values["0note" + juce::String (t)], juce::String (notes[t]));
    }

    // The nine unused slots are written as well, with empty names and note 0 rather than the
    // factory notes.
    for (int slot = 1; slot < 10; ++slot)
    {
        // Has to come before the [] lookup, which would insert the missing key and make an
        // unwritten name look like an empty one.
        ASSERT_EQ (values.count (juce::String (slot) + "kitname"), 1u);
        EXPECT_EQ (values[juce::String (slot) + "kitname"], juce::String());

        for (int t = 0; t < 8; ++t)
        {
            EXPECT_EQ (values[juce::String (slot) + "tr" + juce::String (t)], juce::String());
            EXPECT_EQ (values[juce::String (slot) + "note" + juce::String (t)], juce::String ("0"));
        }
    }
}

TEST (UserKits, KitsSurviveALaterRunAndEmptyNamesAreListed)
{
    TempSettingsFolder settings;
    {
        ZembatrixProcessor first (settings.folder);
        saveKit (first, "One");
    }

    ZembatrixProcessor second (settings.folder);
    // A kit with an empty name still takes a slot and a menu line, so the number of kits must come
    // from "popnum" and not from counting names that hold text.
    saveKit (second, "");
    second.session.kits.loadUserKitNames();

    ASSERT_EQ (second.session.kits.numStored, 2);
    const auto menu = zembatrix::menus::userKits (second.session.kits.shownKitNames());
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    // Item ids start at 1 because JUCE reserves 0 for a menu closed without a choice.
    EXPECT_EQ (it.getItem().itemID, 1);
    EXPECT_EQ (it.getItem().text, juce::String ("One"));
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().itemID, 2);
    EXPECT_EQ (it.getItem().text, juce::String());
}

TEST (UserKits, DeletingTheFirstOfThreeShiftsTheRest)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    saveKit (p, "A");
    p.session.applyInstrumentChoice (1, menuIdOf ("Bdrum"));
    saveKit (p, "B");
    // A note item stands for the note 34 above it, so item 49 on track 8 is stored as 83. With
    // this and the changed instrument before "B", the three kits differ in more than their names,
    // which shows whether whole slots move.
    p.session.applyNoteMenuChoice (8, 49);
    saveKit (p, "C");

    // Choice 1 is slot 0. "B" moves from slot 1 to 0 and "C" from 2 to 1, slot 2 takes over the
    // unused slot 3, and the count drops from 3 to 2.
    p.session.applyDeleteChoice (1);

    auto values = readSettings (settingsFileIn (f.settings.folder));
    EXPECT_EQ (values["popnum"], juce::String ("2"));
    EXPECT_EQ (values["0kitname"], juce::String ("B"));
    EXPECT_EQ (values["1kitname"], juce::String ("C"));
    EXPECT_EQ (values["0tr0"], juce::String ("Bdrum"));
    EXPECT_EQ (values["1note7"], juce::String ("83"));
    EXPECT_EQ (values["2kitname"], juce::String());
    EXPECT_EQ (values["9kitname"], juce::String());

    // Slot 9 has no later slot to copy from, so it gets empty names and the factory notes. That is
    // why it differs from slot 2, whose zeros came from a slot that was never filled.
    const int defaults[] { 36, 38, 40, 41, 43, 45, 47, 48 };
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ (values["9tr" + juce::String (t)], juce::String());
        EXPECT_EQ (values["9note" + juce::String (t)], juce::String (defaults[t]));
        EXPECT_EQ (values["2note" + juce::String (t)], juce::String ("0")); // took slot 3, never used
    }

    // The kit on the tracks and the kit label are left alone.
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Bdrum"));
}

TEST (UserKits, DeletingTheTenthMovesNothing)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    for (int i = 0; i < 10; ++i)
    {
        // Gives every slot its own first note, so a shift would show: item 2 + i is note 36 + i,
        // which leaves 44 in slot 8 and 45 in slot 9.
        p.session.applyNoteMenuChoice (1, 2 + i);
        saveKit (p, "Kit" + juce::String (i));
    }

    p.session.applyDeleteChoice (10);

    auto values = readSettings (settingsFileIn (f.settings.folder));
    EXPECT_EQ (values["popnum"], juce::String ("9"));
    EXPECT_EQ (values["9kitname"], juce::String());
    EXPECT_EQ (values["9note0"], juce::String ("45")); // slot 9's notes stay as they were
    EXPECT_EQ (values["8kitname"], juce::String ("Kit8"));
    EXPECT_EQ (values["8note0"], juce::String ("44"));
}

TEST (UserKits, WithNoKitsStoredDeleteAndRecallChangeNothing)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto file = settingsFileIn (f.settings.folder);
    const auto before = file.loadFileAsString();

    p.session.prepareUserKitMenu();
    EXPECT_EQ (p.session.kits.numStored, 0); // no menu is shown
    // Choice 1 is a valid slot number but lies beyond the stored count of 0, so the count has to
    // be checked as well as the range.
    p.session.applyDeleteChoice (1);
    p.session.applyUserKitChoice (0);

    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
}

TEST (UserKits, RecallSetsInstrumentsAndNotesAndKeepsParameters)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    p.session.applyInstrumentChoice (2, menuIdOf ("Conga1"));
    p.session.applyNoteMenuChoice (2, noteItemOf (60));
    saveKit (p, "Congas");

    // Moves the tracks away from the saved kit, and the next line sets track 2 to note 35, so the
    // values found after the recall can only have come from the kit.
    p.session.applyFactoryKitChoice (16);
    p.session.applyNoteMenuChoice (2, 1);
    setParameter (p, "vol2", 0.3f);
    setParameter (p, "pitch2", 4.0f);
    setParameter (p, "ismu5", 1.0f);

    p.session.kits.loadUserKitNames();
    p.session.kits.loadUserKitTable();
    p.session.applyUserKitChoice (1);

    EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Conga1"));
    EXPECT_EQ (p.session.tracks.selectedNotes[1], 60);
    // The engine holds its own atomic copy of the note, which the recall must update along with
    // the session's; otherwise the display and the sound would disagree.
    EXPECT_EQ (p.engine.activeNotes[1].load(), 60);
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
    EXPECT_EQ (p.session.shown().trackLabels[1], juce::String ("Conga1"));
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Congas"));
    EXPECT_FLOAT_EQ (p.pluginParameters.trackVolume[1].load(), 0.3f);
    EXPECT_EQ (p.pluginParameters.trackPitch[1].load(), 4);
    // Parameter ids count tracks from 1 and the arrays from 0, so "ismu5" is index 4.
    EXPECT_TRUE (p.pluginParameters.trackMuted[4].load());

    // A choice outside 1 to 10 is ignored.
    p.session.applyUserKitChoice (11);
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Congas"));
}

TEST (UserKits, TenSlotsAtMost)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto file = settingsFileIn (f.settings.folder);

    for (int i = 0; i < 10; ++i)
        saveKit (p, "Kit" + juce::String (i));

    const auto before = file.loadFileAsString();
    p.session.setKitNameDraft ("Eleventh");
    EXPECT_EQ (p.session.storeUserKit(), Session::KitResult::listFull);
    EXPECT_EQ (file.loadFileAsString(), before);

    // A count beyond the slots reads as ten, a negative one as none.
    auto* settings = p.session.kits.appProperties.getUserSettings();
    // Goes straight to the properties object, past the session's own limits, and is flushed to
    // disk so that loadUserKitNames meets a count the session would not write.
    settings->setValue ("popnum", 15);
    settings->saveIfNeeded();
    p.session.kits.loadUserKitNames();
    EXPECT_EQ (p.session.kits.numStored, 10);
    EXPECT_EQ (p.session.storeUserKit(), Session::KitResult::listFull);

    settings->setValue ("popnum", -3);
    settings->saveIfNeeded();
    p.session.kits.loadUserKitNames();
    EXPECT_EQ (p.session.kits.numStored, 0);
    p.session.applyDeleteChoice (1);
    // The negative count is treated as none on reading but is not corrected on disk; a refused
    // delete writes nothing. The next save starts again at slot 0 and replaces "Kit0" there.
    EXPECT_EQ (readSettings (file)["popnum"], juce::String ("-3"));
    saveKit (p, "Fresh");
    EXPECT_EQ (readSettings (file)["popnum"], juce::String ("1"));
    EXPECT_EQ (readSettings (file)["0kitname"], juce::String ("Fresh"));
}

TEST (UserKits, TwoInstancesSavingInTurnKeepEachOthersKits)
{
    TempSettingsFolder settings;
    // Both instances exist before the first save, so neither starts out knowing the other's kits.
    // Each change must begin from the file's current content: an instance that wrote back its own
    // older list would drop what the other had stored.
    ZembatrixProcessor first (settings.folder), second (settings.folder);

    saveKit (first, "From first");
    saveKit (second, "From second");
    saveKit (first, "First again");
    // Removes "From first", a kit the other instance saved. The list goes from three kits to "From
    // second" and "First again", and the last save adds the third name.
    second.session.applyDeleteChoice (1);
    saveKit (second, "Second again");

    first.session.kits.loadUserKitNames();
    juce::StringArray names;
    const auto menu = zembatrix::menus::userKits (first.session.kits.shownKitNames());
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        names.add (it.getItem().text);

    EXPECT_EQ (names.joinIntoString ("|"), juce::String ("From second|First again|Second again"));
}

TEST (UserKits, SavesReplaceTheFileInOneStep)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto file = settingsFileIn (f.settings.folder);
    saveKit (p, "Before");
    const auto before = file.loadFileAsString();

    // A second name for the file's current content: a save that rewrote the file in
    // place would change it, one that writes a new file and renames it over does not.
    const auto link = f.settings.folder.getChildFile ("link");
    // The leading :: reaches the POSIX function, since the local variable of the same name hides
    // it. A hard link must lie on the same file system as its target, which the shared folder
    // ensures.
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    saveKit (p, "After");
    EXPECT_EQ (link.loadFileAsString(), before);
    EXPECT_NE (file.loadFileAsString(), before);
    EXPECT_EQ (readSettings (file)["1kitname"], juce::String ("After"));

    // Nothing but the file and our link is left behind.
    EXPECT_EQ (f.settings.folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST (UserKits, AnUnreadableSettingsFileIsKeptAsideBeforeItIsReplaced)
{
    TempSettingsFolder settings;
    const auto file = settingsFileIn (settings.folder);
    // Cut off inside the second value. The count of 2 before the break is intact, yet nothing of a
    // damaged file may be used, so the test expects 0 kits.
    file.replaceWithText ("<PROPERTIES><VALUE name=\"popnum\" val=\"2\"/><VALUE name=\"0kitname\" val=\"Mine");

    ZembatrixProcessor p (settings.folder);
    p.session.kits.loadUserKitNames();
    EXPECT_EQ (p.session.kits.numStored, 0);
    saveKit (p, "New");

    const auto kept = settings.folder.getChildFile ("Zembatrix.settings.unreadable");
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (kept.loadFileAsString().contains ("Mine"));
    EXPECT_EQ (readSettings (file)["0kitname"], juce::String ("New"));
}

TEST (UserKits, SettingsFilesJuceCannotSafelyReadAreMovedAsideUnread)
{
    // Invalid UTF-8 made JUCE's XML reader run past its buffer; deep nesting makes it
    // recurse without bound. Neither reaches it: the file is kept aside and left alone.
    juce::MemoryBlock invalidUtf8;
    // The lengths 45 and 10 leave out the literals' terminating zero, so the 150 bytes of 0xff,
    // which cannot occur in UTF-8, sit within the name of the closing tag.
    invalidUtf8.append ("<PROPERTIES><VALUE name=\"popnum\" val=\"1\"/></P", 45);
    for (int i = 0; i < 150; ++i)
        invalidUtf8.append ("\xff", 1);
    invalidUtf8.append ("ROPERTIES>", 10);

    juce::String deep ("<PROPERTIES>");
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";

    for (const auto& content : { invalidUtf8, juce::MemoryBlock (deep.toRawUTF8(), deep.getNumBytesAsUTF8()) })
    {
        // A new folder for each content, so the first copy set aside gets the plain ".unreadable"
        // name both times.
        TempSettingsFolder settings;
        const auto file = settingsFileIn (settings.folder);
        file.replaceWithData (content.getData(), content.getSize());

        ZembatrixProcessor p (settings.folder);
        p.session.kits.loadUserKitNames();
        EXPECT_EQ (p.session.kits.numStored, 0);

        const auto kept = settings.folder.getChildFile ("Zembatrix.settings.unreadable");
        ASSERT_TRUE (kept.existsAsFile());
        // Compared as bytes, because reading the copy as text would have to convert the invalid
        // UTF-8.
        juce::MemoryBlock keptContent;
        kept.loadFileAsData (keptContent);
        EXPECT_EQ (keptContent, content);

        // Damaged again after start-up: moved aside as a second copy.
        file.replaceWithData (content.getData(), content.getSize() - 1);
        p.session.kits.loadUserKitNames();
        EXPECT_TRUE (settings.folder.getChildFile ("Zembatrix.settings.unreadable-2").existsAsFile());
        saveKit (p, "Fresh");
        EXPECT_EQ (readSettings (file)["0kitname"], juce::String ("Fresh"));
    }
}

namespace
{
    // For a depth of 2 this gives "<a><a>deep</a></a>", which is well-formed XML at any depth
    // above 0.
    juce::String nested (int depth)
    {
        juce::String text;
        for (int i = 0; i < depth; ++i)
            text << "<a>";
        text << "deep";
        for (int i = 0; i < depth; ++i)
            text << "</a>";
        return text;
    }

    // Sets track 1's instrument name the way a host's state document would.
    void receiveInstrumentName (ZembatrixProcessor& p, const juce::String& name)
    {
        // applyInstrumentChoice takes a menu id, not text, so a free name goes in as plugin state.
        // copyXmlToBinary adds the binary header JUCE uses around such XML.
        juce::XmlElement doc ("Zembatrix");
        doc.setAttribute ("inst0", name);
        doc.setAttribute ("note0", 36);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (doc, block);
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
} // namespace

TEST (UserKits, AnyNameComesBackAsTyped)
{
    const juce::String marker = juce::String::charToString (0xe000);
    // Ten names, one for each slot. XML 1.0 does not allow the character \x01 even as a reference,
    // so it cannot be stored as it stands. Its literal is split because "\x01c" would be read as
    // the single character 0x1c.
    const juce::String names[] {
        "<a><?x?>y</a>", // made the framework's reader loop on "Save"
        nested (200),    // was saved as elements the next start refused
        "<x/>",
        "  <b>bold</b>",
        "Tom & Jerry \"quoted\" 'single' >",
        "line\nbreak\ttab\x01"
        "control",
        juce::String::fromUTF8 ("Caix\xc3\xa3o \xf0\x9f\xa5\x81"),
        marker + "starts with the marker <",
        "=" + marker,
        juce::String::repeatedString ("Long name ", 500),
    };

    TempSettingsFolder settings;
    {
        ZembatrixProcessor first (settings.folder);

        for (const auto& name : names)
        {
            // The same text serves as track 1's instrument name and as the kit name, so both kinds
            // of stored text are tested.
            receiveInstrumentName (first, name);
            saveKit (first, name);
        }
    }

    // The file is still one the next start reads: nothing is set aside.
    ZembatrixProcessor second (settings.folder);
    second.session.prepareUserKitMenu();
    EXPECT_FALSE (settings.folder.getChildFile ("Zembatrix.settings.unreadable").exists());

    juce::StringArray listed;
    const auto menu = zembatrix::menus::userKits (second.session.kits.shownKitNames());
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        listed.add (it.getItem().text);

    ASSERT_EQ (listed.size(), 10);

    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (listed[i], names[i]);

        second.session.prepareUserKitMenu();
        EXPECT_EQ (second.session.applyUserKitChoice (i + 1), Session::KitResult::done);
        EXPECT_EQ (second.session.shown().kitName, names[i]);
        EXPECT_EQ (second.session.tracks.instrumentNames[0], names[i]);
    }
}

TEST (UserKits, FilesThatStoredANameAsElementsStillRead)
{
    // What JUCE's properties file wrote for a name that parsed as XML.
    TempSettingsFolder settings;
    // The name sits in a child element with no "val" attribute and must come back as the markup's
    // text. The other tracks have no keys at all, and the recall must still succeed.
    settingsFileIn (settings.folder).replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="popnum" val="1"/>
  <VALUE name="0kitname"><b>Bold</b></VALUE>
  <VALUE name="0tr0" val="Conga1"/>
</PROPERTIES>)");

    ZembatrixProcessor p (settings.folder);
    p.session.prepareUserKitMenu();
    const auto menu = zembatrix::menus::userKits (p.session.kits.shownKitNames());
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, juce::String ("<b>Bold</b>"));

    EXPECT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Conga1"));
}
