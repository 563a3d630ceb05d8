#include "editor/Menus.h"
#include "editor/ZembatrixEditor.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
    // The groove's choice, Play and Fill have the groove control's own menu and buttons.
    int numParametersWithControls()
    {
        int n = 0;
        for (const auto& row : zembatrix::parameterTable)
            n += zembatrix::hasEditorControl (row) ? 1 : 0;
        return n;
    }

    using Editor = ZembatrixEditor;
    using Mode = Editor::KitAreaMode;

    struct EditorFixture : ProcessorFixture
    {
        EditorFixture() { open(); }

        void open()
        {
            editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
            editor->showMenu = [this] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) {
                shownMenus.push_back (menuTexts (menu));

                if (whileMenuOpen)
                    whileMenuOpen();

                onChosen (nextMenuChoice);
            };
            settle();
        }

        void close() { editor.reset(); }

        // Lets the asynchronous slider notifications arrive.
        static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

        std::unique_ptr<Editor> editor;
        std::vector<juce::StringArray> shownMenus; // the texts of each menu shown
        int nextMenuChoice = 0;
        std::function<void()> whileMenuOpen;
    };

    juce::Rectangle<int> r (int x, int y, int w, int h) { return { x, y, w, h }; }

    const int keyX[] { 73, 123, 173, 225, 276, 327, 378, 428 };
    const int loadX[] { 61, 111, 161, 213, 264, 314, 365, 416 };
    const int faderX[] { 68, 118, 168, 220, 271, 322, 373, 423 };
    const int muteX[] { 64, 114, 166, 217, 268, 318, 369, 418 };
    const int instX[] { 52, 103, 154, 205, 256, 307, 358, 409 };
    const int knobX[] { 50, 102, 152, 202, 253, 304, 354, 404 };

    juce::Label* captionWithText (Editor& e, const juce::String& text)
    {
        for (auto& label : e.captions)
            if (label.getText() == text)
                return &label;
        return nullptr;
    }
} // namespace

