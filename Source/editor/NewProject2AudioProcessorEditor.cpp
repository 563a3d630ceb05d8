#include "editor/NewProject2AudioProcessorEditor.h"

#include "ZembatrixAssets.h"
#include "editor/EditorLayout.h"
#include "processor/MultiOutSynth.h"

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

NewProject2AudioProcessorEditor::NewProject2AudioProcessorEditor (MultiOutSynth& p)
    : juce::AudioProcessorEditor (p), processor (p), params (&p.pluginParameters)
{
    showMenu = [] (const juce::PopupMenu& menu, std::function<void (int)> onChosen) {
        juce::PopupMenu (menu).showMenuAsync (juce::PopupMenu::Options(), std::move (onChosen));
    };

    backgroundImage = juce::ImageCache::getFromMemory (ZembatrixAssets::panel_png, ZembatrixAssets::panel_pngSize);
    setSize (layout::editorWidth, layout::editorHeight);

    params->attachControls (controlsInParameterOrder());

    setUpCaptions();
    setUpProcessorComponents();
    setUpSliders();
    setUpButtons();
}

NewProject2AudioProcessorEditor::~NewProject2AudioProcessorEditor()
{
    // The attachments drive our controls, so they go first.
    params->detachControls();

    for (auto* slider : { &masterSlider, &highPassSlider, &lowPassSlider, &reverbSlider })
        slider->removeListener (this);

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        for (auto* slider : { &volumeSliders[t], &pitchSliders[t], &panSliders[t] })
            slider->removeListener (this);

    for (auto& button : loadButtons)
        button.removeListener (this);
    for (auto& button : muteButtons)
        button.removeListener (this);
    for (auto& button : trackFxButtons)
        button.removeListener (this);
    for (auto& button : keyButtons)
        button.removeListener (this);
    for (auto* button : { &highPassButton, &lowPassButton, &reverbButton, &saveKitButton, &cancelButton, &saveButton,
                          &factoryKitButton, &userKitButton, &deleteButton, &confirmDeleteButton })
        button->removeListener (this);
}

//==============================================================================
std::array<juce::Component*, zembatrix::numParameters> NewProject2AudioProcessorEditor::controlsInParameterOrder()
{
    std::array<juce::Component*, zembatrix::numParameters> controls {};
    size_t i = 0;

    controls[i++] = &masterSlider;
    for (auto& slider : pitchSliders)
        controls[i++] = &slider;
    for (auto& slider : panSliders)
        controls[i++] = &slider;
    controls[i++] = &highPassSlider;
    controls[i++] = &lowPassSlider;
    controls[i++] = &reverbSlider;
    for (auto& button : trackFxButtons)
        controls[i++] = &button;
    controls[i++] = &highPassButton;
    controls[i++] = &lowPassButton;
    controls[i++] = &reverbButton;
    for (auto& slider : volumeSliders)
        controls[i++] = &slider;
    for (auto& button : muteButtons)
        controls[i++] = &button;

    jassert (i == controls.size());
    return controls;
}

void NewProject2AudioProcessorEditor::setUpCaptions()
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
        addAndMakeVisible (label);
    }
}

void NewProject2AudioProcessorEditor::setUpProcessorComponents()
{
    for (auto* label : { &processor.trackNameLabel, &processor.kitLabel })
    {
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::textColourId, wheat);
        label->setJustificationType (juce::Justification::centred);
        label->setFont (juce::Font (14.0f));
        addAndMakeVisible (*label);
    }

    auto* synth = &processor;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = processor.trackButtons[t];
        button.setButtonText (processor.instrumentNames[t]);
        button.setColour (juce::TextButton::textColourOffId, wheat);

        // The button outlives this editor, so its handler refers to the processor only.
        button.onClick = [synth, t] { synth->previewTrack ((int) t); };

        addAndMakeVisible (button);
    }
}

