#include "editor/ZembatrixEditor.h"

#include "ZembatrixAssets.h"
#include "catalogue/InstrumentCatalogue.h"
#include "editor/EditorLayout.h"
#include "editor/Menus.h"
#include "editor/ValueText.h"

namespace layout = zembatrix::layout;

namespace
{
    const juce::Colour orange { 0xffffa500 };
    const juce::Colour wheat { 0xfff5deb3 };
    const juce::Colour red { 0xffff0000 };
    const juce::Colour white { 0xffffffff };
    const juce::Colour grey { 0xff808080 };
    const juce::Colour lightGreen { 0xff90ee90 };
    const juce::Colour blueViolet { 0xff8a2be2 };
    const juce::Colour green { 0xff008000 };
    const juce::Colour yellowGreen { 0xff9acd32 };

    constexpr int popupHoverTimeoutMs = 2000;

    juce::Rectangle<int> toRectangle (layout::Box b) { return { b.x, b.y, b.w, b.h }; }

    void styleRotary (juce::Slider& slider, juce::Colour thumb)
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setColour (juce::Slider::thumbColourId, thumb);
    }

    void styleToggle (juce::TextButton& button)
    {
        button.setClickingTogglesState (true);
        button.setColour (juce::TextButton::textColourOffId, white);
        button.setColour (juce::TextButton::textColourOnId, red);
    }
} // namespace

ZembatrixEditor::ZembatrixEditor (ZembatrixProcessor& p) : juce::AudioProcessorEditor (p), processor (p), params (p.pluginParameters)
{
    // Menus open at the mouse, at the panel's scale, and close with the window.
    showMenu = [this] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) {
        juce::PopupMenu (menu).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&panel).withMousePosition(), std::move (onChosen));
    };

    showReport = [] (const juce::String& title, const juce::String& text) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text);
    };

    showKitChooser = [this] (std::function<void (const juce::File&)> onChosen) {
        fileChooser = std::make_unique<juce::FileChooser> ("Import a kit: a Hydrogen drumkit.xml or .h2drumkit, or an SFZ file",
                                                           processor.session.lastSampleFolder(), "*.xml;*.h2drumkit;*.sfz");
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::canSelectDirectories,
                                  [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser) { onChosen (chooser.getResult()); });
    };

    showFileChooser = [this] (int trackNumber, std::function<void (const juce::File&)> onChosen) {
        fileChooser = std::make_unique<juce::FileChooser> ("Choose a sample for track " + juce::String (trackNumber),
                                                           processor.session.lastSampleFolder(), CustomSample::filePatterns());
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser) { onChosen (chooser.getResult()); });
    };

    backgroundImage = juce::ImageCache::getFromMemory (ZembatrixAssets::panel_png, ZembatrixAssets::panel_pngSize);
    backgroundImageDoubleSize = juce::ImageCache::getFromMemory (ZembatrixAssets::panel2x_png, ZembatrixAssets::panel2x_pngSize);
    panel.artwork = &backgroundImage;
    panel.artworkDoubleSize = &backgroundImageDoubleSize;
    panel.setOpaque (true);
    panel.onMenuRequest = [this] {
        showMenu (panelMenu(), [safe = SafePointer (this)] (int id) {
            if (safe != nullptr)
                safe->applyPanelChoice (id);
        });
    };
    addAndMakeVisible (panel);

    attachments.attach (controlsInParameterOrder());

    setUpCaptions();
    setUpShownComponents();
    setUpParameterControls();
    setUpSliders();
    setUpButtons();

    // The track page lies over the panel, above everything else on it.
    panel.addChildComponent (trackPage);

    // The groove control's menus open through the editor's presenter.
    grooveControl.showMenu = [this] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) { showMenu (menu, std::move (onChosen)); };
    panel.addAndMakeVisible (grooveControl);

    processor.session.addShownListener (this);
    shownChanged();
    setScale (processor.session.editorScale());
}

ZembatrixEditor::~ZembatrixEditor()
{
    processor.session.removeShownListener (this);

    // The attachments drive our controls, so they go first.
    attachments.detach();
}

