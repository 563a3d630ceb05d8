// libFuzzer target: any bytes handed to setStateInformation, as a host would, followed
// by a round trip through getStateInformation. Must never crash, leak or misbehave.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = FuzzHarness::get().processor;
    p.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock written;
    p.getStateInformation (written);
    p.setStateInformation (written.getData(), (int) written.getSize());
    return 0;
}
