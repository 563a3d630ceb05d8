#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <mutex>

// The editor's preview hits on their way to the audio thread: a queue that the audio
// thread empties without ever waiting. The message thread (or whichever thread asks
// for a preview) writes under a lock of its own, which the audio thread never takes;
// the audio thread reads what the queue's atomic indices say is there. At most
// `capacity` hits wait; more are dropped.
//
// Each hit carries the time it was asked for, so that the audio thread plays it where
// that time falls: the first hit waiting plays at the start of the next block, each
// later one as far after it as it was asked after it (in the next blocks when it does
// not fit in this one). Two quick clicks stay two hits, and clicks made while no audio
// ran do not pile up: a hit that has waited longer than maxWaitMs is dropped.
class PreviewQueue
{
public:
    static constexpr int capacity = 64;
    static constexpr double maxWaitMs = 500.0;

    // False when the queue is full. `timeMs` is when the hit was asked for, on the clock
    // that popBlock is given (juce::Time::getMillisecondCounterHiRes()).
    bool push (int note, double timeMs)
    {
        const std::scoped_lock sl (writerLock);
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        hits[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = { note, timeMs };
        return true;
    }

    // Audio thread (one reader): hands the hits due in a block of `numSamples` samples at
    // `sampleRate` to `take (note, samplePosition)`, oldest first, at time `nowMs`.
    template <typename Take>
    void popBlock (double nowMs, double sampleRate, int numSamples, Take&& take) noexcept
    {
        if (numSamples <= 0 || sampleRate <= 0.0)
            return;

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
        int consumed = 0;

        const auto visit = [&] (int index) {
            const auto& hit = hits[(size_t) index];

            if (nowMs - hit.timeMs > maxWaitMs)
                return true; // too old: dropped

            if (! streaming)
            {
                streaming = true;
                originMs = hit.timeMs;
                samplesSinceOrigin = 0;
            }

            const auto at = (juce::int64) std::llround ((hit.timeMs - originMs) * 0.001 * sampleRate) - samplesSinceOrigin;

            if (at >= numSamples)
                return false; // due in a later block

            take (hit.note, (int) juce::jmax ((juce::int64) 0, at));
            return true;
        };

        bool goOn = true;
        for (int i = 0; goOn && i < size1; ++i)
            if ((goOn = visit (start1 + i)))
                ++consumed;
        for (int i = 0; goOn && i < size2; ++i)
            if ((goOn = visit (start2 + i)))
                ++consumed;

        fifo.finishedRead (consumed);
        samplesSinceOrigin += numSamples;

        // With nothing left waiting, the next hit starts a new run at a block's start.
        if (consumed == size1 + size2)
            streaming = false;
    }

private:
    struct Hit
    {
        int note = 0;
        double timeMs = 0.0;
    };

    juce::AbstractFifo fifo { capacity + 1 }; // one slot always stays empty
    std::array<Hit, capacity + 1> hits {};
    std::mutex writerLock;

    // The audio thread's own: the time that fell on the first sample of the run of hits
    // now playing, and how many samples have passed since.
    bool streaming = false;
    double originMs = 0.0;
    juce::int64 samplesSinceOrigin = 0;
};
