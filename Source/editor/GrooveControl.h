#pragma once

#include "plugin/ZembatrixProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The groove control at the top of the panel: the groove's name (a menu of the current
// style's grooves and the other styles' in submenus, the bars to export and "Export
// MIDI..."), Play/Stop, following the host or free, the free tempo, and a light on the
// beat. Dragging the name out of the editor drops the groove as a MIDI file on a host's
// track. Message thread; it asks the processor's groove player, which is safe from any
// thread, and reads back what it plays.
class GrooveControl : public juce::Component, private juce::Timer
{
public:
    explicit GrooveControl (ZembatrixProcessor&);
    ~GrooveControl() override;

    void resized() override;

    // Shows a menu and hands the chosen item id (0 when dismissed) on; the editor's
    // presenter, so that tests choose items without a display.
    std::function<void (const juce::PopupMenu&, std::function<void (int)>)> showMenu;

    // Asks where to save a MIDI file (asynchronously) and hands the file on, or an
    // empty File when cancelled; tests replace it.
    std::function<void (const juce::String& suggestedName, std::function<void (const juce::File&)>)> chooseFileToSave;

    // The groove menu: its items, and what a chosen id does.
    static constexpr int grooveItemBase = 1000, noGrooveItemId = 1, exportItemId = 2, barsItemBase = 10;
    juce::PopupMenu grooveMenu() const;
    void applyGrooveMenuChoice (int itemId);

    // The groove as a MIDI file for the bars chosen, at the host's tempo when following
    // it (and known), else the free tempo; false when no groove is chosen.
    bool writeMidiFile (const juce::File&) const;

    juce::TextButton playButton, nameButton, modeButton;
    juce::Slider tempoSlider;
    juce::Slider intensitySlider, humaniseSlider, feelSlider; // bound to their parameters by the editor

    struct BeatLight : juce::Component
    {
        void paint (juce::Graphics&) override;
        float level = 0.0f; // 0 dark, 1 lit, more for the bar's first beat
    };

    BeatLight beatLight;

    // Brings the controls up to what the player plays (the timer does it 30 times a second).
    void refresh();

private:
    void timerCallback() override { refresh(); }
    void startDrag();
    double exportTempo() const;

    ZembatrixProcessor& processor;
    const bool standalone;
    bool dragging = false;

    struct NameDrag : juce::MouseListener
    {
        explicit NameDrag (GrooveControl& c) : owner (c) {}
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent&) override { owner.dragging = false; }
        GrooveControl& owner;
    };

    NameDrag nameDrag { *this };

    JUCE_DECLARE_NON_COPYABLE (GrooveControl)
};
