#include "parameters/PluginParameters.h"

#include <cmath>

using zembatrix::Field;
using zembatrix::ParameterRow;
using zembatrix::TextKind;

PluginParameters::PluginParameters (juce::AudioProcessorValueTreeState& state) : valueTreeState (state)
{
    for (const auto& row : zembatrix::parameterTable)
        fieldOf (row).store (row.defaultValue);
}

PluginParameters::~PluginParameters()
{
    for (size_t i = 0; i < listeners.size(); ++i)
        if (listeners[i] != nullptr)
            valueTreeState.removeParameterListener (zembatrix::parameterTable[i].id, listeners[i].get());
}

//==============================================================================
void PluginParameters::FloatListener::parameterChanged (const juce::String&, float newValue)
{
    if (std::isfinite (newValue))
        field->store (range.clipValue (newValue), std::memory_order_relaxed);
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
    // clang-format off
    switch (kind)
    {
        case TextKind::integer: return juce::String ((int) value);
        case TextKind::onOff:   return value < 0.5f ? "off" : "on";
        case TextKind::percent: return juce::String (value, 1) + " %";
        case TextKind::decay:   return value <= 0.0f ? juce::String ("off") : juce::String (juce::roundToInt (value)) + " ms";
        case TextKind::cents:   return (value > 0.0f ? "+" : "") + juce::String (juce::roundToInt (value)) + " ct";
        case TextKind::groove:  return value < 0.5f ? juce::String ("none") : juce::String (juce::roundToInt (value));
        case TextKind::number:  break;
    }
    // clang-format on

    return juce::String (value);
}

float PluginParameters::textToValue (TextKind kind, const juce::String& text)
{
    if (kind == TextKind::onOff)
        return text == "on" ? 1.0f : 0.0f;

    if ((kind == TextKind::decay && text.trim().equalsIgnoreCase ("off")) || (kind == TextKind::groove && text.trim().equalsIgnoreCase ("none")))
        return 0.0f;

    return text.getFloatValue();
}

//==============================================================================
PluginParameters::FieldRef PluginParameters::fieldOf (const ParameterRow& row) noexcept
{
    const auto i = row.element;

    // clang-format off
    switch (row.field)
    {
        case Field::masterLevel:       return { &masterLevel };
        case Field::trackPitch:        return { nullptr, &trackPitch[i] };
        case Field::trackPan:          return { &trackPan[i] };
        case Field::highPassFrequency: return { &highPassFrequency };
        case Field::lowPassFrequency:  return { &lowPassFrequency };
        case Field::reverbAmount:      return { &reverbAmount };
        case Field::trackFxOn:         return { nullptr, nullptr, &trackFxOn[i] };
        case Field::highPassOn:        return { nullptr, nullptr, &highPassOn };
        case Field::lowPassOn:         return { nullptr, nullptr, &lowPassOn };
        case Field::reverbOn:          return { nullptr, nullptr, &reverbOn };
        case Field::trackVolume:       return { &trackVolume[i] };
        case Field::trackMuted:        return { nullptr, nullptr, &trackMuted[i] };
        case Field::trackStart:        return { &trackStart[i] };
        case Field::trackLength:       return { &trackLength[i] };
        case Field::trackDecay:        return { &trackDecay[i] };
        case Field::trackFine:         return { &trackFine[i] };
        case Field::trackReverse:      return { nullptr, nullptr, &trackReverse[i] };
        case Field::grooveChoice:      return { nullptr, &grooveChoice };
        case Field::groovePlay:        return { nullptr, nullptr, &groovePlay };
        case Field::grooveFill:        return { nullptr, nullptr, &grooveFill };
        case Field::grooveIntensity:   return { &grooveIntensity };
        case Field::grooveHumanise:    return { &grooveHumanise };
        case Field::grooveFeel:        return { &grooveFeel };
    }
    // clang-format on

    jassertfalse;
    return {};
}

float PluginParameters::FieldRef::load() const noexcept
{
    if (real != nullptr)
        return real->load (std::memory_order_relaxed);

    if (integer != nullptr)
        return (float) integer->load (std::memory_order_relaxed);

    return flag != nullptr && flag->load (std::memory_order_relaxed) ? 1.0f : 0.0f;
}

void PluginParameters::FieldRef::store (float value) const noexcept
{
    if (real != nullptr)
        real->store (value, std::memory_order_relaxed);
    else if (integer != nullptr)
        integer->store ((int) value, std::memory_order_relaxed);
    else if (flag != nullptr)
        flag->store (value >= 0.5f, std::memory_order_relaxed);
}

std::unique_ptr<juce::AudioProcessorValueTreeState::Listener> PluginParameters::makeListener (const ParameterRow& row)
{
    const auto field = fieldOf (row);
    const juce::Range<float> range { row.minimum, row.maximum };

    if (field.real != nullptr)
        return std::make_unique<FloatListener> (*field.real, range);

    if (field.integer != nullptr)
        return std::make_unique<IntegerListener> (*field.integer, range);

    return std::make_unique<BoolListener> (*field.flag);
}

float PluginParameters::currentValueOf (const ParameterRow& row) { return fieldOf (row).load(); }

void PluginParameters::createParameters()
{
    using Parameter = juce::AudioProcessorValueTreeState::Parameter;

    for (size_t index = 0; index < zembatrix::parameterTable.size(); ++index)
    {
        const auto& row = zembatrix::parameterTable[index];
        const auto kind = row.text;

        // The Groove parameter names the current style's grooves.
        auto toText = [this, kind] (float v, int) {
            const auto n = juce::roundToInt (v);
            return kind == TextKind::groove && n > 0 && grooveName != nullptr ? grooveName (n) : valueToText (kind, v);
        };

        auto attributes = juce::AudioProcessorValueTreeStateParameterAttributes()
                              .withLabel ({})
                              .withStringFromValueFunction (toText)
                              .withValueFromStringFunction ([kind] (const juce::String& t) { return textToValue (kind, t); })
                              .withMeta (false)
                              .withAutomatable (true)
                              .withDiscrete (row.discrete);

        // The range snaps like the framework's own, but every value a host, a document or
        // a typed text hands the parameter passes through it first: one that is not
        // finite leaves the parameter at its current value (a NaN normalised value is
        // held there too; the framework clamps an infinite one to the range's end first).
        juce::NormalisableRange<float> range (row.minimum, row.maximum, {}, {}, [this, &row] (float start, float end, float value) {
            return legalValue (start, end, row.step, value, currentValueOf (row));
        });
        range.interval = row.step;

        valueTreeState.createAndAddParameter (
            std::make_unique<Parameter> (juce::ParameterID { row.id, 1 }, row.name, range, currentValueOf (row), std::move (attributes)));

        listeners[index] = makeListener (row);
        valueTreeState.addParameterListener (row.id, listeners[index].get());
    }
}

void PluginParameters::request (const zembatrix::ParameterRow& row, float value)
{
    if (auto* parameter = valueTreeState.getParameter (row.id); parameter != nullptr && fieldOf (row).load() != value)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