TEST (Editor, FixedSizeWithEveryComponentWhereTheLayoutPutsIt)
{
    EditorFixture f;
    auto& e = *f.editor;

    EXPECT_EQ (e.getWidth(), 720);
    EXPECT_EQ (e.getHeight(), 480);
    EXPECT_FALSE (e.isResizable());

    for (int t = 0; t < 8; ++t)
    {
        SCOPED_TRACE (t + 1);
        const auto i = (size_t) t;
        EXPECT_EQ (e.keyButtons[i].getBounds(), r (keyX[t], 100, 8, 8));
        EXPECT_EQ (e.trackNumberButtons[i].getBounds(), r (loadX[t], 117, 30, 20));
        EXPECT_EQ (e.volumeSliders[i].getBounds(), r (faderX[t], 150, 15, 120));
        EXPECT_EQ (e.muteButtons[i].getBounds(), r (muteX[t], 282, 24, 20));
        EXPECT_EQ (e.instrumentButtons[i].getBounds(), r (instX[t], 320, 45, 20));
        EXPECT_EQ (e.pitchSliders[i].getBounds(), r (knobX[t], 354, 50, 50));
        EXPECT_EQ (e.panSliders[i].getBounds(), r (knobX[t], 404, 50, 50));
    }

    EXPECT_EQ (e.trackFxButtons[0].getBounds(), r (478, 377, 24, 20));
    EXPECT_EQ (e.trackFxButtons[1].getBounds(), r (514, 377, 24, 20));
    EXPECT_EQ (e.trackFxButtons[2].getBounds(), r (478, 416, 24, 20));
    EXPECT_EQ (e.trackFxButtons[3].getBounds(), r (514, 416, 24, 20));
    EXPECT_EQ (e.masterSlider.getBounds(), r (596, 10, 65, 65));
    EXPECT_EQ (e.highPassSlider.getBounds(), r (578, 354, 50, 50));
    EXPECT_EQ (e.lowPassSlider.getBounds(), r (628, 354, 50, 50));
    EXPECT_EQ (e.reverbSlider.getBounds(), r (603, 404, 50, 50));
    EXPECT_EQ (e.highPassButton.getBounds(), r (614, 360, 8, 8));
    EXPECT_EQ (e.lowPassButton.getBounds(), r (664, 360, 8, 8));
    EXPECT_EQ (e.reverbButton.getBounds(), r (639, 410, 8, 8));
    EXPECT_EQ (e.factoryKitButton.getBounds(), r (593, 120, 70, 20));
    EXPECT_EQ (e.userKitButton.getBounds(), r (593, 160, 70, 20));
    EXPECT_EQ (e.saveKitButton.getBounds(), r (593, 230, 70, 20));
    EXPECT_EQ (e.saveButton.getBounds(), r (593, 230, 70, 20));
    EXPECT_EQ (e.confirmDeleteButton.getBounds(), r (593, 230, 70, 20));
    EXPECT_EQ (e.deleteButton.getBounds(), r (593, 270, 70, 20));
    EXPECT_EQ (e.cancelButton.getBounds(), r (593, 270, 70, 20));
    EXPECT_EQ (e.kitNameLabel.getBounds(), r (447, 20, 100, 20));
    EXPECT_EQ (e.trackMessageLabel.getBounds(), r (366, 50, 182, 20));
    EXPECT_EQ (e.kitNameBox.getBounds(), r (578, 195, 100, 20));

    struct CaptionCase
    {
        const char* text;
        float height;
        juce::uint32 colour;
        juce::Rectangle<int> bounds;
    };
    const CaptionCase captions[] {
        { "Drum Kit:", 14, 0xff00ff00, r (368, 20, 100, 20) }, { "Track Name:", 14, 0xff00ff00, r (375, 50, 100, 20) },
        { "Key", 12, 0xffff0000, r (460, 95, 70, 20) },        { "Load", 12, 0xffffffff, r (460, 117, 70, 20) },
        { "Volume", 12, 0xffffffff, r (460, 193, 70, 20) },    { "Mute", 12, 0xffffffff, r (460, 282, 70, 20) },
        { "Inst", 9, 0xffd3d3d3, r (460, 320, 70, 20) },       { "Pitch", 10, 0xffffffff, r (217, 346, 70, 20) },
        { "Pan", 10, 0xffffffff, r (217, 400, 70, 20) },       { "Track Fx", 10, 0xffffffff, r (472, 346, 70, 20) },
        { "Master", 12, 0xffd3d3d3, r (596, 42, 65, 65) },     { "Drum Kits", 12, 0xffd3d3d3, r (593, 195, 70, 20) },
        { "Fx", 12, 0xffd3d3d3, r (596, 300, 65, 65) },        { "hpf", 10, 0xff808080, r (584, 388, 70, 20) },
        { "lpf", 10, 0xff808080, r (634, 388, 70, 20) },       { "rev", 10, 0xff808080, r (610, 436, 70, 20) },
    };

    for (const auto& c : captions)
    {
        SCOPED_TRACE (c.text);
        auto* label = captionWithText (e, c.text);
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getBounds(), c.bounds);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), c.height);
        EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (c.colour));
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_FALSE (label->isEditable());
        EXPECT_TRUE (label->isVisible());
    }
}