//==============================================================================
juce::Component* ZembatrixEditor::controlFor (const zembatrix::ParameterRow& row)
{
    using zembatrix::Field;
    const auto i = (size_t) row.element;

    // clang-format off
    switch (row.field)
    {
        case Field::masterLevel:       return &masterSlider;
        case Field::trackPitch:        return &pitchSliders[i];
        case Field::trackPan:          return &panSliders[i];
        case Field::highPassFrequency: return &highPassSlider;
        case Field::lowPassFrequency:  return &lowPassSlider;
        case Field::reverbAmount:      return &reverbSlider;
        case Field::trackFxOn:         return &trackFxButtons[i];
        case Field::highPassOn:        return &highPassButton;
        case Field::lowPassOn:         return &lowPassButton;
        case Field::reverbOn:          return &reverbButton;
        case Field::trackVolume:       return &volumeSliders[i];
        case Field::trackMuted:        return &muteButtons[i];
        case Field::trackStart:        return &trackPage.controls[i].start;
        case Field::trackLength:       return &trackPage.controls[i].length;
        case Field::trackDecay:        return &trackPage.controls[i].decay;
        case Field::trackFine:         return &trackPage.controls[i].fine;
        case Field::trackReverse:      return &trackPage.controls[i].reverse;
        case Field::grooveIntensity:   return &grooveControl.intensitySlider;
        case Field::grooveHumanise:    return &grooveControl.humaniseSlider;
        case Field::grooveFeel:        return &grooveControl.feelSlider;
        // The groove's choice, Play and Fill are the groove control's menu and buttons.
        case Field::grooveChoice:
        case Field::groovePlay:
        case Field::grooveFill:        return nullptr;
    }
    // clang-format on

    jassertfalse;
    return &masterSlider;
}

std::array<juce::Component*, zembatrix::numParameters> ZembatrixEditor::controlsInParameterOrder()
{
    std::array<juce::Component*, zembatrix::numParameters> controls {};

    for (size_t i = 0; i < controls.size(); ++i)
        controls[i] = controlFor (zembatrix::parameterTable[i]);

    return controls;
}

void ZembatrixEditor::setUpParameterControls()
{
    for (const auto& row : zembatrix::parameterTable)
    {
        auto* control = controlFor (row);

        if (control == nullptr)
            continue;

        const auto value = params.valueOf (row);

        if (auto* button = dynamic_cast<juce::Button*> (control))
        {
            button->setToggleState (value >= 0.5f, juce::sendNotification);
        }
        else if (auto* slider = dynamic_cast<juce::Slider*> (control))
        {
            // The range is the parameter's, as its attachment has it; a knob may only step
            // more finely and put another value at its centre.
            // The parameter's numbers are floats: the knob takes the decimals they stand
            // for (0.01, not 0.00999999977), so that its steps land on round values.
            const auto& range = processor.valueTreeState.getParameter (row.id)->getNormalisableRange();
            const auto decimal = [] (float v) { return juce::String (v).getDoubleValue(); };
            juce::NormalisableRange<double> knob (decimal (range.start), decimal (range.end),
                                                  decimal (row.knobStep > 0.0f ? row.knobStep : range.interval));

            if (row.knobCentre > 0.0f)
                knob.setSkewForCentre (decimal (row.knobCentre));

            slider->setNormalisableRange (knob);
            slider->setValue (value, juce::sendNotificationAsync);
        }

        // A track's shaping lives on the track page, the groove's in the groove control;
        // everything else on the panel.
        if (! zembatrix::isShapeParameter (row) && ! zembatrix::isGrooveParameter (row))
            panel.addAndMakeVisible (control);

        // Every knob and fader says its value while it is dragged or hovered, in the
        // words a host would use.
        if (auto* slider = dynamic_cast<juce::Slider*> (control))
        {
            slider->textFromValueFunction = [field = row.field] (double v) { return zembatrix::valueText (field, v); };
            slider->updateText();

            if (! zembatrix::isShapeParameter (row))
                slider->setPopupDisplayEnabled (true, true, &panel, popupHoverTimeoutMs);
        }
    }
}

