#include "catalogue/InstrumentCatalogue.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

TEST (FactoryKits, MenuListsTheSixteenStylesAndEachNamesEightCataloguedInstruments)
{
    const juce::StringArray expected { "Samba Lento", "Samba", "Samba PA", "Samba Reggae", "Batucada", "Samba de Roda", "Partido Alto", "Muzenza",
                                       "Bossa Nova",  "Afro",  "Afro2",    "Ixexa",        "Rumba",    "Bolero",        "Guaguanco",    "Salsa" };
    ProcessorFixture f;
    auto& p = *f.processor;

    int index = 0;
    for (juce::PopupMenu::MenuItemIterator it (p.factoryKitMenu); it.next(); ++index)
    {
        EXPECT_EQ (it.getItem().itemID, index + 1);
        EXPECT_EQ (it.getItem().text, expected[index]);
        EXPECT_TRUE (it.getItem().isEnabled);
    }
    EXPECT_EQ (index, 16);

    for (int id = 1; id <= 16; ++id)
    {
        p.applyFactoryKitChoice (id);
        EXPECT_EQ (p.kitLabel.getText(), expected[id - 1]);

        for (size_t t = 0; t < 8; ++t)
        {
            EXPECT_NE (zembatrix::findRecording (p.instrumentNames[t]), nullptr) << id << " " << p.instrumentNames[t];
            EXPECT_EQ (p.trackButtons[t].getButtonText(), p.instrumentNames[t]);
            EXPECT_EQ (p.sampleData[t], zembatrix::findRecording (p.instrumentNames[t])->data);
        }
    }
}

TEST (FactoryKits, SambaLentoIsTheStartUpKit)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.applyFactoryKitChoice (16);
    p.applyFactoryKitChoice (1);

    const juce::StringArray names { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1", "Cuica2" };
    for (size_t t = 0; t < 8; ++t)
        EXPECT_EQ (p.instrumentNames[t], names[(int) t]);
    EXPECT_EQ (p.kitLabel.getText(), juce::String ("Samba Lento"));
}

TEST (FactoryKits, DismissingChangesNothingAndNotesAndParametersStay)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.applyNoteMenuChoice (3, noteItemOf (60));
    setParameter (p, "vol3", 0.2f);

    p.applyFactoryKitChoice (0);
    EXPECT_EQ (p.kitLabel.getText(), juce::String ("Samba Lento"));
    EXPECT_EQ (p.instrumentNames[2], juce::String ("Tamb"));

    p.applyFactoryKitChoice (16);
    EXPECT_EQ (p.kitLabel.getText(), juce::String ("Salsa"));
    EXPECT_EQ (p.selectedNotes[2], 60);
    EXPECT_EQ (p.activeNotes[2].load(), 60);
    EXPECT_FLOAT_EQ (p.pluginParameters.trackVolume[2].load(), 0.2f);
}