TEST (Editor, ControlsCarryTheirStylesRangesAndTexts)
{
    EditorFixture f;
    auto& e = *f.editor;

    EXPECT_EQ (e.masterSlider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (e.masterSlider.getMaximum(), 1.5);
    EXPECT_EQ (e.masterSlider.getInterval(), 0.01);
    EXPECT_EQ (e.volumeSliders[7].getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (e.pitchSliders[4].getMinimum(), -6.0);
    EXPECT_EQ (e.pitchSliders[4].getInterval(), 1.0);
    EXPECT_EQ (e.panSliders[1].getInterval(), 0.05);
    EXPECT_NEAR (e.highPassSlider.getSkewFactor(), 0.2207, 1e-4);
    EXPECT_NEAR (e.lowPassSlider.getSkewFactor(), 0.2999, 1e-4);
    EXPECT_NEAR (e.highPassSlider.proportionOfLengthToValue (0.5), 1000.0, 0.5);
    EXPECT_EQ (e.pitchSliders[0].findColour (juce::Slider::thumbColourId), juce::Colour (0xff008000));
    EXPECT_EQ (e.masterSlider.getTextBoxPosition(), juce::Slider::NoTextBox);

    EXPECT_EQ (e.trackNumberButtons[4].getButtonText(), juce::String ("5"));
    EXPECT_EQ (e.trackNumberButtons[4].findColour (juce::TextButton::textColourOffId), juce::Colour (0xffffa500));
    EXPECT_EQ (e.muteButtons[0].getButtonText(), juce::String ("m"));
    EXPECT_TRUE (e.muteButtons[0].getClickingTogglesState());
    EXPECT_EQ (e.trackFxButtons[3].getButtonText(), juce::String ("6"));
    EXPECT_EQ (e.keyButtons[0].getButtonText(), juce::String());
    EXPECT_TRUE (e.reverbButton.getClickingTogglesState());
    EXPECT_EQ (e.deleteButton.getButtonText(), juce::String ("Delete"));
    EXPECT_EQ (e.confirmDeleteButton.getButtonText(), juce::String ("Delete?"));
    EXPECT_EQ (e.kitNameLabel.findColour (juce::Label::textColourId), juce::Colour (0xfff5deb3));
    EXPECT_EQ (e.instrumentButtons[0].findColour (juce::TextButton::textColourOffId), juce::Colour (0xfff5deb3));
}

TEST (Editor, OpensInNormalModeWithTheNamingControlsHidden)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& p = *f.processor;

    EXPECT_EQ (e.getKitAreaMode(), Mode::normal);
    EXPECT_FALSE (e.cancelButton.isVisible());
    EXPECT_FALSE (e.saveButton.isVisible());
    EXPECT_FALSE (e.confirmDeleteButton.isVisible());
    EXPECT_FALSE (e.kitNameBox.isVisible());
    EXPECT_TRUE (e.saveKitButton.isVisible());
    EXPECT_TRUE (e.deleteButton.isVisible());
    EXPECT_TRUE (e.factoryKitButton.isVisible());
    EXPECT_TRUE (e.kitNameLabel.isVisible());
    EXPECT_EQ (p.session.shown().trackMessage, juce::String());
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
    EXPECT_EQ (p.session.shown().trackLabels[3], juce::String ("PanL"));
}

TEST (Editor, KitAreaModes)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& p = *f.processor;

    // "Delete" with no kits: no menu, no change.
    e.deleteButton.onClick();
    EXPECT_TRUE (f.shownMenus.empty());
    EXPECT_EQ (e.getKitAreaMode(), Mode::normal);

    // "Save Kit" opens an empty name box, also after a cancelled attempt with a name typed.
    e.saveKitButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::naming);
    EXPECT_TRUE (e.kitNameBox.isVisible());
    EXPECT_TRUE (e.saveButton.isVisible());
    EXPECT_TRUE (e.cancelButton.isVisible());
    EXPECT_FALSE (e.saveKitButton.isVisible());
    EXPECT_FALSE (e.deleteButton.isVisible());
    p.session.setKitNameDraft ("Half typed");
    e.cancelButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::normal);
    EXPECT_FALSE (e.kitNameBox.isVisible());
    e.saveKitButton.onClick();
    EXPECT_EQ (e.kitNameBox.getText(), juce::String());
    EXPECT_EQ (p.session.kitNameDraft(), juce::String());

    // "Factory Kit" and "User Kit" leave the name box open.
    f.nextMenuChoice = 16;
    e.factoryKitButton.onClick();
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Salsa"));
    e.userKitButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::naming);
    EXPECT_TRUE (e.kitNameBox.isVisible());

    p.session.setKitNameDraft ("Mine");
    e.saveButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::normal);
    EXPECT_TRUE (e.saveKitButton.isVisible());

    // "Delete", then dismiss: nothing deleted, yet the after-delete mode.
    f.nextMenuChoice = 0;
    e.deleteButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::afterDelete);
    EXPECT_TRUE (e.confirmDeleteButton.isVisible());
    EXPECT_TRUE (e.cancelButton.isVisible());
    EXPECT_FALSE (e.deleteButton.isVisible());
    EXPECT_FALSE (e.saveKitButton.isVisible());
    p.session.kits.loadUserKitNames();
    EXPECT_EQ (p.session.kits.numStored, 1);
    e.cancelButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::normal);

    // "Delete", choosing the kit: gone at once; "Delete?" only returns to normal mode.
    f.nextMenuChoice = 1;
    e.deleteButton.onClick();
    p.session.kits.loadUserKitNames();
    EXPECT_EQ (p.session.kits.numStored, 0);
    e.confirmDeleteButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::normal);
    EXPECT_FALSE (e.confirmDeleteButton.isVisible());
}

