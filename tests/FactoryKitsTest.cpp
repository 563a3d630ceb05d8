#include "catalogue/InstrumentCatalogue.h"
#include "editor/Menus.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

TEST (FactoryKits, MenuListsTheSixteenStylesAndEachNamesEightCataloguedInstruments)
{
    const juce::StringArray expected { "Samba Lento", "Samba", "Samba PA", "Samba Reggae", "Batucada", "Samba de Roda", "Partido Alto", "Muzenza",
                                       "Bossa Nova",  "Afro",  "Afro2",    "Ixexa",        "Rumba",    "Bolero",        "Guaguanco",    "Salsa" };
    ProcessorFixture f;
    auto& p = *f.processor;

    int index = 0;
    const auto menu = zembatrix::menus::factoryKits();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
    {
        EXPECT_EQ (it.getItem().itemID, index + 1);
        EXPECT_EQ (it.getItem().text, expected[index]);
        EXPECT_TRUE (it.getItem().isEnabled);
    }
    EXPECT_EQ (index, 16);

    for (int id = 1; id <= 16; ++id)
    {
        p.session.applyFactoryKitChoice (id);
        EXPECT_EQ (p.session.shown().kitName, expected[id - 1]);

        for (size_t t = 0; t < 8; ++t)
        {
            EXPECT_NE (zembatrix::findRecording (p.session.tracks.instrumentNames[t]), nullptr) << id << " " << p.session.tracks.instrumentNames[t];
            EXPECT_EQ (p.session.shown().trackLabels[t], p.session.tracks.instrumentNames[t]);
            EXPECT_EQ (p.session.tracks.recordings[t].data, zembatrix::findRecording (p.session.tracks.instrumentNames[t])->data);
        }
    }
}

TEST (FactoryKits, SambaLentoIsTheStartUpKit)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.applyFactoryKitChoice (16);
    p.session.applyFactoryKitChoice (1);

    const juce::StringArray names { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1", "Cuica2" };
    for (size_t t = 0; t < 8; ++t)
        EXPECT_EQ (p.session.tracks.instrumentNames[t], names[(int) t]);
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
}

TEST (FactoryKits, DismissingChangesNothingAndNotesAndParametersStay)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.applyNoteMenuChoice (3, noteItemOf (60));
    setParameter (p, "vol3", 0.2f);

    p.session.applyFactoryKitChoice (0);
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
    EXPECT_EQ (p.session.tracks.instrumentNames[2], juce::String ("Tamb"));

    p.session.applyFactoryKitChoice (16);
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Salsa"));
    EXPECT_EQ (p.session.tracks.selectedNotes[2], 60);
    EXPECT_EQ (p.engine.activeNotes[2].load(), 60);
    EXPECT_FLOAT_EQ (p.pluginParameters.trackVolume[2].load(), 0.2f);
}