void ZembatrixEditor::setUpCaptions()
{
    for (size_t i = 0; i < captions.size(); ++i)
    {
        const auto& caption = layout::captions[i];
        auto& label = captions[i];
        label.setFont (juce::Font (caption.fontHeight));
        label.setText (caption.text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, juce::Colour (caption.colour));
        label.setJustificationType (juce::Justification::centred);
        label.setEditable (false);
        label.setInterceptsMouseClicks (false, false); // a right-click on a caption is one on the panel
        panel.addAndMakeVisible (label);
    }
}

void ZembatrixEditor::setUpShownComponents()
{
    for (auto& label : routeLabels)
    {
        label.setFont (juce::Font (9.0f));
        label.setColour (juce::Label::textColourId, wheat);
        label.setJustificationType (juce::Justification::centred);
        label.setMinimumHorizontalScale (0.7f);
        label.setInterceptsMouseClicks (false, false);
        panel.addAndMakeVisible (label);
    }

    // The track line carries one-line reasons (a file that is not a sample, say) and
    // reports: over the whole line, in place of its caption, squeezed a little where
    // long; a click (or the tooltip) shows the whole text.
    trackMessageLabel.setMinimumHorizontalScale (0.7f);
    trackMessageLabel.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    trackMessageLabel.onClick = [this] {
        const auto text = processor.session.shown().trackMessage;
        if (text.isNotEmpty() && showReport != nullptr)
            showReport ("Track Name", text);
    };

    for (juce::Label* label : { static_cast<juce::Label*> (&trackMessageLabel), &kitNameLabel })
    {
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::textColourId, wheat);
        label->setJustificationType (juce::Justification::centred);
        label->setFont (juce::Font (14.0f));
        panel.addAndMakeVisible (*label);
    }

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = instrumentButtons[t];
        button.setColour (juce::TextButton::textColourOffId, wheat);
        // A click previews the track; with Shift (or Ctrl) it opens the track's page.
        button.onClick = [this, t] {
            const auto mods = juce::ModifierKeys::currentModifiers;

            if (mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown())
                trackPage.showTrack (zembatrix::trackNumberOf ((int) t));
            else
                processor.previewTrack ((int) t);
        };
        panel.addAndMakeVisible (button);
    }
}

void ZembatrixEditor::shownChanged()
{
    const auto shown = processor.session.shown();

    kitNameLabel.setText (shown.kitName, juce::dontSendNotification);
    trackMessageLabel.setText (shown.trackMessage, juce::dontSendNotification);
    trackMessageLabel.setTooltip (shown.trackMessage);
    trackMessageLabel.setVisible (shown.trackMessage.isNotEmpty());
    captions[(size_t) layout::trackNameCaption].setVisible (shown.trackMessage.isEmpty());

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        instrumentButtons[t].setButtonText (shown.trackLabels[t]);
        routeLabels[t].setText (shown.routes[t], juce::dontSendNotification);
    }

    // The page of a track whose sound changed shows the new one.
    if (trackPage.shownTrack() != 0)
        trackPage.showTrack (trackPage.shownTrack());
}

void ZembatrixEditor::setUpSliders()
{
    for (auto& slider : pitchSliders)
        styleRotary (slider, green);

    for (auto& slider : panSliders)
        styleRotary (slider, grey);

    for (auto* slider : { &highPassSlider, &lowPassSlider, &reverbSlider })
        styleRotary (*slider, yellowGreen);

    styleRotary (masterSlider, blueViolet);

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& slider = volumeSliders[t];
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setColour (juce::Slider::thumbColourId, blueViolet);
    }
}

