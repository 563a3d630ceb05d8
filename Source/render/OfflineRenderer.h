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

    // The events of the renders that follow, copied: each is fed at its sample position,
    // counted from the start of the render. A long render hands its events over once
    // and renders piece by piece, at a cost that grows with its length only.
    void setEvents (const juce::MidiBuffer& events);

    // Renders the next `numSamples` samples into `destination` from `destinationStart`
    // (stereo: channels 0 and 1), feeding the events given to setEvents that fall inside
    // them.
    void render (juce::AudioBuffer<float>& destination, int destinationStart, int numSamples);

    // The same with `events` in place of those given before (setEvents, then render).
    void render (const juce::MidiBuffer& events, juce::AudioBuffer<float>& destination, int destinationStart, int numSamples);

    juce::int64 getPosition() const noexcept { return position; }

    // Whether the processor left the last block it rendered untouched: silent, as cleared.
    bool lastBlockWasSilent() const noexcept { return silent; }

private:
    juce::AudioProcessor& processor;
    int blockSize;
    juce::int64 position = 0;
    bool silent = true;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer events, blockMidi;

    // The first of `events` not yet fed: the renderer's own copy never changes under it.
    juce::MidiBufferIterator next;
};

// Renders `numSamples` samples of `events` in one go and returns the stereo result.
juce::AudioBuffer<float> renderOffline (juce::AudioProcessor& processor, const juce::MidiBuffer& events, int numSamples, double sampleRate = 44100.0,
                                        int blockSize = 512);
