#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Drives a processor the way a host does: rate and block size announced, prepareToPlay,
// then processBlock over consecutive blocks with each event at its sample offset. Used
// by the command-line renderer, the tests and the benchmarks.
class OfflineRenderer
{
public:
    // `preparedBlockSize` is what prepareToPlay announces (0: the block size itself);
    // hosts may then send longer blocks than they announced.
    OfflineRenderer (juce::AudioProcessor& processor, double sampleRate, int blockSize, int preparedBlockSize = 0);

    // Renders the next `numSamples` samples into `destination` from `destinationStart`
    // (stereo: channels 0 and 1), feeding the events of `events` whose sample positions,
    // counted from the start of the render, fall inside them. Handed the same events
    // again, it goes on from where it stopped in them, so a long render costs what its
    // length costs.
    void render (const juce::MidiBuffer& events, juce::AudioBuffer<float>& destination, int destinationStart, int numSamples);

    juce::int64 getPosition() const noexcept { return position; }

private:
    juce::AudioProcessor& processor;
    int blockSize;
    juce::int64 position = 0;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer blockMidi;

    // Where the last render stopped in its events, valid while they stay the same.
    const juce::MidiBuffer* cursorEvents = nullptr;
    const juce::uint8* cursorData = nullptr;
    int cursorSize = 0;
    juce::int64 cursorPosition = -1;
    juce::MidiBufferIterator cursor;
};

// Renders `numSamples` samples of `events` in one go and returns the stereo result.
juce::AudioBuffer<float> renderOffline (juce::AudioProcessor& processor, const juce::MidiBuffer& events, int numSamples, double sampleRate = 44100.0,
                                        int blockSize = 512);
