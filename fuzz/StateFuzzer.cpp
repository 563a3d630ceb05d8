// libFuzzer target: any bytes handed to setStateInformation, as a host would, followed
// by a round trip through getStateInformation. Must never crash, leak or misbehave.
#include "processor/MultiOutSynth.h"

#include <juce_events/juce_events.h>

namespace
{
    struct Harness
    {
        Harness() { folder.createDirectory(); }
        ~Harness() { folder.deleteRecursively(); }

        juce::ScopedJuceInitialiser_GUI juce;
        juce::File folder { juce::File::createTempFile ("zembatrix-fuzz-state") };
        MultiOutSynth processor { folder };
    };

    Harness& harness()
    {
        static Harness h;
        return h;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = harness().processor;
    p.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock written;
    p.getStateInformation (written);
    p.setStateInformation (written.getData(), (int) written.getSize());
    return 0;
}
