// libFuzzer target: any bytes as the user-kit settings file, read into the kit table,
// recalled and deleted the way the editor's kit flows do.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& harness = FuzzHarness::get();
    auto& p = harness.processor;
    const auto file = harness.folder.getChildFile ("Zembatrix.settings");
    file.replaceWithData (data, size);

    for (const auto& kept : harness.folder.findChildFiles (juce::File::findFiles, false, "*.unreadable*"))
        kept.deleteFile();

    p.loadUserKitNames();
    p.loadUserKitTable();

    const auto choice = size > 0 ? 1 + data[0] % 10 : 1;
    p.applyUserKitChoice (choice);
    p.applyDeleteChoice (choice);
    p.kitNameEditor.setText ("fuzz", false);
    p.storeUserKit();
    return 0;
}
