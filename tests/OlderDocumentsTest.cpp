#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    juce::File olderDocument (const char* name) { return juce::File (ZEMBATRIX_TEST_DATA).getChildFile ("older").getChildFile (name); }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes;
    }

    std::map<juce::String, juce::String> settingsOf (const juce::File& file)
    {
        std::map<juce::String, juce::String> values;

        if (auto xml = juce::parseXML (file))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");

        return values;
    }
} // namespace

TEST (OlderDocuments, StatesLoadAndAreWrittenAgainByteForByte)
{
    for (const auto* name : { "default.state", "kit-and-settings.state", "own-sample.state" })
    {
        const auto older = bytesOf (olderDocument (name));
        ASSERT_GT (older.getSize(), 0u) << name;

        ProcessorFixture f;
        auto& p = *f.processor;
        ASSERT_TRUE (p.session.isAcceptedStateDocument (older.getData(), (int) older.getSize())) << name;
        p.setStateInformation (older.getData(), (int) older.getSize());
        EXPECT_FALSE (p.session.expressiveHits()) << name;

        juce::MemoryBlock again;
        p.getStateInformation (again);
        EXPECT_EQ (again, older) << name;
    }

    ProcessorFixture f;
    auto& p = *f.processor;
    const auto kit = bytesOf (olderDocument ("kit-and-settings.state"));
    p.setStateInformation (kit.getData(), (int) kit.getSize());
    EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Crash"));
    EXPECT_EQ (p.session.tracks.selectedNotes[3], 60);
    EXPECT_EQ (p.engine.chokeGroups[0].load(), 2);
    EXPECT_EQ (p.engine.chokeGroups[2].load(), 2);
    EXPECT_EQ (p.engine.sounds[1]->numLayers(), 1);

    const auto own = bytesOf (olderDocument ("own-sample.state"));
    p.setStateInformation (own.getData(), (int) own.getSize());
    ASSERT_NE (p.session.tracks.customSamples[5], nullptr);
    EXPECT_EQ (p.session.tracks.customSamples[5]->audio->length, 2205);
}

// Written by the version before grooves, kit import and track shaping: it loads with
// its switch on, no groove and every track unshaped, and is written again unchanged.
TEST (OlderDocuments, AnExpressiveStateOfTheVersionBeforeGroovesLoadsAndIsWrittenAgainByteForByte)
{
    const auto older = bytesOf (olderDocument ("expressive.state"));
    ASSERT_GT (older.getSize(), 0u);

    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.isAcceptedStateDocument (older.getData(), (int) older.getSize()));
    p.setStateInformation (older.getData(), (int) older.getSize());

    EXPECT_TRUE (p.session.expressiveHits());
    EXPECT_GT (p.engine.sounds[0]->numLayers(), 1);
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
    EXPECT_EQ (p.groovePlayer.chosen(), -1);

    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, older);
}

// Written by the version before the XML reader on expat and before SFZ kits were read as
// players read them: an imported SFZ instrument with two velocity layers and round
// robin. Its takes come back from the state alone, it plays them, and it is written
// again unchanged (no velocity curve or random range is added to its layout).
TEST (OlderDocuments, AnImportedKitStateOfTheVersionBeforeLoadsAndIsWrittenAgainByteForByte)
{
    const auto older = bytesOf (olderDocument ("imported-kit.state"));
    ASSERT_GT (older.getSize(), 0u);

    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.isAcceptedStateDocument (older.getData(), (int) older.getSize()));
    p.setStateInformation (older.getData(), (int) older.getSize());

    EXPECT_TRUE (p.session.lastRestoreProblems().empty());
    ASSERT_NE (p.session.tracks.sampleLayers[0], nullptr);
    EXPECT_EQ (p.session.tracks.sampleLayers[0]->layers.size(), 2u);
    EXPECT_EQ (p.session.tracks.sampleLayers[0]->layers[0].takes.size(), 2u);
    EXPECT_TRUE (p.session.tracks.sampleLayers[0]->velocityGains.empty());
    EXPECT_EQ (p.engine.sounds[0]->numLayers(), 2);

    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, older);
}

TEST (OlderDocuments, UserKitsOfAnOlderSettingsFileLoadAndKeepTheirKeys)
{
    TempSettingsFolder settings;
    const auto file = settings.folder.getChildFile ("Zembatrix.settings");
    ASSERT_TRUE (olderDocument ("Zembatrix.settings").copyFileTo (file));
    const auto before = settingsOf (file);
    const auto bytesBefore = bytesOf (file);

    ZembatrixProcessor p (settings.folder);
    p.session.setExpressiveHits (true);
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.kits.numStored, 2);
    EXPECT_EQ (p.session.kits.kits[0].name, juce::String ("Grooves & \"quotes\""));

    ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
    EXPECT_FALSE (p.session.expressiveHits());
    EXPECT_EQ (p.engine.chokeGroups[0].load(), 2);
    EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Crash"));
    ASSERT_EQ (p.session.applyUserKitChoice (2), Session::KitResult::done);
    EXPECT_EQ (p.engine.chokeGroups[0].load(), 0);

    // Recalling kits writes nothing.
    EXPECT_EQ (bytesOf (file), bytesBefore);

    // Storing a third kit keeps every key of the first two as it was, and adds none.
    p.session.setKitNameDraft ("Third");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
    const auto after = settingsOf (file);
    EXPECT_EQ (after.at ("popnum"), juce::String ("3"));

    for (const auto& [key, value] : after)
    {
        if (key.startsWith ("0") || key.startsWith ("1"))
        {
            EXPECT_TRUE (before.count (key) == 1 && before.at (key) == value) << key;
        }
    }

    for (const auto& [key, value] : before)
    {
        if (key.startsWith ("0") || key.startsWith ("1"))
        {
            EXPECT_EQ (after.count (key), 1u) << key;
        }
    }
}

// Written by the version before SFZ polyphony, the groove's host parameters and kits kept
// by reference: an imported instrument whose layout carries velocity gains and random
// ranges, and a shaped track. It loads with both, the groove's playing at its defaults,
// and is written again unchanged.
TEST (OlderDocuments, AVelocityCurveAndRandomTakesStateOfTheVersionBeforeLoadsAndIsWrittenAgainByteForByte)
{
    const auto older = bytesOf (olderDocument ("curves-and-random.state"));
    ASSERT_GT (older.getSize(), 0u);

    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.isAcceptedStateDocument (older.getData(), (int) older.getSize()));
    p.setStateInformation (older.getData(), (int) older.getSize());

    EXPECT_TRUE (p.session.lastRestoreProblems().empty());
    const auto& layers = p.session.tracks.sampleLayers[0];
    ASSERT_NE (layers, nullptr);
    EXPECT_EQ (layers->velocityGains.size(), 128u);
    ASSERT_EQ (layers->layers.size(), 1u);
    ASSERT_EQ (layers->layers[0].takes.size(), 2u);
    EXPECT_EQ (layers->layers[0].takes[1].randomLo, 0.5f);
    EXPECT_EQ (layers->polyphony, 0);
    EXPECT_FALSE (p.session.keepsKitsByReference());
    EXPECT_EQ (p.pluginParameters.trackDecay[0].load(), 300.0f);
    EXPECT_EQ (p.pluginParameters.grooveIntensity.load(), 50.0f);

    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, older);
}
