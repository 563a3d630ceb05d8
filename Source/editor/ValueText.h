#pragma once

#include "parameters/ParameterTable.h"

#include <juce_core/juce_core.h>

namespace zembatrix
{
    // A parameter's value as a control shows it while it is dragged or hovered, in the
    // words a mixer uses: "+3 st", "L 40", "C", "-6.0 dB", "1.2 kHz", "25 %", "350 ms",
    // "-12 ct", "on".
    juce::String valueText (Field field, double value);
} // namespace zembatrix
