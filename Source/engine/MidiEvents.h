#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Appending to a juce::MidiBuffer in time order. MidiBuffer::addEvent searches from the
// start of the buffer for every event it adds, so a buffer filled event by event costs
// the square of its events; events that already come in time order can go straight to
// the end of its storage, in its own layout (sample position, size, bytes).
namespace zembatrix
{
    // What a per-block MIDI buffer reserves once, off the audio thread: room for some
    // ten thousand three-byte events. The audio thread never grows one; events beyond
    // it are dropped.
    constexpr int midiReserveBytes = 64 * 1024;

    // The bytes MidiBuffer keeps in front of each event.
    constexpr int midiEventHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

    // Appends an event that is not earlier than the buffer's last one.
    inline void appendInOrder (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition)
    {
        const auto position = (juce::int32) samplePosition;
        const auto size = (juce::uint16) numBytes;
        buffer.data.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
        buffer.data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
        buffer.data.addArray (data, numBytes);
    }

    // True when an event of `numBytes` still fits the `reservedBytes` the buffer was
    // sized for, so that adding it cannot grow the buffer.
    inline bool fitsReserve (const juce::MidiBuffer& buffer, int numBytes, int reservedBytes) noexcept
    {
        return buffer.data.size() + midiEventHeaderBytes + numBytes <= reservedBytes;
    }

    // Audio thread: an event into a buffer sized to `reservedBytes`, never growing it
    // (an event that does not fit is dropped). `append...` for events in time order,
    // `insert...` for one that may fall anywhere in the block.
    inline void appendWithinReserve (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition,
                                     int reservedBytes = midiReserveBytes) noexcept
    {
        if (fitsReserve (buffer, numBytes, reservedBytes))
            appendInOrder (buffer, data, numBytes, samplePosition);
    }

    inline void insertWithinReserve (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition,
                                     int reservedBytes = midiReserveBytes) noexcept
    {
        if (fitsReserve (buffer, numBytes, reservedBytes))
            buffer.addEvent (data, numBytes, samplePosition);
    }
} // namespace zembatrix
