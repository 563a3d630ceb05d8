#include "render/OfflineRenderer.h"

#include "engine/MidiEvents.h"

#include <limits>

OfflineRenderer::OfflineRenderer (juce::AudioProcessor& p, double sampleRate, int size, int preparedBlockSize)
    : processor (p), blockSize (juce::jmax (1, size))
{
    const auto prepared = preparedBlockSize > 0 ? preparedBlockSize : blockSize;
    // Offline: streamed takes are waited for, as a host's export does.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, prepared);
    processor.prepareToPlay (sampleRate, prepared);

    block.setSize (juce::jmax (2, processor.getTotalNumOutputChannels()), blockSize);
    blockMidi.ensureSize (64 * 1024);
    next = events.cbegin();
}

void OfflineRenderer::setEvents (const juce::MidiBuffer& newEvents)
{
    events = newEvents;
    next = events.findNextSamplePosition ((int) juce::jmin (position, (juce::int64) std::numeric_limits<int>::max()));
}

void OfflineRenderer::render (const juce::MidiBuffer& newEvents, juce::AudioBuffer<float>& destination, int destinationStart, int numSamples)
{
    setEvents (newEvents);
    render (destination, destinationStart, numSamples);
}

void OfflineRenderer::render (juce::AudioBuffer<float>& destination, int destinationStart, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        const auto n = juce::jmin (blockSize, numSamples - done);

        blockMidi.clear();
        for (; next != events.cend(); ++next)
        {
            const auto meta = *next;

            if (meta.samplePosition >= position + n)
                break;

            zembatrix::appendInOrder (blockMidi, meta.data, meta.numBytes, meta.samplePosition - (int) position);
        }

        // Straight into the destination when it has a channel for every output, else
        // through the block and copied.
        if (block.getNumChannels() <= destination.getNumChannels())
        {
            juce::AudioBuffer<float> view (destination.getArrayOfWritePointers(), block.getNumChannels(), destinationStart + done, n);
            processor.processBlock (view, blockMidi);
            silent = view.hasBeenCleared();
        }
        else
        {
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
            processor.processBlock (view, blockMidi);
            silent = view.hasBeenCleared();

            for (int ch = 0; ch < juce::jmin (2, destination.getNumChannels()); ++ch)
                destination.copyFrom (ch, destinationStart + done, view, ch, 0, n);
        }

        done += n;
        position += n;
    }
}

juce::AudioBuffer<float> renderOffline (juce::AudioProcessor& processor, const juce::MidiBuffer& events, int numSamples, double sampleRate,
                                        int blockSize)
{
    OfflineRenderer renderer (processor, sampleRate, blockSize);
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();
    renderer.render (events, out, 0, numSamples);
    return out;
}
