#include "editor/TrackPage.h"

#include "parameters/PluginParameters.h"

#include <cmath>
#include <utility>

namespace
{
    const juce::Colour wheat { 0xfff5deb3 };
    const juce::Colour mark { 0xffffa500 };
    const juce::Colour wave { 0xff9acd32 };

    constexpr int knobSize = 64, labelHeight = 16;
} // namespace

TrackPage::TrackPage (ZembatrixProcessor& p) : processor (p)
{
    setInterceptsMouseClicks (true, true);

    title.setFont (juce::Font (15.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, wheat);
    addAndMakeVisible (title);

    closeButton.setColour (juce::TextButton::textColourOffId, wheat);
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);
    addAndMakeVisible (waveform);

    for (auto& c : controls)
    {
        for (auto* knob : { &c.start, &c.length, &c.decay, &c.fine })
        {
            knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, knobSize, labelHeight);
            knob->setColour (juce::Slider::thumbColourId, wave);
            knob->setColour (juce::Slider::textBoxTextColourId, wheat);
            knob->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
            knob->onValueChange = [this] { waveform.repaint(); };
            addChildComponent (knob);
        }

        c.reverse.setClickingTogglesState (true);
        c.reverse.setColour (juce::TextButton::textColourOffId, wheat);
        c.reverse.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb03020));
        c.reverse.onClick = [this] { waveform.repaint(); };
        addChildComponent (c.reverse);
    }

    setVisible (false);
}

void TrackPage::showTrack (int trackNumber)
{
    if (! zembatrix::isValidTrackNumber (trackNumber))
        return;

    track = trackNumber;

    for (size_t t = 0; t < controls.size(); ++t)
    {
        const bool shown = (int) t == zembatrix::indexOf (trackNumber);
        auto& c = controls[t];
        for (juce::Component* control : { (juce::Component*) &c.start, (juce::Component*) &c.length, (juce::Component*) &c.decay,
                                          (juce::Component*) &c.fine, (juce::Component*) &c.reverse })
            control->setVisible (shown);
    }

    title.setText ("Track " + juce::String (trackNumber) + ": " + processor.session.shown().trackLabels[(size_t) zembatrix::indexOf (trackNumber)],
                   juce::dontSendNotification);
    setVisible (true);
    toFront (false);
    waveform.repaint();
}

void TrackPage::close()
{
    track = 0;
    setVisible (false);
}

void TrackPage::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xff202329));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (juce::Colour (0xff5a5f6b));
    g.drawRoundedRectangle (area, 8.0f, 1.0f);

    g.setColour (wheat.withAlpha (0.8f));
    g.setFont (juce::Font (11.0f));
    const auto labels = { "Start", "Length", "Decay", "Fine" };
    int i = 0;
    for (const auto* text : labels)
        g.drawText (text, 20 + i++ * (knobSize + 30), 186, knobSize, 14, juce::Justification::centred);
}

void TrackPage::resized()
{
    title.setBounds (14, 8, width - 120, 22);
    closeButton.setBounds (width - 80, 8, 66, 22);
    waveform.setBounds (14, 38, width - 28, 140);
    layOutControls();
}

void TrackPage::layOutControls()
{
    for (auto& c : controls)
    {
        int i = 0;
        for (auto* knob : { &c.start, &c.length, &c.decay, &c.fine })
            knob->setBounds (20 + i++ * (knobSize + 30), 200, knobSize, knobSize + labelHeight);

        c.reverse.setBounds (20 + 4 * (knobSize + 30) + 10, 222, 90, 26);
    }
}

//==============================================================================
float TrackPage::Waveform::xOf (double share) const noexcept { return 4.0f + (float) share * (float) (getWidth() - 8); }

double TrackPage::Waveform::shareAt (float px) const noexcept { return juce::jlimit (0.0, 1.0, (double) (px - 4.0f) / (double) (getWidth() - 8)); }

