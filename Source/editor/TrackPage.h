#pragma once

#include "plugin/ZembatrixProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The track page, drawn over the panel: one track's shaping, with a waveform of its sound
// on which the start and the end are marked (drag either), knobs for start, length,
// decay and fine tune, a reverse switch, and a close button. Every track has its own set
// of controls, attached to its parameters for as long as the editor is open; the page
// shows the set of the track it was opened for. Message thread.
class TrackPage : public juce::Component
{
public:
    explicit TrackPage (ZembatrixProcessor&);

    struct Controls
    {
        juce::Slider start, length, decay, fine;
        juce::TextButton reverse { "Reverse" };
    };

    std::array<Controls, zembatrix::numTracks> controls;

    // Opens the page for a track (1 to 8), or closes it.
    void showTrack (int trackNumber);
    void close();
    int shownTrack() const noexcept { return track; } // 0 when closed

    void paint (juce::Graphics&) override;
    void resized() override;

    // The sound's waveform with the start and the end of what plays marked. Dragging
    // moves the nearer mark; the knobs move with it.
    struct Waveform : juce::Component
    {
        explicit Waveform (TrackPage& p) : page (p) {}
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;

        // Where on the waveform a share of the sound (0 to 1) lies, and back.
        float xOf (double share) const noexcept;
        double shareAt (float x) const noexcept;

        TrackPage& page;
        bool draggingEnd = false;
    };

    Waveform waveform { *this };
    juce::TextButton closeButton { "Close" };
    juce::Label title;

    // The page's place on the 720 x 480 panel.
    static constexpr int x = 70, y = 96, width = 580, height = 290;

private:
    void layOutControls();

    ZembatrixProcessor& processor;
    int track = 0;

    JUCE_DECLARE_NON_COPYABLE (TrackPage)
};
