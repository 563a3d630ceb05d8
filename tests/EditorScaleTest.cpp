#include "editor/Menus.h"
#include "editor/ZembatrixEditor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    using Editor = ZembatrixEditor;

    juce::File settingsFileIn (const TempSettingsFolder& settings) { return settings.folder.getChildFile ("Zembatrix.settings"); }

    // A settings file that holds `value` under editorScale, as any editor could have left it.
    void storeScaleText (const TempSettingsFolder& settings, const juce::String& value)
    {
        juce::XmlElement properties ("PROPERTIES");
        auto* entry = properties.createNewChildElement ("VALUE");
        entry->setAttribute ("name", "editorScale");
        entry->setAttribute ("val", value);
        ASSERT_TRUE (properties.writeTo (settingsFileIn (settings)));
    }

    // The editor as a host window holds it: shown.
    std::unique_ptr<Editor> openEditor (ZembatrixProcessor& processor)
    {
        std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditor()));
        editor->setVisible (true);
        return editor;
    }

    // What a mouse click at `point` (in the editor's coordinates) reaches: the component
    // that hit-testing finds there, pressed and released at that point as the window
    // would deliver it.
    juce::Component* clickAt (Editor& editor, juce::Point<int> point)
    {
        auto* target = editor.getComponentAt (point);

        if (target == nullptr)
            return nullptr;

        const auto local = target->getLocalPoint (&editor, point).toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (
            juce::Desktop::getInstance().getMainMouseSource(), local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, target, target, now, local, now, 1, false);
        target->mouseDown (event);
        target->mouseUp (event.withNewPosition (local));
        return target;
    }
} // namespace

TEST (EditorScale, TheSettingReadsOnlyTheOfferedSizesAndKeepsTheRestOfTheFile)
{
    const std::pair<const char*, float> cases[] {
        { "1", 1.0f },   { "1.25", 1.25f }, { "1.5", 1.5f }, { "1.75", 1.75f }, { "2", 2.0f }, { "2.0", 2.0f }, { " 1.5 ", 1.5f },
        { "3", 1.0f },   { "0", 1.0f },     { "-2", 1.0f },  { "1.3", 1.0f },   { "", 1.0f },  { "abc", 1.0f }, { "nan", 1.0f },
        { "1e0", 1.0f }, { "2x", 1.0f },    { "+2", 1.0f },  { "1..5", 1.0f },  { ".", 1.0f },
    };

    for (const auto& [text, expected] : cases)
    {
        TempSettingsFolder settings;
        storeScaleText (settings, text);
        ZembatrixProcessor p (settings.folder);
        EXPECT_EQ (p.session.kits.editorScale(), expected) << "'" << text << "'";
    }

    // No file, and a file that is not one, read as 1.
    {
        TempSettingsFolder settings;
        EXPECT_EQ (ZembatrixProcessor (settings.folder).session.kits.editorScale(), 1.0f);
        settingsFileIn (settings).replaceWithText ("<PROPERTIES><VALUE name=\"editorScale\"");
        EXPECT_EQ (ZembatrixProcessor (settings.folder).session.kits.editorScale(), 1.0f);
    }

    // Written as the plain number beside the user kits, and read by an instance started later.
    TempSettingsFolder settings;
    ZembatrixProcessor first (settings.folder);
    first.session.setKitNameDraft ("Mine");
    ASSERT_EQ (first.session.storeUserKit(), Session::KitResult::done);
    ASSERT_TRUE (first.session.kits.setEditorScale (1.5f));
    EXPECT_TRUE (settingsFileIn (settings).loadFileAsString().contains ("name=\"editorScale\" val=\"1.5\""));

    EXPECT_FALSE (first.session.kits.setEditorScale (1.3f));
    EXPECT_FALSE (first.session.kits.setEditorScale (std::numeric_limits<float>::quiet_NaN()));

    ZembatrixProcessor later (settings.folder);
    EXPECT_EQ (later.session.kits.editorScale(), 1.5f);
    later.session.kits.loadUserKitNames();
    EXPECT_EQ (later.session.kits.kits[0].name, juce::String ("Mine"));
}

TEST (EditorScale, TheEditorTakesTheChosenSizeAndTheLayoutScalesWithIt)
{
    TempSettingsFolder settings;
    ZembatrixProcessor p (settings.folder);

    for (const auto scale : KitStore::editorScales)
    {
        ASSERT_TRUE (p.session.kits.setEditorScale (scale));
        auto editor = openEditor (p);
        const auto at = [scale] (int units) { return juce::roundToInt ((float) units * scale); };
        const auto atF = [scale] (int units) { return (float) units * scale; };

        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, at (720), at (480))) << scale;
        EXPECT_EQ (editor->getScale(), scale);

        // Every control keeps its place on the panel and is drawn scaled.
        const auto button = editor->trackNumberButtons[7].getBounds();
        EXPECT_EQ (button, juce::Rectangle<int> (416, 117, 30, 20));
        EXPECT_EQ (editor->getLocalArea (&editor->panel, button.toFloat()), juce::Rectangle<float> (atF (416), atF (117), atF (30), atF (20)))
            << scale;
    }

    // The panel's menu offers the sizes, changes this editor at once and is remembered.
    auto editor = openEditor (p);
    juce::StringArray items;
    const auto menu = Editor::scaleMenu (editor->getScale());
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID != 0)
            items.add (it.getItem().text + (it.getItem().isTicked ? "*" : ""));
    EXPECT_EQ (items.joinIntoString ("|"), juce::String ("100 %|125 %|150 %|175 %|200 %*"));

    editor->showMenu = [] (const juce::PopupMenu&, std::function<void (int)> onChosen) { onChosen (Editor::scaleItemBase + 1); };
    editor->panel.onMenuRequest();
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (openEditor (p)->getHeight(), 600);

    // A host's display scale multiplies with the user's size: at 125 % on a host at 150 %
    // the window is 1350 x 900 pixels of the host's.
    editor->setScaleFactor (1.5f);
    EXPECT_EQ (editor->getBoundsInParent(), juce::Rectangle<int> (0, 0, 1350, 900));
    EXPECT_EQ (editor->getWidth(), 900);

    // A dismissed menu or an unknown item changes nothing.
    editor->applyScaleChoice (0);
    editor->applyScaleChoice (Editor::scaleItemBase + 5);
    EXPECT_EQ (editor->getScale(), 1.25f);
    EXPECT_EQ (p.session.kits.editorScale(), 1.25f);
}