void NewProject2AudioProcessorEditor::setUpSliders()
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& slider = pitchSliders[t];
        styleRotary (slider, green);
        slider.setRange (-6.0, 6.0, 1.0);
        slider.setValue ((double) params->trackPitch[t].load(), juce::sendNotificationAsync);
        slider.addListener (this);
        addAndMakeVisible (slider);
    }

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& slider = panSliders[t];
        styleRotary (slider, grey);
        slider.setRange (0.0, 1.0, 0.05);
        slider.setValue (params->trackPan[t].load(), juce::sendNotificationAsync);
        slider.addListener (this);
        addAndMakeVisible (slider);
    }

    const auto setUpEffectKnob = [this] (juce::Slider& slider, double minimum, double maximum, double skewMidPoint, float value) {
        styleRotary (slider, yellowGreen);
        slider.setRange (minimum, maximum);
        if (skewMidPoint > 0.0)
            slider.setSkewFactorFromMidPoint (skewMidPoint);
        slider.setValue (value, juce::sendNotificationAsync);
        slider.addListener (this);
        addAndMakeVisible (slider);
    };

    setUpEffectKnob (highPassSlider, 50.0, 22000.0, 1000.0, params->highPassFrequency.load());
    setUpEffectKnob (lowPassSlider, 10.0, 10000.0, 1000.0, params->lowPassFrequency.load());
    setUpEffectKnob (reverbSlider, 0.0, 0.3, 0.0, params->reverbAmount.load());

    styleRotary (masterSlider, blueViolet);
    masterSlider.setRange (0.0, 1.5, 0.01);
    masterSlider.setPopupDisplayEnabled (true, false, this, popupHoverTimeoutMs);
    masterSlider.setTextValueSuffix (" Volume ");
    masterSlider.setValue (params->masterLevel.load(), juce::sendNotificationAsync);
    masterSlider.addListener (this);
    addAndMakeVisible (masterSlider);

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& slider = volumeSliders[t];
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setColour (juce::Slider::thumbColourId, blueViolet);
        slider.setRange (0.0, 1.0, 0.01);
        slider.setPopupDisplayEnabled (true, false, this, popupHoverTimeoutMs);
        slider.setTextValueSuffix (t == 0 ? juce::String (" Volume") : " Volume" + juce::String (zembatrix::trackNumberOf ((int) t)));
        slider.setValue (params->trackVolume[t].load(), juce::sendNotificationAsync);
        slider.addListener (this);
        addAndMakeVisible (slider);
    }
}