void ZembatrixEditor::setUpButtons()
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = trackNumberButtons[t];
        button.setButtonText (juce::String (zembatrix::trackNumberOf ((int) t)));
        button.setColour (juce::TextButton::textColourOffId, orange);
        button.onMenuRequest = [this, t, trackNumber = zembatrix::trackNumberOf ((int) t)] {
            // The instruments of the kit imported last, for this track.
            const auto& kit = processor.session.importedKit();
            juce::StringArray kitInstruments;
            for (const auto& instrument : kit.instruments)
                kitInstruments.add (instrument.name);

            const auto shown = processor.session.shown();
            auto menu =
                zembatrix::menus::track (shown.chokeGroups[t], shown.ownOutputs[t], processor.outputs == ZembatrixProcessor::Outputs::perTrack,
                                         kit.name, kitInstruments, shown.trackLabels[t]);

            showMenu (menu, [safe = SafePointer (this), trackNumber] (int id) {
                if (safe == nullptr)
                    return;

                if (id == editTrackItemId)
                    safe->trackPage.showTrack (trackNumber);
                else if (zembatrix::trackmenu::isImportedInstrumentItem (id))
                    safe->processor.session.chooseImportedInstrument (trackNumber, id - zembatrix::trackmenu::importedInstrumentItemBase);
                else
                    safe->processor.session.applyTrackMenuChoice (trackNumber, id);
            });
        };
        button.onClick = [this, trackNumber = zembatrix::trackNumberOf ((int) t)] {
            showMenu (zembatrix::menus::instruments(), [safe = SafePointer (this), trackNumber] (int id) {
                if (safe == nullptr)
                    return;

                if (id == zembatrix::loadCustomMenuId)
                    safe->chooseSampleFor (trackNumber);
                else
                    safe->processor.session.applyInstrumentChoice (trackNumber, id);
            });
        };
        panel.addAndMakeVisible (button);
    }

    for (auto& button : muteButtons)
    {
        button.setButtonText ("m");
        styleToggle (button);
    }

    for (size_t k = 0; k < (size_t) zembatrix::numEffectTracks; ++k)
    {
        trackFxButtons[k].setButtonText (juce::String (zembatrix::firstEffectTrack + (int) k));
        styleToggle (trackFxButtons[k]);
    }

    for (auto* button : { &highPassButton, &lowPassButton, &reverbButton })
    {
        button->setClickingTogglesState (true);
        button->setColour (juce::TextButton::buttonOnColourId, red);
    }

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = keyButtons[t];
        button.onClick = [this, trackNumber = zembatrix::trackNumberOf ((int) t)] {
            showMenuFor (zembatrix::menus::notes(),
                         [trackNumber] (ZembatrixProcessor& p, int id) { p.session.applyNoteMenuChoice (trackNumber, id); });
        };
        panel.addAndMakeVisible (button);
    }

    // The kit area, in the order that sets its stacking.
    saveKitButton.setColour (juce::TextButton::textColourOffId, orange);
    saveKitButton.onClick = [this] { startNamingKit(); };
    cancelButton.setColour (juce::TextButton::textColourOffId, white);
    cancelButton.onClick = [this] { setKitAreaMode (KitAreaMode::normal); };
    saveButton.setColour (juce::TextButton::textColourOffId, orange);
    saveButton.onClick = [this] { saveKit(); };
    factoryKitButton.setColour (juce::TextButton::textColourOffId, lightGreen);
    factoryKitButton.onClick = [this] {
        auto menu = zembatrix::menus::factoryKits();
        menu.addSeparator();
        menu.addItem (importKitItemId, "Import Kit...");
        menu.addItem (importKitWithMixerItemId, "Import Kit with Mixer Settings...");

        showMenu (menu, [safe = SafePointer (this)] (int id) {
            if (safe == nullptr)
                return;

            if (id == importKitItemId || id == importKitWithMixerItemId)
                safe->chooseKitToImport (id == importKitWithMixerItemId);
            else
                safe->processor.session.applyFactoryKitChoice (id);
        });
    };
    userKitButton.setColour (juce::TextButton::textColourOffId, lightGreen);
    userKitButton.onClick = [this] { recallUserKit(); };
    deleteButton.setColour (juce::TextButton::textColourOffId, red);
    deleteButton.onClick = [this] { deleteUserKit(); };
    confirmDeleteButton.setColour (juce::TextButton::textColourOffId, red);
    confirmDeleteButton.onClick = [this] { setKitAreaMode (KitAreaMode::normal); };

    // The name typed so far is the processor's, so that it survives the window.
    kitNameBox.setColour (juce::TextEditor::textColourId, grey);
    kitNameBox.setText (processor.session.kitNameDraft(), false);
    kitNameBox.onTextChange = [this] { processor.session.setKitNameDraft (kitNameBox.getText()); };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &saveKitButton, &cancelButton, &saveButton, &factoryKitButton, &userKitButton,
                                                                        &kitNameBox, &deleteButton, &confirmDeleteButton })
        panel.addChildComponent (c);

    // "Factory Kit" and "User Kit" show in every mode; the mode decides the rest.
    factoryKitButton.setVisible (true);
    userKitButton.setVisible (true);
    setKitAreaMode (KitAreaMode::normal);

    kitStatusLabel.setFont (juce::Font (10.0f));
    kitStatusLabel.setColour (juce::Label::textColourId, red);
    kitStatusLabel.setJustificationType (juce::Justification::centred);
    kitStatusLabel.setMinimumHorizontalScale (0.7f);
    panel.addAndMakeVisible (kitStatusLabel);

    // Kits that an earlier save could not write are still only in memory.
    if (processor.session.hasUnwrittenUserKits())
        showKitResult (Session::KitResult::notWritten);
}