TEST (EditorScale, AClickOnAScaledControlReachesThatControl)
{
    TempSettingsFolder settings;
    ZembatrixProcessor p (settings.folder);
    ASSERT_TRUE (p.session.kits.setEditorScale (2.0f));
    auto editor = openEditor (p);
    auto& e = *editor;

    const auto centreOnScreen = [&e] (juce::Component& c) {
        return e.getLocalPoint (&e.panel, c.getBounds().getCentre()); // twice the panel position
    };

    // Mute of track 1 and the effect switch of track 6: hit where the scaled editor shows
    // them, not where their unscaled bounds would be.
    EXPECT_EQ (centreOnScreen (e.muteButtons[0]), juce::Point<int> (152, 584));
    EXPECT_EQ (clickAt (e, centreOnScreen (e.muteButtons[0])), &e.muteButtons[0]);
    EXPECT_TRUE (e.muteButtons[0].getToggleState());
    EXPECT_EQ (p.pluginParameters.trackMuted[0].load(), 1.0f);

    EXPECT_EQ (clickAt (e, centreOnScreen (e.trackFxButtons[3])), &e.trackFxButtons[3]);
    EXPECT_TRUE (e.trackFxButtons[3].getToggleState());

    // At the mute button's unscaled centre lies the fader lane of track 1 at 200 %.
    EXPECT_NE (e.getComponentAt (e.muteButtons[0].getBounds().getCentre()), &e.muteButtons[0]);

    // A click on a track's number button opens that track's instrument menu.
    juce::StringArray shown;
    std::function<void (int)> choose;
    e.showMenu = [&shown, &choose] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) {
        shown = menuTexts (menu);
        choose = std::move (onChosen);
    };
    EXPECT_EQ (clickAt (e, centreOnScreen (e.trackNumberButtons[6])), &e.trackNumberButtons[6]);
    EXPECT_EQ (shown, menuTexts (zembatrix::menus::instruments()));
    ASSERT_TRUE (choose != nullptr);
    choose (menuIdOf ("Crash")); // the menu chooses for track 7
    EXPECT_EQ (p.session.tracks.instrumentNames[6], juce::String ("Crash"));

    // A right-click on the panel's background opens the panel's menu: expressive hits,
    // then the sizes.
    juce::StringArray shownItems;
    e.showMenu = [&shownItems] (const juce::PopupMenu& menu, std::function<void (int)>) {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text.isNotEmpty())
                shownItems.add (it.getItem().text);
    };
    const auto background = e.getLocalPoint (&e.panel, juce::Point<int> (560, 330));
    ASSERT_EQ (e.getComponentAt (background), &e.panel);
    const auto local = background.toFloat() / 2.0f;
    const auto now = juce::Time::getCurrentTime();
    e.panel.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local,
                                         juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &e.panel,
                                         &e.panel, now, local, now, 1, false));
    EXPECT_EQ (
        shownItems.joinIntoString ("|"),
        juce::String ("Expressive hits|Session keeps imported kits by reference|Memory for imported kits|Editor size|100 %|125 %|150 %|175 %|200 %"));
}

TEST (EditorScale, ThePanelMenuSwitchesExpressiveHits)
{
    TempSettingsFolder settings;
    ZembatrixProcessor p (settings.folder);
    auto editor = openEditor (p);

    const auto expressiveItem = [&editor] {
        const auto menu = editor->panelMenu();
        juce::PopupMenu::MenuItemIterator it (menu);
        it.next();
        return it.getItem().text + (it.getItem().isTicked ? "*" : "");
    };

    EXPECT_EQ (expressiveItem(), juce::String ("Expressive hits"));
    editor->showMenu = [] (const juce::PopupMenu&, std::function<void (int)> onChosen) { onChosen (Editor::expressiveItemId); };
    editor->panel.onMenuRequest();
    EXPECT_TRUE (p.session.expressiveHits());
    EXPECT_EQ (p.engine.sounds[0]->numLayers(), 3);
    EXPECT_EQ (expressiveItem(), juce::String ("Expressive hits*"));

    editor->applyPanelChoice (Editor::expressiveItemId);
    EXPECT_FALSE (p.session.expressiveHits());
    editor->applyPanelChoice (0); // dismissed
    EXPECT_FALSE (p.session.expressiveHits());
}