TEST (Editor, SavingWithTenKitsStoredSaysTheListIsFull)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& p = *f.processor;

    for (int i = 0; i < 10; ++i)
    {
        e.saveKitButton.onClick();
        p.session.setKitNameDraft ("Kit " + juce::String (i));
        e.saveButton.onClick();
    }

    e.saveKitButton.onClick();
    p.session.setKitNameDraft ("Eleven");
    e.saveButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::naming);
    EXPECT_TRUE (e.kitNameBox.getText().contains ("full"));
    p.session.kits.loadUserKitNames();
    EXPECT_EQ (p.session.kits.numStored, 10);
}

TEST (Editor, MenusApplyTheirChoicesThroughTheProcessor)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& p = *f.processor;

    f.nextMenuChoice = menuIdOf ("Conga1");
    e.trackNumberButtons[5].onClick();
    EXPECT_EQ (f.shownMenus.back(), menuTexts (zembatrix::menus::instruments()));
    EXPECT_EQ (p.session.tracks.instrumentNames[5], juce::String ("Conga1"));
    EXPECT_EQ (p.session.shown().trackLabels[5], juce::String ("Conga1"));

    f.nextMenuChoice = noteItemOf (83); // "B5"
    e.keyButtons[2].onClick();
    EXPECT_EQ (f.shownMenus.back(), menuTexts (zembatrix::menus::notes()));
    EXPECT_EQ (p.session.tracks.selectedNotes[2], 83);

    f.nextMenuChoice = 0;
    e.trackNumberButtons[0].onClick();
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
}

TEST (Editor, ControlsReachTheMirrorOnlyThroughTheirParameters)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& m = f.processor->pluginParameters;

    // Values no parameter would ever send: a control that wrote the mirror itself, past
    // its parameter, would overwrite them.
    const auto scribble = [&] {
        for (int i = 0; i < 8; ++i)
        {
            m.trackVolume[i] = -1.0f;
            m.trackPitch[i] = 99;
            m.trackPan[i] = -1.0f;
        }
        m.masterLevel = -1.0f;
        m.highPassFrequency = -1.0f;
        m.lowPassFrequency = -1.0f;
        m.reverbAmount = -1.0f;
    };

    scribble();
    e.panSliders[6].setValue (0.25, juce::sendNotificationSync);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ (m.trackVolume[i].load(), -1.0f);
        EXPECT_EQ (m.trackPitch[i].load(), 99);
        EXPECT_FLOAT_EQ (m.trackPan[i].load(), i == 6 ? 0.25f : -1.0f);
    }
    EXPECT_FLOAT_EQ (m.masterLevel.load(), -1.0f);
    EXPECT_FLOAT_EQ (f.processor->valueTreeState.getRawParameterValue ("pan7")->load(), 0.25f);

    scribble();
    e.lowPassSlider.setValue (3000.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (m.lowPassFrequency.load(), 3000.0f);
    EXPECT_FLOAT_EQ (m.highPassFrequency.load(), -1.0f);
    EXPECT_FLOAT_EQ (m.trackVolume[3].load(), -1.0f);

    // Toggles reach their own field, through their parameter.
    e.muteButtons[3].setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (m.trackMuted[3].load());
    e.trackFxButtons[1].setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (m.trackFxOn[1].load());
    e.reverbButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (m.reverbOn.load());
    EXPECT_FALSE (m.trackMuted[2].load());
}

TEST (Editor, TrackButtonPreviewsItsTrackWithOneNoteOn)
{
    EditorFixture f;
    auto& p = *f.processor;
    p.session.applyNoteMenuChoice (4, noteItemOf (60));

    f.editor->instrumentButtons[3].onClick();

    std::vector<int> queued;
    p.previews.popBlock (juce::Time::getMillisecondCounterHiRes(), 44100.0, 512, [&queued] (int note, int) { queued.push_back (note); });
    EXPECT_EQ (queued, std::vector<int> { 60 });
}