//==============================================================================
void ZembatrixEditor::Panel::paint (juce::Graphics& g)
{
    // Above one device pixel per unit (the user's size, the host's or the display's
    // scale) the double-size artwork has the detail.
    const auto* image = g.getInternalContext().getPhysicalPixelScaleFactor() > 1.01f ? artworkDoubleSize : artwork;

    if (image == nullptr || ! image->isValid())
        image = artwork;

    if (image != nullptr && image->isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (*image, getLocalBounds().toFloat());
    }
}

juce::PopupMenu ZembatrixEditor::scaleMenu (float current)
{
    const auto& scales = KitStore::editorScales;
    return zembatrix::menus::sizes (scales.data(), (int) scales.size(), current, scaleItemBase);
}

juce::PopupMenu ZembatrixEditor::panelMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (expressiveItemId, "Expressive hits", true, processor.session.expressiveHits());
    menu.addItem (kitReferenceItemId, "Session keeps imported kits by reference", true, processor.session.keepsKitsByReference());

    juce::PopupMenu memory;
    const auto current = processor.session.kitMemory();
    for (size_t i = 0; i < KitStore::kitMemoryChoices.size(); ++i)
    {
        const auto mb = KitStore::kitMemoryChoices[i];
        memory.addItem (kitMemoryItemBase + (int) i, mb >= 1024 ? juce::String (mb / 1024) + " GB" : juce::String (mb) + " MB", true, mb == current);
    }

    menu.addSubMenu ("Memory for imported kits", memory);
    menu.addSeparator();

    const auto sizes = scaleMenu (scale);
    for (juce::PopupMenu::MenuItemIterator it (sizes); it.next();)
        menu.addItem (it.getItem());

    return menu;
}

void ZembatrixEditor::applyPanelChoice (int itemId)
{
    if (itemId == expressiveItemId)
        processor.session.setExpressiveHits (! processor.session.expressiveHits());
    else if (itemId == kitReferenceItemId)
        processor.session.setKeepKitsByReference (! processor.session.keepsKitsByReference());
    else if (itemId >= kitMemoryItemBase && itemId < kitMemoryItemBase + (int) KitStore::kitMemoryChoices.size())
        processor.session.setKitMemory (KitStore::kitMemoryChoices[(size_t) (itemId - kitMemoryItemBase)]);
    else
        applyScaleChoice (itemId);
}

void ZembatrixEditor::applyScaleChoice (int itemId)
{
    const auto index = itemId - scaleItemBase;

    if (index < 0 || index >= (int) KitStore::editorScales.size())
        return;

    setScale (KitStore::editorScales[(size_t) index]);
    processor.session.setEditorScale (scale);
}

void ZembatrixEditor::setScale (float newScale)
{
    const auto& scales = KitStore::editorScales;
    scale = std::find (scales.begin(), scales.end(), newScale) != scales.end() ? newScale : 1.0f;

    // The host learns the new size from the editor's bounds.
    panel.setTransform (juce::AffineTransform::scale (scale));
    setSize (juce::roundToInt ((float) layout::editorWidth * scale), juce::roundToInt ((float) layout::editorHeight * scale));
}

