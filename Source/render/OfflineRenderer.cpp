#include "render/OfflineRenderer.h"

#include "processor/MidiEvents.h"

OfflineRenderer::OfflineRenderer (juce::AudioProcessor& p, double sampleRate, int size, int preparedBlockSize)
    : processor (p), blockSize (juce::jmax (1, size))
{
    const auto prepared = preparedBlockSize > 0 ? preparedBlockSize : blockSize;
    processor.setRateAndBufferSizeDetails (sampleRate, prepared);
    processor.prepareToPlay (sampleRate, prepared);

    block.setSize (juce::jmax (2, processor.getTotalNumOutputChannels()), blockSize);
    blockMidi.ensureSize (64 * 1024);
}

void OfflineRenderer::render (const juce::MidiBuffer& events, juce::AudioBuffer<float>& destination, int destinationStart, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        const auto n = juce::jmin (blockSize, numSamples - done);

        const bool sameEvents =
            cursorEvents == &events && cursorData == events.data.begin() && cursorSize == events.data.size() && cursorPosition == position;
        auto it = sameEvents ? cursor : events.findNextSamplePosition ((int) position);

        blockMidi.clear();
        for (; it != events.cend(); ++it)
        {
            const auto meta = *it;

            if (meta.samplePosition >= position + n)
                break;

            zembatrix::appendInOrder (blockMidi, meta.data, meta.numBytes, meta.samplePosition - (int) position);
        }

        cursorEvents = &events;
        cursorData = events.data.begin();
        cursorSize = events.data.size();
        cursorPosition = position + n;
        cursor = it;

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
        processor.processBlock (view, blockMidi);

        for (int ch = 0; ch < juce::jmin (2, destination.getNumChannels()); ++ch)
            destination.copyFrom (ch, destinationStart + done, view, ch, 0, n);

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