TEST (Editor, CloseAndReopenKeepsWhatTheWindowShowed)
{
    EditorFixture f;
    auto& p = *f.processor;

    f.editor->volumeSliders[2].setValue (0.37, juce::sendNotificationSync);
    f.editor->pitchSliders[5].setValue (-3.0, juce::sendNotificationSync);
    f.editor->muteButtons[7].setToggleState (true, juce::sendNotificationSync);
    f.editor->highPassButton.setToggleState (true, juce::sendNotificationSync);
    f.nextMenuChoice = menuIdOf ("Crash");
    f.editor->trackNumberButtons[1].onClick();
    f.nextMenuChoice = 9;
    f.editor->factoryKitButton.onClick();
    EXPECT_EQ (f.editor->attachments.size(), numParametersWithControls());

    f.close();
    f.open();
    EXPECT_EQ (f.editor->attachments.size(), numParametersWithControls());

    auto& e = *f.editor;
    EXPECT_DOUBLE_EQ (e.volumeSliders[2].getValue(), 0.37);
    EXPECT_DOUBLE_EQ (e.pitchSliders[5].getValue(), -3.0);
    EXPECT_TRUE (e.muteButtons[7].getToggleState());
    EXPECT_TRUE (e.highPassButton.getToggleState());
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Bossa Nova"));
    EXPECT_EQ (p.session.shown().trackLabels[0], juce::String ("Bdrum"));
    EXPECT_EQ (e.kitNameLabel.getText(), juce::String ("Bossa Nova"));
    EXPECT_EQ (e.instrumentButtons[0].getButtonText(), juce::String ("Bdrum"));
}

TEST (Editor, StateRestoredWhileClosedShowsOnReopen)
{
    EditorFixture f;
    auto& p = *f.processor;

    juce::MemoryBlock saved;
    {
        ProcessorFixture other;
        setParameter (*other.processor, "pan4", 1.0f);
        setParameter (*other.processor, "ef5", 1.0f);
        other.processor->session.applyFactoryKitChoice (13);
        other.processor->getStateInformation (saved);
    }

    f.close();
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    f.open();

    auto& e = *f.editor;
    EXPECT_DOUBLE_EQ (e.panSliders[3].getValue(), 1.0);
    EXPECT_TRUE (e.trackFxButtons[2].getToggleState());
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Rumba"));
    EXPECT_EQ (p.session.shown().trackLabels[0], juce::String ("Cajon"));
}

TEST (Editor, ClosingWhileAMenuIsOpenNeverTouchesTheClosedWindow)
{
    EditorFixture f;
    std::function<void (int)> pending;
    f.editor->showMenu = [&pending] (const juce::PopupMenu&, std::function<void (int)> onChosen) { pending = std::move (onChosen); };

    f.editor->deleteButton.onClick(); // no kits: no menu
    f.editor->trackNumberButtons[0].onClick();
    ASSERT_TRUE (pending != nullptr);

    f.close();
    pending (511); // the menu answers after the window has gone
    EXPECT_EQ (f.processor->session.tracks.instrumentNames[0], juce::String ("Surdo"));
}

TEST (Editor, ASaveThatCannotBeWrittenSaysSoAndKeepsTheKitUntilItCanBe)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& p = *f.processor;
    const auto file = f.settings.folder.getChildFile ("Zembatrix.settings");

    {
        FolderWithoutWriteAccess readOnly (f.settings.folder);
        if (! readOnly.holds())
            GTEST_SKIP() << "this process can write any folder";

        e.saveKitButton.onClick();
        p.session.setKitNameDraft ("Kept");
        e.saveButton.onClick();

        EXPECT_EQ (e.kitStatusLabel.getText(), juce::String ("Kit not saved to disk"));
        EXPECT_TRUE (e.kitStatusLabel.isVisible());
        EXPECT_EQ (e.getKitAreaMode(), Mode::normal);
        EXPECT_EQ (file.getSize(), 0);

        // The kit is still there for this session ...
        f.nextMenuChoice = 1;
        e.userKitButton.onClick();
        EXPECT_EQ (p.session.kits.numStored, 1);
        EXPECT_EQ (p.session.shown().kitName, juce::String ("Kept"));

        // ... and a window opened later still says it is not on disk.
        f.close();
        f.open();
        EXPECT_EQ (f.editor->kitStatusLabel.getText(), juce::String ("Kit not saved to disk"));
    }

    // Once the folder can be written again, the next kit action writes what was kept.
    f.nextMenuChoice = 0;
    f.editor->userKitButton.onClick();
    EXPECT_EQ (f.editor->kitStatusLabel.getText(), juce::String());
    EXPECT_FALSE (p.session.kits.hasUnwrittenUserKits());
    EXPECT_TRUE (file.loadFileAsString().contains ("Kept"));
}