void ZembatrixEditor::resized()
{
    // The panel keeps its layout size; its transform makes it fill the editor.
    panel.setBounds (0, 0, layout::editorWidth, layout::editorHeight);

    for (size_t i = 0; i < captions.size(); ++i)
        captions[i].setBounds (toRectangle (layout::captions[i].bounds));

    kitNameLabel.setBounds (toRectangle (layout::kitLabel));
    trackMessageLabel.setBounds (toRectangle (layout::trackMessageLine));
    kitNameBox.setBounds (toRectangle (layout::kitNameEditor));

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto i = (size_t) t;
        keyButtons[i].setBounds (toRectangle (layout::keyButton (t)));
        trackNumberButtons[i].setBounds (toRectangle (layout::loadButton (t)));
        routeLabels[i].setBounds (toRectangle (layout::routeLabel (t)));
        volumeSliders[i].setBounds (toRectangle (layout::fader (t, layout::editorHeight)));
        muteButtons[i].setBounds (toRectangle (layout::muteButton (t)));
        instrumentButtons[i].setBounds (toRectangle (layout::instrumentButton (t)));
        pitchSliders[i].setBounds (toRectangle (layout::pitchKnob (t)));
        panSliders[i].setBounds (toRectangle (layout::panKnob (t)));
    }

    for (size_t k = 0; k < trackFxButtons.size(); ++k)
        trackFxButtons[k].setBounds (toRectangle (layout::trackFxButtons[k]));

    masterSlider.setBounds (toRectangle (layout::masterKnob));
    highPassSlider.setBounds (toRectangle (layout::highPassKnob));
    lowPassSlider.setBounds (toRectangle (layout::lowPassKnob));
    reverbSlider.setBounds (toRectangle (layout::reverbKnob));
    highPassButton.setBounds (toRectangle (layout::highPassToggle));
    lowPassButton.setBounds (toRectangle (layout::lowPassToggle));
    reverbButton.setBounds (toRectangle (layout::reverbToggle));

    factoryKitButton.setBounds (toRectangle (layout::factoryKitButton));
    userKitButton.setBounds (toRectangle (layout::userKitButton));

    for (auto* button : { &saveKitButton, &saveButton, &confirmDeleteButton })
        button->setBounds (toRectangle (layout::upperKitSlot));

    for (auto* button : { &deleteButton, &cancelButton })
        button->setBounds (toRectangle (layout::lowerKitSlot));

    kitStatusLabel.setBounds (toRectangle (layout::kitStatus));
    grooveControl.setBounds (toRectangle (layout::grooveControl));
    trackPage.setBounds (TrackPage::x, TrackPage::y, TrackPage::width, TrackPage::height);
}

//==============================================================================
void ZembatrixEditor::showMenuFor (const juce::PopupMenu& menu, std::function<void (ZembatrixProcessor&, int)> apply)
{
    // The window may close while the menu is open: the choice then reaches nobody.
    showMenu (menu, [safe = SafePointer (this), apply = std::move (apply)] (int id) {
        if (safe != nullptr)
            apply (safe->processor, id);
    });
}

void ZembatrixEditor::setKitAreaMode (KitAreaMode mode)
{
    kitAreaMode = mode;

    saveKitButton.setVisible (mode == KitAreaMode::normal);
    deleteButton.setVisible (mode == KitAreaMode::normal);
    saveButton.setVisible (mode == KitAreaMode::naming);
    cancelButton.setVisible (mode != KitAreaMode::normal);
    confirmDeleteButton.setVisible (mode == KitAreaMode::afterDelete);
    kitNameBox.setVisible (mode == KitAreaMode::naming);
}

void ZembatrixEditor::startNamingKit()
{
    kitNameBox.setText ({}, true);
    processor.session.setKitNameDraft ({});
    setKitAreaMode (KitAreaMode::naming);
    kitNameBox.grabKeyboardFocus();
}

void ZembatrixEditor::showKitResult (Session::KitResult result)
{
    using KitResult = Session::KitResult;

    const auto text = [result]() -> juce::String {
        switch (result)
        {
            case KitResult::notWritten: return "Kit not saved to disk";
            case KitResult::changedElsewhere: return "Kit changed elsewhere";
            case KitResult::done:
            case KitResult::dismissed:
            case KitResult::listFull: break;
        }

        return {};
    }();

    kitStatusLabel.setText (text, juce::dontSendNotification);
}

