#include "editor/GrooveControl.h"

#include "catalogue/Grooves.h"
#include "state/GrooveMidiFile.h"

namespace
{
    const juce::Colour wheat { 0xfff5deb3 };
    const juce::Colour lime { 0xff00ff00 };

    constexpr int refreshHz = 30;
    constexpr int exportBarChoices[] { 1, 2, 4, 8, 16, 32 };

    juce::String shownName (int grooveIndex)
    {
        if (grooveIndex < 0)
            return "No groove";

        const auto& g = zembatrix::grooves::groove (grooveIndex);
        return g.name;
    }
} // namespace

GrooveControl::GrooveControl (ZembatrixProcessor& p) : processor (p), standalone (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
{
    auto& player = processor.groovePlayer;

    playButton.setColour (juce::TextButton::textColourOffId, lime);
    playButton.onClick = [this] {
        auto& g = processor.groovePlayer;
        const bool quiet = g.isFree() || standalone ? g.sounding() < 0 : ! g.isPlaying() || g.chosen() < 0;

        if (quiet)
        {
            // Play without a groove chosen plays the kit's style, when the kit has one.
            if (g.chosen() < 0)
                processor.chooseGroove (zembatrix::grooves::mainOf (processor.session.shown().kitName.toStdString()));

            g.play();
        }
        else
        {
            g.stop();
        }

        // The host's Play parameter follows the button.
        processor.pluginParameters.request (zembatrix::rowOf (zembatrix::Field::groovePlay), quiet ? 1.0f : 0.0f);

        refresh();
    };
    playButton.setTooltip ("Play or stop the groove. Following the host, it plays while the host's transport runs.");

    nameButton.setColour (juce::TextButton::textColourOffId, wheat);
    nameButton.setTooltip ("Choose a groove. Drag it onto a host's track for its MIDI.");
    nameButton.onClick = [this] {
        showMenu (grooveMenu(), [safe = juce::Component::SafePointer<GrooveControl> (this)] (int id) {
            if (safe != nullptr)
                safe->applyGrooveMenuChoice (id);
        });
    };
    nameButton.addMouseListener (&nameDrag, false);

    modeButton.setClickingTogglesState (true);
    modeButton.setToggleState (player.isFree(), juce::dontSendNotification);
    modeButton.onClick = [this] {
        processor.setGrooveFree (modeButton.getToggleState());
        refresh();
    };
    modeButton.setTooltip ("Follow the host's transport, or run free at its own tempo");

    tempoSlider.setSliderStyle (juce::Slider::LinearBar);
    tempoSlider.setRange (GroovePlayer::minTempo, GroovePlayer::maxTempo, 1.0);
    tempoSlider.setTextValueSuffix (" BPM");
    tempoSlider.setValue (player.freeTempo(), juce::dontSendNotification);
    tempoSlider.setColour (juce::Slider::trackColourId, juce::Colour (0xff3a3a40));
    tempoSlider.setColour (juce::Slider::textBoxTextColourId, wheat);
    tempoSlider.onValueChange = [this] { processor.setGrooveTempo (tempoSlider.getValue()); };
    tempoSlider.setTooltip ("The free tempo: drag, or double-click to type");

    // How the groove plays: intensity, humanise and feel, their values in words; the
    // editor binds them to their parameters.
    for (auto* slider : { &intensitySlider, &humaniseSlider, &feelSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearBar);
        slider->setColour (juce::Slider::trackColourId, juce::Colour (0xff3a3a40));
        slider->setColour (juce::Slider::textBoxTextColourId, wheat);
    }

    intensitySlider.setTooltip ("Intensity: from the core alone, through the groove as written (the middle), to its fullest reading");
    humaniseSlider.setTooltip ("Humanise: small changes of time and loudness, larger on soft strokes, the same on every pass");
    feelSlider.setTooltip ("Feel: how much of the style's own timing sounds, from straight to pushed");

    for (juce::Component* c :
         { (juce::Component*) &playButton, (juce::Component*) &nameButton, (juce::Component*) &modeButton, (juce::Component*) &tempoSlider,
           (juce::Component*) &beatLight, (juce::Component*) &intensitySlider, (juce::Component*) &humaniseSlider, (juce::Component*) &feelSlider })
        addAndMakeVisible (c);

    // The stand-alone app has no host to follow: its groove always runs free.
    modeButton.setVisible (! standalone);

    chooseFileToSave = [this] (const juce::String& name, std::function<void (const juce::File&)> onChosen) {
        auto chooser =
            std::make_shared<juce::FileChooser> ("Export the groove as MIDI", processor.session.lastSampleFolder().getChildFile (name), "*.mid");
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [chooser, onChosen = std::move (onChosen)] (const juce::FileChooser& c) { onChosen (c.getResult()); });
    };

    refresh();
    startTimerHz (refreshHz);
}

