#pragma once

#include "render/OfflineRenderer.h"
#include "support/TestSupport.h"

inline void addNoteOn (juce::MidiBuffer& midi, int sample, int note, int velocity, int channel = 1)
{
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), sample);
}

inline float peakOf (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int end = -1)
{
    if (end < 0)
        end = buffer.getNumSamples();

    return buffer.getMagnitude (channel, start, end - start);
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}