void TrackPage::Waveform::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff15171b));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    const auto t = page.track;
    if (t == 0)
        return;

    const auto index = (size_t) zembatrix::indexOf (t);
    const auto& c = page.controls[index];
    const auto sound = page.processor.session.soundOf ((int) index);
    const auto reversed = c.reverse.getToggleState();

    // The sound's peaks, column by column (backwards when it plays so).
    if (sound != nullptr && sound->audio != nullptr && sound->audio->length > 0)
    {
        const auto& audio = *sound->audio;
        const auto length = audio.length;
        const auto mid = (float) getHeight() / 2.0f;
        g.setColour (wave.withAlpha (0.85f));

        for (int px = 4; px < getWidth() - 4; ++px)
        {
            auto from = (int) (shareAt ((float) px) * length), to = juce::jmax (from + 1, (int) (shareAt ((float) px + 1.0f) * length));
            if (reversed)
                std::tie (from, to) = std::make_pair (length - to, length - from);

            const auto peak = audio.magnitude (from, to - from);

            g.drawVerticalLine (px, mid - peak * (mid - 4.0f), mid + peak * (mid - 4.0f));
        }
    }

    // What plays: from the start mark to the end mark; the rest is shaded.
    const auto start = c.start.getValue() / 100.0, end = juce::jmin (1.0, start + c.length.getValue() / 100.0);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRect (juce::Rectangle<float> (xOf (0.0), 0.0f, xOf (start) - xOf (0.0), (float) getHeight()));
    g.fillRect (juce::Rectangle<float> (xOf (end), 0.0f, xOf (1.0) - xOf (end), (float) getHeight()));

    // The decay, as the level it leaves over what plays.
    const auto decayMs = c.decay.getValue();
    if (decayMs > 0.0 && sound != nullptr && sound->audio != nullptr && end > start)
    {
        const auto seconds = sound->audio->length / sound->audio->sampleRate;
        const auto top = 4.0f, bottom = (float) getHeight() / 2.0f;
        juce::Path curve;
        bool first = true;

        for (float px = xOf (start); px <= xOf (end); px += 2.0f)
        {
            const auto elapsed = (shareAt (px) - start) * seconds;
            const auto level = (float) std::pow (10.0, -3.0 * elapsed / (decayMs / 1000.0));
            const auto y = bottom - level * (bottom - top);
            if (std::exchange (first, false))
                curve.startNewSubPath (px, y);
            else
                curve.lineTo (px, y);
        }

        g.setColour (wheat.withAlpha (0.7f));
        g.strokePath (curve, juce::PathStrokeType (1.5f));
    }

    g.setColour (mark);
    for (const auto share : { start, end })
        g.fillRect (juce::Rectangle<float> (xOf (share) - 1.5f, 0.0f, 3.0f, (float) getHeight()));
}

void TrackPage::Waveform::mouseDown (const juce::MouseEvent& e)
{
    if (page.track == 0)
        return;

    const auto& c = page.controls[(size_t) zembatrix::indexOf (page.track)];
    const auto start = c.start.getValue() / 100.0, end = juce::jmin (1.0, start + c.length.getValue() / 100.0);
    draggingEnd = std::abs (e.position.x - xOf (end)) < std::abs (e.position.x - xOf (start));
    mouseDrag (e);
}

void TrackPage::Waveform::mouseDrag (const juce::MouseEvent& e)
{
    if (page.track == 0)
        return;

    // The knobs move, and through their attachments the parameters: they are what a
    // host records.
    auto& c = page.controls[(size_t) zembatrix::indexOf (page.track)];
    const auto share = shareAt (e.position.x);
    const auto start = c.start.getValue() / 100.0, end = juce::jmin (1.0, start + c.length.getValue() / 100.0);

    if (draggingEnd)
    {
        c.length.setValue (juce::jmax (0.0, share - start) * 100.0, juce::sendNotificationSync);
    }
    else
    {
        c.start.setValue (juce::jmin (share, end) * 100.0, juce::sendNotificationSync);
        c.length.setValue (juce::jmax (0.0, end - c.start.getValue() / 100.0) * 100.0, juce::sendNotificationSync);
    }

    repaint();
}
