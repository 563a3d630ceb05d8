#include "catalogue/InstrumentCatalogue.h"
#include "editor/Menus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
    struct ExpectedEntry
    {
        int id;
        const char* text;
        const char* identifier;
        int channels;
        double seconds;
    };

    struct ExpectedCategory
    {
        const char* name;
        std::vector<ExpectedEntry> entries;
    };

    // The instrument menu as users must see it, written out independently of the
    // production table. Lengths are the nominal ones; the recordings may differ a little.
    const std::vector<ExpectedCategory>& expectedMenu()
    {
        // clang-format off
        static const std::vector<ExpectedCategory> menu {
            { "Bass Drums", { { 11, "BDrum", "Bdrum", 1, 0.464 }, { 12, "Surdo", "Surdo", 1, 0.794 }, { 13, "Surdo2", "Surdo2", 2, 0.879 },
                              { 14, "Alfaia", "Alfaia", 1, 0.633 }, { 15, "BDIxexa", "BDIxexa", 2, 0.563 }, { 16, "Zabumba1", "Zab1", 2, 0.519 },
                              { 17, "Zabumba2", "Zab2", 2, 0.257 } } },
            { "Snares", { { 21, "Snare", "Snare", 2, 0.300 }, { 22, "Caixa", "Caixa", 2, 0.089 }, { 23, "CMaracatu", "Cmar", 1, 0.157 },
                          { 24, "Caixa L", "Cloop", 2, 0.281 }, { 25, "SDSamba", "SDSam", 2, 0.431 } } },
            { "Hats", { { 31, "HiHat", "HiHat", 2, 0.103 }, { 32, "OpenHiHat", "OpenH", 2, 0.219 }, { 33, "Crash", "Crash", 1, 3.188 },
                        { 34, "HHBaiao", "HHb", 2, 0.354 }, { 355, "HHHigh", "HHh", 2, 0.125 }, { 36, "HHIxexa", "HHixe", 2, 0.217 },
                        { 37, "Hat", "Hat", 2, 0.242 } } },
            { "Shells", { { 51, "Tamborim", "Tamb", 1, 0.221 }, { 52, "Pandeiro1", "Pand1", 1, 0.181 }, { 53, "Pandeiro2", "Pand2", 1, 0.271 },
                          { 54, "Pandeiro Hi", "PanHi", 2, 0.197 }, { 55, "PandeiroLow", "PanL", 2, 0.250 }, { 56, "PandeiroLow2", "PanL2", 2, 0.282 },
                          { 57, "Cuica1", "Cuica1", 1, 0.326 }, { 58, "Cuica2", "Cuica2", 1, 0.489 }, { 59, "Bongo1", "Bongo1", 2, 0.188 },
                          { 510, "Bongo2", "Bongo2", 2, 0.162 }, { 511, "Conga1", "Conga1", 2, 0.250 }, { 512, "Conga2", "Conga2", 2, 0.125 },
                          { 513, "Aguidavi1", "Agui1", 2, 0.156 }, { 514, "Aguidavi2", "Agui2", 2, 0.166 }, { 515, "BongoHi", "BongoHi", 2, 0.169 },
                          { 516, "PanCapoeira", "PanCap", 2, 0.270 } } },
            { "Wood", { { 41, "Clave", "Clave", 2, 0.123 }, { 42, "Castanheira", "Castan", 2, 0.188 }, { 43, "Cowguiro", "Cowgui", 2, 0.526 },
                        { 44, "Guiro", "Guiro", 2, 0.332 }, { 45, "RecoReco", "Reco", 2, 0.297 }, { 46, "Cajon", "Cajon", 2, 0.210 },
                        { 47, "Cascara", "Casc", 2, 0.311 }, { 48, "Madeira", "Madei", 2, 0.330 }, { 49, "Cajon1", "Cajon1", 2, 0.220 },
                        { 491, "Cajon2", "Cajon2", 2, 0.210 }, { 492, "Cajon3", "Cajon3", 2, 0.205 } } },
            { "Extensions", { { 71, "Shaker", "Shaker", 1, 0.232 }, { 72, "Claps", "Claps", 2, 0.341 }, { 73, "Repinique", "Repiq", 2, 0.399 },
                              { 74, "Triloop", "Trilp", 2, 0.731 }, { 75, "Agogo1", "Agogo1", 2, 0.204 }, { 76, "Agogo2", "Agogo2", 2, 0.222 },
                              { 77, "Timbal", "Timbal", 1, 0.459 }, { 78, "Atabaque", "Atabaq", 2, 0.368 }, { 79, "Agogo3", "Ago3", 2, 0.499 },
                              { 791, "Agogo4", "Ago4", 2, 0.407 }, { 792, "AgogoIxe", "AgoIxe", 2, 0.245 }, { 793, "AgogoLow", "AgoLow", 2, 0.198 },
                              { 794, "Apito1", "Apito1", 2, 0.162 }, { 795, "Apito2", "Apito2", 2, 0.488 }, { 796, "Chocalho", "Choc", 2, 0.170 },
                              { 797, "Clap2", "Clap2", 2, 0.241 } } },
        };
        // clang-format on
        return menu;
    }

    std::vector<ExpectedEntry> allExpectedEntries()
    {
        std::vector<ExpectedEntry> all;
        for (const auto& category : expectedMenu())
            all.insert (all.end(), category.entries.begin(), category.entries.end());
        return all;
    }

    // The format tag of a RIFF/WAVE file's "fmt " chunk, or -1.
    int wavFormatTag (const void* data, int size)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data);

        if (size < 12 || memcmp (bytes, "RIFF", 4) != 0 || memcmp (bytes + 8, "WAVE", 4) != 0)
            return -1;

        for (int pos = 12; pos + 8 <= size;)
        {
            const auto chunkSize = (int) juce::ByteOrder::littleEndianInt (bytes + pos + 4);

            if (memcmp (bytes + pos, "fmt ", 4) == 0 && pos + 10 <= size)
                return (int) juce::ByteOrder::littleEndianShort (bytes + pos + 8);

            pos += 8 + chunkSize + (chunkSize & 1);
        }

        return -1;
    }
} // namespace