TEST (Editor, AMenuChoiceReachesTheKitTheMenuShowedOrNothing)
{
    EditorFixture f;
    auto& e = *f.editor;
    auto& p = *f.processor;
    ZembatrixProcessor other (f.settings.folder);

    for (auto name : { "A", "B", "C" })
    {
        p.session.setKitNameDraft (name);
        ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
    }

    const auto deleteInOther = [&other] (int itemId) { ASSERT_EQ (other.session.applyDeleteChoice (itemId), Session::KitResult::done); };

    // Another instance deletes "A" while the menu shows A, B, C: "B" is still recalled.
    f.whileMenuOpen = [&] { deleteInOther (1); };
    f.nextMenuChoice = 2;
    e.userKitButton.onClick();
    EXPECT_EQ (p.session.shown().kitName, juce::String ("B"));
    EXPECT_EQ (e.kitStatusLabel.getText(), juce::String());

    // It deletes "C" while the menu shows B, C: choosing "C" recalls nothing and says so.
    f.whileMenuOpen = [&] { deleteInOther (2); };
    f.nextMenuChoice = 2;
    const auto before = p.session.shown().kitName;
    e.userKitButton.onClick();
    EXPECT_EQ (p.session.shown().kitName, before);
    EXPECT_EQ (e.kitStatusLabel.getText(), juce::String ("Kit changed elsewhere"));

    // Deleting follows the same rule: the menu shows B, D, E, another instance deletes
    // "B", and the "D" chosen is the one deleted (by slot it would have been "E").
    for (auto name : { "D", "E" })
    {
        other.session.setKitNameDraft (name);
        ASSERT_EQ (other.session.storeUserKit(), Session::KitResult::done);
    }

    f.whileMenuOpen = [&] { deleteInOther (1); };
    f.nextMenuChoice = 2;
    e.deleteButton.onClick();
    EXPECT_EQ (e.getKitAreaMode(), Mode::afterDelete);

    p.session.kits.loadUserKitNames();
    ASSERT_EQ (p.session.kits.numStored, 1);
    EXPECT_EQ (p.session.kits.kits[0].name, juce::String ("E"));
}

namespace
{
    // Every item id of a menu and its submenus, with its text.
    void collectItems (const juce::PopupMenu& menu, std::vector<std::pair<int, juce::String>>& items)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.subMenu != nullptr)
                collectItems (*item.subMenu, items);
            else if (item.itemID != 0)
                items.push_back ({ item.itemID, item.text });
        }
    }

    // A Hydrogen kit of `count` instruments, each with one short take.
    juce::File writeLargeKit (const juce::File& folder, int count)
    {
        folder.createDirectory();
        juce::AudioBuffer<float> click (1, 64);
        click.clear();
        click.setSample (0, 0, 0.5f);
        juce::WavAudioFormat wav;
        juce::String list;

        for (int i = 0; i < count; ++i)
        {
            const auto name = "inst" + juce::String (i) + ".wav";
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (folder.getChildFile (name).createOutputStream().release(), 44100.0, 1, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (click, 0, 64);
            list << "<instrument><id>" << i << "</id><name>Instrument " << i << "</name><layer><filename>" << name
                 << "</filename><min>0</min><max>1</max></layer></instrument>";
        }

        const auto file = folder.getChildFile ("drumkit.xml");
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info><name>Big</name><instrumentList>" + list
                              + "</instrumentList></drumkit_info>\n");
        return file;
    }
} // namespace

