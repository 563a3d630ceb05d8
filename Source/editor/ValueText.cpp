#include "editor/ValueText.h"

#include <cmath>

namespace zembatrix
{
    namespace
    {
        juce::String signedWhole (double value, const char* unit)
        {
            const auto whole = juce::roundToInt (value);
            return (whole > 0 ? "+" : "") + juce::String (whole) + unit;
        }

        // A gain factor in decibels; silence as "-inf dB".
        juce::String decibels (double gain)
        {
            if (gain <= 0.0)
                return "-inf dB";

            const auto db = 20.0 * std::log10 (gain);
            // "-0.0 dB" reads as a fault: a value that rounds to zero is "0.0 dB".
            return (std::abs (db) < 0.05 ? juce::String ("0.0") : juce::String (db, 1)) + " dB";
        }

        // 0 hard left, 0.5 centre, 1 hard right: "L 100" ... "C" ... "R 100".
        juce::String panText (double pan)
        {
            const auto amount = juce::roundToInt ((pan - 0.5) * 200.0);
            return amount == 0 ? juce::String ("C") : (amount < 0 ? "L " : "R ") + juce::String (std::abs (amount));
        }

        juce::String hertz (double frequency)
        {
            return frequency >= 1000.0 ? juce::String (frequency / 1000.0, frequency >= 10000.0 ? 1 : 2) + " kHz"
                                       : juce::String (juce::roundToInt (frequency)) + " Hz";
        }

        const ParameterRow& firstRowOf (Field field)
        {
            for (const auto& row : parameterTable)
                if (row.field == field)
                    return row;

            return parameterTable.front();
        }
    } // namespace

    juce::String valueText (Field field, double value)
    {
        switch (field)
        {
            case Field::masterLevel:
            case Field::trackVolume: return decibels (value);
            case Field::trackPitch: return signedWhole (value, " st");
            case Field::trackPan: return panText (value);
            case Field::highPassFrequency:
            case Field::lowPassFrequency: return hertz (value);
            // The reverb's amount as a share of its largest.
            case Field::reverbAmount: return juce::String (juce::roundToInt (value / firstRowOf (field).maximum * 100.0)) + " %";
            case Field::trackStart:
            case Field::trackLength: return juce::String (value, 1) + " %";
            case Field::trackDecay: return value <= 0.0 ? juce::String ("off") : juce::String (juce::roundToInt (value)) + " ms";
            case Field::trackFine: return signedWhole (value, " ct");
            case Field::trackFxOn:
            case Field::highPassOn:
            case Field::lowPassOn:
            case Field::reverbOn:
            case Field::trackMuted:
            case Field::trackReverse: return value < 0.5 ? "off" : "on";
            case Field::grooveChoice: return value < 0.5 ? "none" : juce::String (juce::roundToInt (value));
            case Field::groovePlay:
            case Field::grooveFill: return value < 0.5 ? "off" : "on";
            case Field::grooveIntensity:
            {
                const auto v = juce::roundToInt (value);
                return v <= 0 ? "core" : v < 30 ? "sparse" : v < 50 ? "lighter" : v == 50 ? "as is" : v < 80 ? "fuller" : "full";
            }
            case Field::grooveHumanise:
            {
                const auto v = juce::roundToInt (value);
                return v <= 0 ? "exact" : v < 35 ? "slight" : v < 70 ? "loose" : "wild";
            }
            case Field::grooveFeel:
            {
                const auto v = juce::roundToInt (value);
                return v <= 0 ? "straight" : v < 100 ? "lighter" : v == 100 ? "style" : v < 160 ? "pushed" : "hard";
            }
        }

        return juce::String (value);
    }
} // namespace zembatrix
