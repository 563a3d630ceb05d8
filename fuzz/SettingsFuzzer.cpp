// libFuzzer target: any bytes as the user-kit settings file, read into the kit table,
// recalled and deleted the way the editor's kit flows do.
#include "processor/MultiOutSynth.h"

#include <juce_events/juce_events.h>

namespace
{
    struct Harness
    {
        Harness() { folder.createDirectory(); }
        ~Harness() { folder.deleteRecursively(); }

        juce::ScopedJuceInitialiser_GUI juce;
        juce::File folder { juce::File::createTempFile ("zembatrix-fuzz-settings") };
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
    auto& h = harness();
    auto& p = h.processor;
    const auto file = h.folder.getChildFile ("Zembatrix.settings");
    file.replaceWithData (data, size);
    h.folder.getChildFile ("Zembatrix.settings.unreadable").deleteFile();

    p.loadUserKitNames();
    p.loadUserKitTable();

    const auto choice = size > 0 ? 1 + data[0] % 10 : 1;
    p.applyUserKitChoice (choice);
    p.applyDeleteChoice (choice);
    p.kitNameEditor.setText ("fuzz", false);
    p.storeUserKit();
    return 0;
}
