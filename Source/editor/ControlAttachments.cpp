#include "editor/ControlAttachments.h"

void ControlAttachments::attach (const std::array<juce::Component*, zembatrix::numParameters>& controls)
{
    JUCE_ASSERT_MESSAGE_THREAD
    detach();

    for (size_t index = 0; index < zembatrix::parameterTable.size(); ++index)
    {
        const auto& row = zembatrix::parameterTable[index];
        auto& slot = slots[index];

        if (controls[index] == nullptr)
            continue; // a parameter that the editor drives otherwise

        if (zembatrix::isButtonParameter (row))
        {
            if (auto* button = dynamic_cast<juce::Button*> (controls[index]))
                slot.button = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (valueTreeState, row.id, *button);
        }
        else if (auto* slider = dynamic_cast<juce::Slider*> (controls[index]))
        {
            slot.slider = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, row.id, *slider);
        }

        jassert (slot.slider != nullptr || slot.button != nullptr); // wrong kind of control for this parameter
    }
}

void ControlAttachments::detach()
{
    for (auto& slot : slots)
    {
        slot.slider.reset();
        slot.button.reset();
    }
}

int ControlAttachments::size() const noexcept
{
    int count = 0;

    for (const auto& slot : slots)
        if (slot.slider != nullptr || slot.button != nullptr)
            ++count;

    return count;
}
