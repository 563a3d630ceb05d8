// libFuzzer target: any bytes handed to setStateInformation, as a host would, followed
// by a round trip through getStateInformation. Must never crash, leak or misbehave.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = FuzzHarness::get().processor;

    // Without a first instrument a document reloads no track unless it names one
    // itself; most inputs are rejected, and this keeps them from costing eight decodes.
    p.session.tracks.instrumentNames[0] = {};
    p.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock written;
    p.getStateInformation (written);
    p.setStateInformation (written.getData(), (int) written.getSize());
    return 0;
}
