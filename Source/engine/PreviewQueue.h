#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <mutex>

// The editor's preview hits on their way to the audio thread: a queue that the audio
// thread empties without ever waiting. The message thread (or whichever thread asks
// for a preview) writes under a lock of its own, which the audio thread never takes;
// the audio thread reads what the queue's atomic indices say is there. At most
// `capacity` notes wait; more are dropped.
class PreviewQueue
{
public:
    static constexpr int capacity = 64;

    // False when the queue is full.
    bool push (int note)
    {
        const std::scoped_lock sl (writerLock);
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        notes[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = note;
        return true;
    }

    // Hands every waiting note to `take`, oldest first. Audio thread (one reader).
    template <typename Take>
    void popAll (Take&& take) noexcept
    {
        const auto scope = fifo.read (fifo.getNumReady());
        scope.forEach ([this, &take] (int index) { take (notes[(size_t) index]); });
    }

private:
    juce::AbstractFifo fifo { capacity + 1 }; // one slot always stays empty
    std::array<int, capacity + 1> notes {};
    std::mutex writerLock;
};