GrooveControl::~GrooveControl() { nameButton.removeMouseListener (&nameDrag); }

void GrooveControl::resized()
{
    // Two rows in the framed 124 x 56: Play and the name, then the mode, the tempo and
    // the light; below the frame, intensity, humanise and feel.
    playButton.setBounds (0, 2, 36, 22);
    nameButton.setBounds (39, 2, 85, 22);
    modeButton.setBounds (0, 32, standalone ? 0 : 42, 20);
    tempoSlider.setBounds (standalone ? 0 : 45, 32, standalone ? 105 : 60, 20);
    beatLight.setBounds (111, 36, 12, 12);
    intensitySlider.setBounds (0, 61, 42, 18);
    humaniseSlider.setBounds (43, 61, 40, 18);
    feelSlider.setBounds (84, 61, 40, 18);

    // Their words in a smaller type than the tempo's, to fit.
    for (auto* slider : { &intensitySlider, &humaniseSlider, &feelSlider })
        for (auto* child : slider->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                label->setFont (juce::Font (11.0f));
}

//==============================================================================
juce::PopupMenu GrooveControl::grooveMenu() const
{
    const auto chosenGroove = processor.groovePlayer.chosen();
    const auto kitStyle = processor.session.shown().kitName;
    const auto currentStyle = zembatrix::grooves::mainOf (kitStyle.toStdString()) >= 0 ? kitStyle
                              : chosenGroove >= 0 ? juce::String (zembatrix::grooves::groove (chosenGroove).style)
                                                  : juce::String();

    juce::PopupMenu menu, others;

    for (int s = 0; s < zembatrix::grooves::numStyles(); ++s)
    {
        const auto& style = zembatrix::grooves::style (s);
        juce::PopupMenu grooves;

        for (int i = 0; i < zembatrix::grooves::numGrooves(); ++i)
        {
            const auto& g = zembatrix::grooves::groove (i);
            if (juce::String (g.style) == style.name)
                grooves.addItem (grooveItemBase + i, juce::String (g.name) + "  (" + zembatrix::groovefile::kindName (g.kind) + ")", true,
                                 i == chosenGroove);
        }

        if (currentStyle == style.name)
        {
            menu.addSectionHeader (style.name);
            for (juce::PopupMenu::MenuItemIterator it (grooves); it.next();)
                menu.addItem (it.getItem());
        }
        else
        {
            others.addSubMenu (style.name, grooves, true, nullptr,
                               chosenGroove >= 0 && juce::String (zembatrix::grooves::groove (chosenGroove).style) == style.name);
        }
    }

    if (menu.getNumItems() > 0)
        menu.addSeparator();

    for (juce::PopupMenu::MenuItemIterator it (others); it.next();)
        menu.addItem (it.getItem());

    menu.addSeparator();
    menu.addItem (noGrooveItemId, "No groove", true, chosenGroove < 0);
    menu.addSeparator();

    juce::PopupMenu bars;
    for (const auto n : exportBarChoices)
        bars.addItem (barsItemBase + n, juce::String (n) + (n == 1 ? " bar" : " bars"), true, processor.session.grooveExportBars == n);

    menu.addSubMenu ("Bars to export", bars);
    menu.addItem (exportItemId, "Export MIDI...", chosenGroove >= 0);
    return menu;
}

void GrooveControl::applyGrooveMenuChoice (int itemId)
{
    if (itemId >= grooveItemBase && itemId < grooveItemBase + zembatrix::grooves::numGrooves())
    {
        processor.chooseGroove (itemId - grooveItemBase);
    }
    else if (itemId == noGrooveItemId)
    {
        processor.chooseGroove (-1);
    }
    else if (itemId > barsItemBase && itemId <= barsItemBase + exportBarChoices[std::size (exportBarChoices) - 1])
    {
        processor.session.grooveExportBars = itemId - barsItemBase;
    }
    else if (itemId == exportItemId && processor.groovePlayer.chosen() >= 0)
    {
        chooseFileToSave (zembatrix::grooves::fileNameOf (processor.groovePlayer.chosen()),
                          [safe = juce::Component::SafePointer<GrooveControl> (this)] (const juce::File& file) {
                              if (safe != nullptr && file != juce::File())
                                  safe->writeMidiFile (file.withFileExtension ("mid"));
                          });
    }

    refresh();
}

double GrooveControl::exportTempo() const
{
    const auto& player = processor.groovePlayer;
    return player.isFree() || standalone ? player.freeTempo() : player.hostTempo();
}

bool GrooveControl::writeMidiFile (const juce::File& file) const
{
    const auto groove = processor.groovePlayer.chosen();

    if (groove < 0)
        return false;

    const auto notes = processor.session.shown().notes;

    juce::MemoryOutputStream bytes;
    const auto& params = processor.pluginParameters;
    const zembatrix::grooves::Playing playing { params.grooveIntensity.load(), params.grooveHumanise.load(), params.grooveFeel.load() };

    return zembatrix::grooves::toMidiFile (groove, processor.session.grooveExportBars, exportTempo(), notes, playing).writeTo (bytes)
           && file.replaceWithData (bytes.getData(), bytes.getDataSize());
}

//==============================================================================
void GrooveControl::NameDrag::mouseDrag (const juce::MouseEvent& e)
{
    if (! owner.dragging && e.getDistanceFromDragStart() > 6)
    {
        owner.dragging = true;
        owner.startDrag();
    }
}

void GrooveControl::startDrag()
{
    const auto groove = processor.groovePlayer.chosen();

    if (groove < 0)
        return;

    // The file a host receives: written afresh for every drag, in a folder of our own.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Zembatrix grooves");
    const auto file = folder.getChildFile (zembatrix::grooves::fileNameOf (groove));

    if (folder.createDirectory() && writeMidiFile (file))
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, &nameButton);
}