// The track menu's ids come from one allocation: however many instruments an imported
// kit brings (up to the importer's limit), none shares an id with another item, and the
// one chosen is the one the track takes.
TEST (Editor, TrackMenuIdsStayDistinctForTheLargestImportedKit)
{
    juce::StringArray names;
    for (int i = 0; i < zembatrix::trackmenu::maxImportedInstruments; ++i)
        names.add ("Instrument " + juce::String (i));

    std::vector<std::pair<int, juce::String>> items;
    collectItems (zembatrix::menus::track (0, false, true, "Big", names, "Instrument 7"), items);
    std::set<int> ids;
    for (const auto& [id, text] : items)
        EXPECT_TRUE (ids.insert (id).second) << "id " << id << " (" << text << ") appears twice";
    EXPECT_EQ (items.size(), (size_t) zembatrix::trackmenu::maxImportedInstruments + 5 + 2 + 1);

    // Through the editor, with a kit of more than a hundred instruments.
    EditorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.importKitNow (writeLargeKit (f.settings.folder.getChildFile ("Big"), 120), false));
    ASSERT_EQ (p.session.importedKit().instruments.size(), 120u);

    std::vector<std::pair<int, juce::String>> shown;
    f.editor->showMenu = [&] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) {
        collectItems (menu, shown);
        for (const auto& [id, text] : shown)
            if (text == "Instrument 100")
                onChosen (id);
    };
    f.editor->trackNumberButtons[1].onMenuRequest();
    EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Instrument 100"));
    EXPECT_FALSE (f.editor->trackPage.isVisible());

    // "Edit..." opens the track page, as before.
    f.editor->showMenu = [&] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) {
        shown.clear();
        collectItems (menu, shown);
        for (const auto& [id, text] : shown)
            if (text == "Edit...")
                onChosen (id);
    };
    f.editor->trackNumberButtons[1].onMenuRequest();
    EXPECT_TRUE (f.editor->trackPage.isVisible());
}

// A message on the track line takes the line's whole width in place of the caption
// "Track Name:", so the two never overlap; a click shows the whole text.
TEST (Editor, TrackLineMessagesClearTheCaptionAndOpenInFull)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& e = *f.editor;
    auto& caption = e.captions[(size_t) zembatrix::layout::trackNameCaption];
    ASSERT_EQ (caption.getText(), juce::String ("Track Name:"));

    EXPECT_TRUE (caption.isVisible());
    EXPECT_FALSE (e.trackMessageLabel.isVisible());

    const juce::String longReport =
        "Imported Big: 96 regions use built-in sounds (*silence), e.g. mappings/hmute_front_mic.sfz line 8; "
        "3 sample files are missing, e.g. Samples/OH/snare_v1_rr2.wav";
    for (const auto& message : { juce::String ("Sample missing on track 1"), longReport })
    {
        p.session.showTrackMessage (message);
        f.settle();
        EXPECT_FALSE (caption.isVisible()) << message;
        ASSERT_TRUE (e.trackMessageLabel.isVisible()) << message;
        EXPECT_FALSE (e.trackMessageLabel.getBounds().intersects (caption.getBounds()) && caption.isVisible());
        EXPECT_GE (e.trackMessageLabel.getWidth(), 180);
    }

    // The short message fits the line at its font, unsqueezed.
    p.session.showTrackMessage ("Sample missing on track 1");
    f.settle();
    EXPECT_LE (e.trackMessageLabel.getFont().getStringWidthFloat ("Sample missing on track 1"),
               (float) e.trackMessageLabel.getWidth() - 2.0f * (float) e.trackMessageLabel.getBorderSize().getLeftAndRight());

    // A click on the line shows the report in full.
    p.session.showTrackMessage (longReport);
    f.settle();
    juce::String reported;
    e.showReport = [&reported] (const juce::String&, const juce::String& text) { reported = text; };
    e.trackMessageLabel.onClick();
    EXPECT_EQ (reported, longReport);

    // Cleared, the caption is back.
    p.session.showTrackMessage ({});
    f.settle();
    EXPECT_TRUE (caption.isVisible());
    EXPECT_FALSE (e.trackMessageLabel.isVisible());
}
