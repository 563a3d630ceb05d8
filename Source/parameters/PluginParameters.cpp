#include "parameters/PluginParameters.h"

#include <cmath>

using zembatrix::Field;
using zembatrix::ParameterRow;
using zembatrix::TextKind;

PluginParameters::PluginParameters (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state)
{
    for (int i = 0; i < zembatrix::numTracks; ++i)
    {
        trackMuted[i].store (false);
        trackVolume[i].store (0.8f);
        trackPitch[i].store (0);
        trackPan[i].store (0.5f);
    }

    for (auto& fxOn : trackFxOn)
        fxOn.store (false);
}

PluginParameters::~PluginParameters()
{
    detachControls();

    for (size_t i = 0; i < listeners.size(); ++i)
        if (listeners[i] != nullptr)
            valueTreeState.removeParameterListener (zembatrix::parameterTable[i].id, listeners[i].get());
}

//==============================================================================
void PluginParameters::FloatListener::parameterChanged (const juce::String&, float newValue)
{
    if (std::isfinite (newValue))
        field->store (range.clipValue (newValue) * scale, std::memory_order_relaxed);
}

void PluginParameters::IntegerListener::parameterChanged (const juce::String&, float newValue)
{
    if (std::isfinite (newValue))
        field->store ((int) range.clipValue (newValue), std::memory_order_relaxed);
}

void PluginParameters::BoolListener::parameterChanged (const juce::String&, float newValue)
{
    if (std::isfinite (newValue))
        field->store (newValue >= 0.5f, std::memory_order_relaxed);
}

float PluginParameters::legalValue (float start, float end, float step, float value, float current) noexcept
{
    if (! std::isfinite (value))
        return current;

    if (step > 0.0f)
        value = start + step * std::floor ((value - start) / step + 0.5f);

    return (value <= start || end <= start) ? start : (value >= end ? end : value);
}

//==============================================================================
juce::String PluginParameters::valueToText (TextKind kind, float value)
{
    switch (kind)
    {
        case TextKind::integer: return juce::String ((int) value);
        case TextKind::onOff:   return value < 0.5f ? "off" : "on";
        case TextKind::number:  break;
    }

    return juce::String (value);
}

float PluginParameters::textToValue (TextKind kind, const juce::String& text)
{
    if (kind == TextKind::onOff)
        return text == "on" ? 1.0f : 0.0f;

    return text.getFloatValue();
}

//==============================================================================
std::unique_ptr<juce::AudioProcessorValueTreeState::Listener> PluginParameters::makeListener (const ParameterRow& row)
{
    const auto i = row.element;
    const juce::Range<float> range { row.minimum, row.maximum };

    switch (row.field)
    {
        case Field::masterLevel:       return std::make_unique<FloatListener> (masterLevel, 1.0f, range);
        case Field::trackPitch:        return std::make_unique<IntegerListener> (trackPitch[i], range);
        case Field::trackPan:          return std::make_unique<FloatListener> (trackPan[i], 1.0f, range);
        case Field::highPassFrequency: return std::make_unique<FloatListener> (highPassFrequency, 1.0f, range);
        case Field::lowPassFrequency:  return std::make_unique<FloatListener> (lowPassFrequency, 1.0f, range);
        case Field::reverbAmount:      return std::make_unique<FloatListener> (reverbAmount, 1.0f, range);
        case Field::trackFxOn:         return std::make_unique<BoolListener> (trackFxOn[i]);
        case Field::highPassOn:        return std::make_unique<BoolListener> (highPassOn);
        case Field::lowPassOn:         return std::make_unique<BoolListener> (lowPassOn);
        case Field::reverbOn:          return std::make_unique<BoolListener> (reverbOn);
        case Field::trackVolume:       return std::make_unique<FloatListener> (trackVolume[i], 1.0f, range);
        case Field::trackMuted:        return std::make_unique<BoolListener> (trackMuted[i]);
    }

    jassertfalse;
    return {};
}

float PluginParameters::currentValueOf (const ParameterRow& row) const
{
    const auto i = row.element;

    switch (row.field)
    {
        case Field::masterLevel:       return masterLevel.load();
        case Field::trackPitch:        return (float) trackPitch[i].load();
        case Field::trackPan:          return trackPan[i].load();
        case Field::highPassFrequency: return highPassFrequency.load();
        case Field::lowPassFrequency:  return lowPassFrequency.load();
        case Field::reverbAmount:      return reverbAmount.load();
        case Field::trackFxOn:         return trackFxOn[i].load() ? 1.0f : 0.0f;
        case Field::highPassOn:        return highPassOn.load() ? 1.0f : 0.0f;
        case Field::lowPassOn:         return lowPassOn.load() ? 1.0f : 0.0f;
        case Field::reverbOn:          return reverbOn.load() ? 1.0f : 0.0f;
        case Field::trackVolume:       return trackVolume[i].load();
        case Field::trackMuted:        return trackMuted[i].load() ? 1.0f : 0.0f;
    }

    return 0.0f;
}

void PluginParameters::createParameters()
{
    using Parameter = juce::AudioProcessorValueTreeState::Parameter;

    for (size_t index = 0; index < zembatrix::parameterTable.size(); ++index)
    {
        const auto& row = zembatrix::parameterTable[index];
        const auto kind = row.text;

        auto attributes = juce::AudioProcessorValueTreeStateParameterAttributes()
                              .withLabel ({})
                              .withStringFromValueFunction ([kind] (float v, int) { return valueToText (kind, v); })
                              .withValueFromStringFunction ([kind] (const juce::String& t) { return textToValue (kind, t); })
                              .withMeta (false)
                              .withAutomatable (true)
                              .withDiscrete (row.discrete);

        // The range snaps like the framework's own, but every value a host, a document or
        // a typed text hands the parameter passes through it first: one that is not
        // finite leaves the parameter at its current value (a NaN normalised value is
        // held there too; the framework clamps an infinite one to the range's end first).
        juce::NormalisableRange<float> range (row.minimum, row.maximum, {}, {},
                                              [this, &row] (float start, float end, float value) {
                                                  return legalValue (start, end, row.step, value, currentValueOf (row));
                                              });
        range.interval = row.step;

        valueTreeState.createAndAddParameter (std::make_unique<Parameter> (juce::ParameterID { row.id, 1 },
                                                                           row.name,
                                                                           range,
                                                                           currentValueOf (row),
                                                                           std::move (attributes)));

        listeners[index] = makeListener (row);
        valueTreeState.addParameterListener (row.id, listeners[index].get());
    }
}

//==============================================================================
void PluginParameters::attachControls (const std::array<juce::Component*, zembatrix::numParameters>& controls)
{
    detachControls();

    for (size_t index = 0; index < zembatrix::parameterTable.size(); ++index)
    {
        const auto& row = zembatrix::parameterTable[index];
        auto& slot = attachments[index];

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

void PluginParameters::detachControls()
{
    for (auto& slot : attachments)
    {
        slot.slider.reset();
        slot.button.reset();
    }
}

int PluginParameters::getNumAttachments() const noexcept
{
    int count = 0;

    for (auto& slot : attachments)
        if (slot.slider != nullptr || slot.button != nullptr)
            ++count;

    return count;
}