void GrooveControl::refresh()
{
    const auto& player = processor.groovePlayer;
    const auto free = player.isFree() || standalone;
    const auto sounding = player.sounding();
    const bool quiet = free ? sounding < 0 : ! player.isPlaying() || player.chosen() < 0;

    playButton.setButtonText (quiet ? "Play" : "Stop");
    nameButton.setButtonText (shownName (sounding >= 0 ? sounding : player.chosen()));
    modeButton.setButtonText (free ? "Free" : "Follow");
    modeButton.setToggleState (player.isFree(), juce::dontSendNotification);
    tempoSlider.setVisible (free);

    if (! tempoSlider.isMouseButtonDown())
        tempoSlider.setValue (player.freeTempo(), juce::dontSendNotification);

    // The light: bright at each beat's start, fading over the beat; brighter on beat 1.
    auto level = 0.0f;
    if (sounding >= 0)
    {
        const auto beat = player.beatInBar();
        const auto phase = (float) (beat - std::floor (beat));
        level = juce::jmax (0.0f, 1.0f - 2.0f * phase) * (beat < 1.0 ? 1.3f : 1.0f);
    }

    if (std::abs (level - beatLight.level) > 0.02f)
    {
        beatLight.level = level;
        beatLight.repaint();
    }
}

void GrooveControl::BeatLight::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (juce::Colour (0xff202020));
    g.fillEllipse (area);
    g.setColour (lime.withAlpha (juce::jlimit (0.0f, 1.0f, level)));
    g.fillEllipse (area.reduced (1.5f));
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (area, 1.0f);
}
