#include "catalogue/NoteNames.h"

namespace zembatrix
{
    juce::String noteName (int note)
    {
        static const char* const pitchClasses[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

        // Floor division, so that notes below 9 get the right octave too.
        const auto floorDiv = [] (int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        const auto octave = floorDiv (note - 9, 12) - 1;
        const auto pitchClass = ((note % 12) + 12) % 12;

        return juce::String (pitchClasses[pitchClass]) + juce::String (octave);
    }
} // namespace zembatrix