void ZembatrixEditor::saveKit()
{
    const auto result = processor.session.storeUserKit();
    showKitResult (result);

    if (result == Session::KitResult::listFull)
    {
        // All ten slots are taken: say so in the name box and stay in naming mode, so
        // the user can cancel and delete a kit first.
        kitNameBox.setText ("List full (10)", false);
        return;
    }

    // A kit that could not be written is kept in memory (and listed) all the same.
    setKitAreaMode (KitAreaMode::normal);
}

void ZembatrixEditor::recallUserKit()
{
    processor.session.prepareUserKitMenu();
    showKitResult (Session::KitResult::done);

    const auto names = processor.session.userKitNames();

    if (names.isEmpty())
        return;

    showMenu (zembatrix::menus::userKits (names), [safe = SafePointer (this)] (int id) {
        if (safe != nullptr)
            safe->showKitResult (safe->processor.session.applyUserKitChoice (id));
    });
}

void ZembatrixEditor::deleteUserKit()
{
    processor.session.prepareUserKitMenu();
    showKitResult (Session::KitResult::done);

    const auto names = processor.session.userKitNames();

    if (names.isEmpty())
        return; // nothing to delete: the kit area stays as it is

    showMenu (zembatrix::menus::userKits (names), [safe = SafePointer (this)] (int id) {
        if (safe == nullptr)
            return;

        safe->showKitResult (safe->processor.session.applyDeleteChoice (id));
        safe->setKitAreaMode (KitAreaMode::afterDelete);
    });
}

//==============================================================================
void ZembatrixEditor::chooseKitToImport (bool withMixerSettings)
{
    showKitChooser ([safe = SafePointer (this), withMixerSettings] (const juce::File& kit) {
        if (safe == nullptr || kit == juce::File())
            return;

        safe->processor.session.rememberSampleFolder (kit.getParentDirectory());
        safe->processor.session.startKitImport (kit, withMixerSettings);
        safe->showImportProgress();
    });
}

void ZembatrixEditor::showImportProgress()
{
    // The kit area says how far an import has got; a timer follows it to the end.
    if (processor.session.isImportingKit())
    {
        kitStatusLabel.setColour (juce::Label::textColourId, wheat);
        kitStatusLabel.setText ("Importing " + juce::String (juce::roundToInt (processor.session.kitImportProgress() * 100.0f)) + " %",
                                juce::dontSendNotification);

        if (! isTimerRunning())
            startTimer (100);
    }
    else if (isTimerRunning())
    {
        stopTimer();
        kitStatusLabel.setColour (juce::Label::textColourId, red);
        kitStatusLabel.setText ({}, juce::dontSendNotification);
    }
}

void ZembatrixEditor::chooseSampleFor (int trackNumber)
{
    showFileChooser (trackNumber, [safe = SafePointer (this), trackNumber] (const juce::File& file) {
        if (safe == nullptr || file == juce::File())
            return;

        safe->processor.session.rememberSampleFolder (file.getParentDirectory());
        safe->processor.session.loadCustomSample (trackNumber, file);
    });
}

int ZembatrixEditor::trackAt (juce::Point<int> point) const
{
    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto i = (size_t) t;

        for (const juce::Component* c : { (const juce::Component*) &trackNumberButtons[i], (const juce::Component*) &volumeSliders[i],
                                          (const juce::Component*) &instrumentButtons[i] })
            if (c->getBounds().contains (point))
                return zembatrix::trackNumberOf (t);
    }

    return 0;
}

void ZembatrixEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    auto track = trackAt (panel.getLocalPoint (this, juce::Point<int> (x, y)));

    if (track == 0)
        return;

    juce::StringArray refused;

    for (const auto& path : files)
    {
        const juce::File file (path);

        if (! CustomSample::isSampleFile (file))
            refused.add (file.getFileName());
        else if (track <= zembatrix::numTracks)
            processor.session.loadCustomSample (track++, file);
    }

    if (! refused.isEmpty())
        processor.session.showTrackMessage ("Not a sample: " + refused.joinIntoString (", "));
}
