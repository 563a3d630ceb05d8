/*
 * Makes MIDI input for tests and measures rendered audio: its peak, whether its samples are
 * finite, and its pitch, reading the buffer without changing it.
 */
#pragma once

#include "render/OfflineRenderer.h"
#include "support/TestSupport.h"

inline void addNoteOn (juce::MidiBuffer& midi, int sample, int note, int velocity, int channel = 1)
{
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), sample);
}

inline float peakOf (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int end = -1)
{
    // A negative end stands for the end of the buffer. The range is [start, end), and getMagnitude
    // wants a length, hence the subtraction.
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

// The pitch of a rendered tone in samples [from, to) of channel 0, from its rising zero
// crossings: 0 when there are fewer than two.
inline double risingCrossingFrequency (const juce::AudioBuffer<float>& out, double rate, int from, int to)
{
    int crossings = 0, first = -1, last = -1;

    for (int i = from + 1; i < to; ++i)
    {
        if (out.getSample (0, i - 1) < 0.0f && out.getSample (0, i) >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    }

    // n crossings enclose n - 1 periods: 5 crossings from sample 100 to sample 500 at 44100 Hz
    // give 4 * 44100 / 400 = 441 Hz.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