void NewProject2AudioProcessorEditor::setUpButtons()
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = loadButtons[t];
        button.setButtonText (juce::String (zembatrix::trackNumberOf ((int) t)));
        button.setColour (juce::TextButton::textColourOffId, orange);
        button.addListener (this);
        button.onClick = [this, trackNumber = zembatrix::trackNumberOf ((int) t)] {
            processor.selectedTrack = trackNumber;
            showMenuFor (processor.instrumentMenu, [trackNumber] (MultiOutSynth& p, int id) { p.applyInstrumentChoice (trackNumber, id); });
        };
        addAndMakeVisible (button);
    }

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = muteButtons[t];
        button.setButtonText ("m");
        styleToggle (button);
        button.setToggleState (params->trackMuted[t].load(), juce::sendNotification);
        button.addListener (this);
        addAndMakeVisible (button);
    }

    for (size_t k = 0; k < (size_t) zembatrix::numEffectTracks; ++k)
    {
        auto& button = trackFxButtons[k];
        button.setButtonText (juce::String (zembatrix::firstEffectTrack + (int) k));
        styleToggle (button);
        button.setToggleState (params->trackFxOn[k].load(), juce::sendNotification);
        button.addListener (this);
        addAndMakeVisible (button);
    }

    const auto setUpStageToggle = [this] (juce::TextButton& button, bool isOn) {
        button.setClickingTogglesState (true);
        button.setColour (juce::TextButton::buttonOnColourId, red);
        button.setToggleState (isOn, juce::sendNotification);
        button.addListener (this);
        addAndMakeVisible (button);
    };

    setUpStageToggle (highPassButton, params->highPassOn.load());
    setUpStageToggle (lowPassButton, params->lowPassOn.load());
    setUpStageToggle (reverbButton, params->reverbOn.load());

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        auto& button = keyButtons[t];
        button.addListener (this);
        button.onClick = [this, trackNumber = zembatrix::trackNumberOf ((int) t)] {
            processor.selectedNoteTrack = trackNumber;
            showMenuFor (processor.noteMenu, [trackNumber] (MultiOutSynth& p, int id) { p.applyNoteMenuChoice (trackNumber, id); });
        };
        addAndMakeVisible (button);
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
        showMenuFor (processor.factoryKitMenu, [] (MultiOutSynth& p, int id) { p.applyFactoryKitChoice (id); });
    };
    userKitButton.setColour (juce::TextButton::textColourOffId, lightGreen);
    userKitButton.onClick = [this] { recallUserKit(); };
    deleteButton.setColour (juce::TextButton::textColourOffId, red);
    deleteButton.onClick = [this] { deleteUserKit(); };
    confirmDeleteButton.setColour (juce::TextButton::textColourOffId, red);
    confirmDeleteButton.onClick = [this] { setKitAreaMode (KitAreaMode::normal); };

    processor.kitNameEditor.setColour (juce::TextEditor::textColourId, grey);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &saveKitButton, &cancelButton, &saveButton, &factoryKitButton,
                                                                          &userKitButton, &processor.kitNameEditor, &deleteButton, &confirmDeleteButton })
    {
        if (auto* button = dynamic_cast<juce::Button*> (c))
            button->addListener (this);

        addChildComponent (c);
    }

    // "Factory Kit" and "User Kit" show in every mode; the mode decides the rest.
    factoryKitButton.setVisible (true);
    userKitButton.setVisible (true);
    setKitAreaMode (KitAreaMode::normal);

    kitStatusLabel.setFont (juce::Font (10.0f));
    kitStatusLabel.setColour (juce::Label::textColourId, red);
    kitStatusLabel.setJustificationType (juce::Justification::centred);
    kitStatusLabel.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (kitStatusLabel);

    // Kits that an earlier save could not write are still only in memory.
    if (processor.hasUnwrittenUserKits())
        showKitResult (MultiOutSynth::KitResult::notWritten);
}

//==============================================================================
void NewProject2AudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, 0, 0, layout::editorWidth, layout::editorHeight, 0, 0, layout::editorWidth, layout::editorHeight, false);
}

void NewProject2AudioProcessorEditor::resized()
{
    for (size_t i = 0; i < captions.size(); ++i)
        captions[i].setBounds (toRectangle (layout::captions[i].bounds));

    processor.kitLabel.setBounds (toRectangle (layout::kitLabel));
    processor.trackNameLabel.setBounds (toRectangle (layout::trackNameLabel));
    processor.kitNameEditor.setBounds (toRectangle (layout::kitNameEditor));

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto i = (size_t) t;
        keyButtons[i].setBounds (toRectangle (layout::keyButton (t)));
        loadButtons[i].setBounds (toRectangle (layout::loadButton (t)));
        volumeSliders[i].setBounds (toRectangle (layout::fader (t, getHeight())));
        muteButtons[i].setBounds (toRectangle (layout::muteButton (t)));
        processor.trackButtons[i].setBounds (toRectangle (layout::instrumentButton (t)));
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
}

//==============================================================================
void NewProject2AudioProcessorEditor::buttonClicked (juce::Button* button)
{
    const auto state = button->getToggleState();

    for (size_t t = 0; t < muteButtons.size(); ++t)
        if (button == &muteButtons[t])
            params->trackMuted[t].store (state, std::memory_order_relaxed);

    for (size_t k = 0; k < trackFxButtons.size(); ++k)
        if (button == &trackFxButtons[k])
            params->trackFxOn[k].store (state, std::memory_order_relaxed);

    if (button == &lowPassButton)
        params->lowPassOn.store (state, std::memory_order_relaxed);
    else if (button == &highPassButton)
        params->highPassOn.store (state, std::memory_order_relaxed);
    else if (button == &reverbButton)
        params->reverbOn.store (state, std::memory_order_relaxed);
}