TEST (Catalogue, InstrumentMenuHasSixCategoriesInOrderThenLoadCustom)
{
    const auto menu = zembatrix::menus::instruments();
    const auto& expected = expectedMenu();

    juce::PopupMenu::MenuItemIterator top (menu);
    for (const auto& category : expected)
    {
        ASSERT_TRUE (top.next());
        const auto& item = top.getItem();
        SCOPED_TRACE (category.name);
        EXPECT_EQ (item.text, juce::String (category.name));
        ASSERT_NE (item.subMenu, nullptr);

        juce::PopupMenu::MenuItemIterator sub (*item.subMenu);
        for (const auto& entry : category.entries)
        {
            ASSERT_TRUE (sub.next());
            const auto& subItem = sub.getItem();
            EXPECT_EQ (subItem.itemID, entry.id);
            EXPECT_EQ (subItem.text, juce::String (entry.text));
            EXPECT_TRUE (subItem.isEnabled);
            EXPECT_FALSE (subItem.isTicked);
        }
        EXPECT_FALSE (sub.next());
    }

    ASSERT_TRUE (top.next());
    EXPECT_EQ (top.getItem().itemID, 81);
    EXPECT_EQ (top.getItem().text, juce::String ("Load Custom"));
    EXPECT_EQ (top.getItem().colour, juce::Colour (0xffffa500));
    EXPECT_TRUE (top.getItem().isEnabled);
    EXPECT_FALSE (top.next());
}

TEST (Catalogue, MenuIdsAndIdentifiersAreUnique)
{
    std::set<int> ids;
    std::set<std::string> identifiers;
    const auto entries = allExpectedEntries();

    for (const auto& entry : zembatrix::catalogue())
    {
        EXPECT_TRUE (ids.insert (entry.menuId).second) << entry.menuId;
        EXPECT_TRUE (identifiers.insert (entry.identifier).second) << entry.identifier;
    }

    EXPECT_EQ (ids.size(), entries.size());
    EXPECT_EQ (ids.count (35), 0u);
    EXPECT_EQ (ids.count (81), 0u);
}

TEST (Catalogue, EveryRecordingDecodesAsCatalogued)
{
    ProcessorFixture f;
    auto& formats = f.processor->session.tracks.formatManager;

    for (const auto& entry : allExpectedEntries())
    {
        SCOPED_TRACE (entry.identifier);
        const auto* recording = zembatrix::findRecording (entry.identifier);
        ASSERT_NE (recording, nullptr);

        EXPECT_EQ (wavFormatTag (recording->data, recording->size), 1);

        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (recording->data, (size_t) recording->size, false)));
        ASSERT_NE (reader, nullptr);

        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_FALSE (reader->usesFloatingPointData);
        EXPECT_EQ ((int) reader->numChannels, entry.channels);
        EXPECT_DOUBLE_EQ (reader->sampleRate, juce::String (entry.identifier) == "Crash" ? 48000.0 : 44100.0);

        const auto seconds = (double) reader->lengthInSamples / reader->sampleRate;
        EXPECT_LT (seconds, 10.0);
        EXPECT_NEAR (seconds, entry.seconds, 0.05);
    }
}

TEST (Catalogue, OnlyCajonAndCajon2ShareTheirBytes)
{
    const auto* cajon = zembatrix::findRecording ("Cajon");
    const auto* cajon2 = zembatrix::findRecording ("Cajon2");
    ASSERT_NE (cajon, nullptr);
    ASSERT_NE (cajon2, nullptr);
    EXPECT_EQ (cajon->data, cajon2->data);
    EXPECT_EQ (cajon->size, cajon2->size);

    std::map<std::string, std::string> firstWithContent;
    for (const auto& entry : allExpectedEntries())
    {
        if (juce::String (entry.identifier) == "Cajon2")
            continue;

        const auto* recording = zembatrix::findRecording (entry.identifier);
        ASSERT_NE (recording, nullptr);
        const std::string bytes (static_cast<const char*> (recording->data), (size_t) recording->size);
        const auto [it, inserted] = firstWithContent.emplace (bytes, entry.identifier);
        EXPECT_TRUE (inserted) << entry.identifier << " is identical to " << it->second;
    }
}

TEST (Catalogue, LookupIsExactAndCaseSensitive)
{
    ASSERT_NE (zembatrix::findRecording ("PanL"), nullptr);
    ASSERT_NE (zembatrix::findRecording ("PanL2"), nullptr);
    EXPECT_NE (zembatrix::findRecording ("PanL")->data, zembatrix::findRecording ("PanL2")->data);

    for (auto text : { "panl", "PANL", "BDrum", "Bdrum ", "", "Cajon4", "Zabumba1" })
        EXPECT_EQ (zembatrix::findRecording (text), nullptr) << "'" << text << "'";

    EXPECT_EQ (zembatrix::findMenuEntry (0), nullptr);
    EXPECT_EQ (zembatrix::findMenuEntry (81), nullptr);
    EXPECT_EQ (zembatrix::findMenuEntry (35), nullptr);
    ASSERT_NE (zembatrix::findMenuEntry (355), nullptr);
    EXPECT_STREQ (zembatrix::findMenuEntry (355)->identifier, "HHh");
}
