#pragma once

#include "parameters/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

// The editor's controls bound to the parameters (message thread): a juce::Slider for a
// slider parameter, a juce::Button for an on/off parameter, given in parameter order.
// The editor owns it, so no binding to a widget outlives the widgets.
class ControlAttachments
{
public:
    explicit ControlAttachments (juce::AudioProcessorValueTreeState& state) : valueTreeState (state) {}
    ~ControlAttachments() { detach(); }

    // Binds the controls, dropping existing bindings first; a parameter without a control
    // (nullptr) stays unbound.
    void attach (const std::array<juce::Component*, zembatrix::numParameters>& controls);
    void detach();
    int size() const noexcept;

private:
    struct Slot
    {
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> button;
    };

    juce::AudioProcessorValueTreeState& valueTreeState;
    std::array<Slot, zembatrix::numParameters> slots;

    JUCE_DECLARE_NON_COPYABLE (ControlAttachments)
};