void NewProject2AudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        params->trackVolume[t].store ((float) volumeSliders[t].getValue(), std::memory_order_relaxed);
        params->trackPitch[t].store ((int) pitchSliders[t].getValue(), std::memory_order_relaxed);
        params->trackPan[t].store ((float) panSliders[t].getValue(), std::memory_order_relaxed);
    }

    params->masterLevel.store ((float) masterSlider.getValue(), std::memory_order_relaxed);

    if (slider == &highPassSlider)
        params->highPassFrequency.store ((float) slider->getValue(), std::memory_order_relaxed);
    else if (slider == &lowPassSlider)
        params->lowPassFrequency.store ((float) slider->getValue(), std::memory_order_relaxed);
    else if (slider == &reverbSlider)
        params->reverbAmount.store ((float) slider->getValue(), std::memory_order_relaxed);
}

//==============================================================================
void NewProject2AudioProcessorEditor::showMenuFor (const juce::PopupMenu& menu, std::function<void (MultiOutSynth&, int)> apply)
{
    // The window may close while the menu is open: the choice then reaches nobody.
    showMenu (menu, [safe = SafePointer (this), apply = std::move (apply)] (int id) {
        if (safe != nullptr)
            apply (safe->processor, id);
    });
}

void NewProject2AudioProcessorEditor::setKitAreaMode (KitAreaMode mode)
{
    kitAreaMode = mode;

    saveKitButton.setVisible (mode == KitAreaMode::normal);
    deleteButton.setVisible (mode == KitAreaMode::normal);
    saveButton.setVisible (mode == KitAreaMode::naming);
    cancelButton.setVisible (mode != KitAreaMode::normal);
    confirmDeleteButton.setVisible (mode == KitAreaMode::afterDelete);
    processor.kitNameEditor.setVisible (mode == KitAreaMode::naming);
}

void NewProject2AudioProcessorEditor::startNamingKit()
{
    processor.kitNameEditor.setText ({}, true);
    setKitAreaMode (KitAreaMode::naming);
    processor.kitNameEditor.grabKeyboardFocus();
}

void NewProject2AudioProcessorEditor::showKitResult (MultiOutSynth::KitResult result)
{
    using KitResult = MultiOutSynth::KitResult;

    const auto text = [result]() -> juce::String {
        switch (result)
        {
            case KitResult::notWritten:       return "Kit not saved to disk";
            case KitResult::changedElsewhere: return "Kit changed elsewhere";
            case KitResult::done:
            case KitResult::dismissed:
            case KitResult::listFull:         break;
        }

        return {};
    }();

    kitStatusLabel.setText (text, juce::dontSendNotification);
}

void NewProject2AudioProcessorEditor::saveKit()
{
    const auto result = processor.storeUserKit();
    showKitResult (result);

    if (result == MultiOutSynth::KitResult::listFull)
    {
        // All ten slots are taken: say so in the name box and stay in naming mode, so
        // the user can cancel and delete a kit first.
        processor.kitNameEditor.setText ("List full (10)", false);
        return;
    }

    // A kit that could not be written is kept in memory (and listed) all the same.
    setKitAreaMode (KitAreaMode::normal);
}

void NewProject2AudioProcessorEditor::recallUserKit()
{
    processor.prepareUserKitMenu();
    showKitResult (MultiOutSynth::KitResult::done);

    if (processor.userKitMenu.getNumItems() == 0)
        return;

    showMenu (processor.userKitMenu, [safe = SafePointer (this)] (int id) {
        if (safe != nullptr)
            safe->showKitResult (safe->processor.applyUserKitChoice (id));
    });
}

void NewProject2AudioProcessorEditor::deleteUserKit()
{
    processor.prepareUserKitMenu();
    showKitResult (MultiOutSynth::KitResult::done);

    if (processor.userKitMenu.getNumItems() == 0)
        return; // nothing to delete: the kit area stays as it is

    showMenu (processor.userKitMenu, [safe = SafePointer (this)] (int id) {
        if (safe == nullptr)
            return;

        safe->showKitResult (safe->processor.applyDeleteChoice (id));
        safe->setKitAreaMode (KitAreaMode::afterDelete);
    });
}
