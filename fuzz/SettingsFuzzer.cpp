// libFuzzer target: any bytes as the user-kit settings file, read into the kit table
// and recalled onto the tracks, the way the editor's "User Kit" flow does. (Deleting and
// saving write the file back from the table, which these inputs have already filled.)
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& harness = FuzzHarness::get();
    auto& p = harness.processor;
    const auto file = harness.folder.getChildFile ("Zembatrix.settings");
    file.replaceWithData (data, size);

    for (const auto& kept : harness.folder.findChildFiles (juce::File::findFiles, false, "*.unreadable*"))
        kept.deleteFile();

    p.session.kits.loadUserKitNames();
    p.session.kits.loadUserKitTable();

    // Recalling decodes eight recordings, which would make this target a hundred times
    // slower; a quarter of the inputs (chosen by their length) recall a kit.
    if (size % 4 == 0)
        p.session.applyUserKitChoice (1 + (int) (size / 4) % 10);

    return 0;
}
