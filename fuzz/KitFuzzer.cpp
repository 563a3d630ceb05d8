// libFuzzer target: the readers of other programs' kits, on any bytes. The first byte
// picks what the rest is:
//   0  the text of an SFZ file;
//   1  the text of a Hydrogen drumkit.xml;
//   2  a tar archive, gzip-compressed here so that the fuzzer works on the tar itself;
//   3  the bytes of a .h2drumkit file as they are (gzip and tar both fuzzed).
// The texts are read in a kit folder that holds a few sample files, an SFZ file that
// includes itself and a folder below it, beside a file outside it that no kit may
// reach but an SFZ file may name. An archive is unpacked into a new folder that is
// removed afterwards. Every kit read is then checked (layers within 1 to 127, every take
// a regular file, no Hydrogen take outside the kit's folder) and mapped onto the tracks,
// the way an import goes on.
#include "kitimport/KitImport.h"

#include <juce_core/juce_core.h>

namespace
{
    struct KitFolder
    {
        KitFolder()
        {
            root.createDirectory();
            kit.createDirectory();
            root.getChildFile ("outside.wav").replaceWithText ("RIFF");

            for (auto* name : { "kick.wav", "snare.wav", "hh closed.wav", "Samples/Drums/tom.wav", "cymbals/crash.wav" })
            {
                kit.getChildFile (name).getParentDirectory().createDirectory();
                kit.getChildFile (name).replaceWithText ("RIFF");
            }

            kit.getChildFile ("hats.sfz").replaceWithText ("<group> group=1 <region> sample=hh closed.wav key=42\n#include \"hats.sfz\"\n");
            scratch.createDirectory();
        }

        ~KitFolder() { root.deleteRecursively(); }

        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("zembatrix-kit-fuzz-" + juce::String (juce::Time::currentTimeMillis()) + "-"
                                             + juce::String (juce::Random::getSystemRandom().nextInt64()));
        juce::File kit = root.getChildFile ("kit");
        juce::File scratch = root.getChildFile ("scratch");
    };

    KitFolder& folder()
    {
        static KitFolder f;
        return f;
    }

    // Every recording a take sounds is a regular file (or silence); a Hydrogen kit's,
    // also inside its folder. SFZ kits may name files anywhere, as players read them.
    void checkPart (const zembatrix::kitimport::SampleRef& part, const juce::File& kitFolder, bool mayLeaveFolder)
    {
        if (! part.isSilence() && ! part.file.existsAsFile())
            __builtin_trap();

        if (! part.isSilence() && ! mayLeaveFolder && ! part.file.isAChildOf (kitFolder))
            __builtin_trap();

        for (const auto& other : part.alsoSounding)
            checkPart (other, kitFolder, mayLeaveFolder);
    }

    void mapAndCheck (const zembatrix::kitimport::Kit& kit, const juce::File& kitFolder, bool mayLeaveFolder = false)
    {
        const auto mapping = zembatrix::kitimport::automaticMapping (kit);

        for (const auto index : mapping)
        {
            if (index < -1 || index >= (int) kit.instruments.size())
                __builtin_trap();
        }

        for (const auto& instrument : kit.instruments)
        {
            (void) zembatrix::kitimport::roleOf (instrument);

            if (instrument.layers.empty())
                __builtin_trap();

            for (const auto& layer : instrument.layers)
            {
                if (layer.takes.empty() || layer.loVel < 1 || layer.hiVel > 127 || layer.loVel > layer.hiVel)
                    __builtin_trap();

                for (const auto& take : layer.takes)
                    checkPart (take, kitFolder, mayLeaveFolder);
            }
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& f = folder();
    const auto mode = data[0] % 4;
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    if (mode == 0 || mode == 1)
    {
        const auto text = juce::String::fromUTF8 ((const char*) rest, (int) restSize);
        namespace ki = zembatrix::kitimport;
        const auto embedded = f.root.getChildFile ("embedded"); // where embedded samples are written
        const auto kit = mode == 0 ? ki::readSfzText (text, f.kit, "Fuzz", embedded) : ki::readHydrogenText (text, f.kit);
        mapAndCheck (kit, f.kit, mode == 0);
        embedded.deleteRecursively();
        return 0;
    }

    const auto archive = f.scratch.getChildFile ("kit.h2drumkit");

    if (mode == 2)
    {
        juce::FileOutputStream out (archive);
        out.setPosition (0);
        out.truncate();
        juce::GZIPCompressorOutputStream gzip (out);
        gzip.write (rest, restSize);
    }
    else
    {
        archive.replaceWithData (rest, restSize);
    }

    // The archive is unpacked into a folder of its own inside `unpacked`, and the kit
    // read from there.
    const auto unpacked = f.scratch.getChildFile ("unpacked");
    mapAndCheck (zembatrix::kitimport::readKit (archive, unpacked), unpacked);

    // Nothing may be written beside that folder.
    for (const auto& child : f.scratch.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        if (child != archive && child != unpacked)
            __builtin_trap();
    }

    unpacked.deleteRecursively();
    archive.deleteFile();
    return 0;
}
