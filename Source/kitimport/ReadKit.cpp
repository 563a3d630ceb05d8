#include "kitimport/ImportCommon.h"

// Which reader a path goes to: a Hydrogen folder or drumkit.xml, an SFZ file, or an
// archive that is unpacked first.
namespace zembatrix::kitimport
{
    using namespace detail;

    Kit readKit (const juce::File& path, const juce::File& scratchFolder)
    {
        if (path.isDirectory())
        {
            const auto xml = path.getChildFile ("drumkit.xml");

            if (xml.existsAsFile())
                return readHydrogenKit (xml);

            return failedKit (path.getFileName(), "no drumkit.xml in " + path.getFileName());
        }

        if (! path.existsAsFile())
            return failedKit (path.getFileNameWithoutExtension(), "not found: " + path.getFullPathName());

        const auto extension = path.getFileExtension().toLowerCase();

        if (extension == ".xml")
            return readHydrogenKit (path);

        if (extension == ".sfz")
            return readSfz (path, scratchFolder);

        if (extension != ".h2drumkit")
            return failedKit (path.getFileNameWithoutExtension(), "not a kit this program reads: " + path.getFileName());

        // A Hydrogen archive: unpacked into a folder of its own, then read from there.
        const auto name = path.getFileNameWithoutExtension();

        if (! scratchFolder.createDirectory())
            return failedKit (name, "the folder for unpacking could not be made: " + scratchFolder.getFullPathName());

        auto folderName = juce::File::createLegalFileName (name).trim();
        const auto destination = scratchFolder.getNonexistentChildFile (folderName.isNotEmpty() ? folderName : juce::String ("kit"), {}, false);

        juce::StringArray problems;

        if (! unpackArchive (path, destination, problems))
        {
            Kit kit;
            kit.name = name;
            kit.skipped = problems;
            return kit;
        }

        auto xml = destination.getChildFile ("drumkit.xml");

        if (! xml.existsAsFile())
        {
            auto folders = destination.findChildFiles (juce::File::findDirectories, false);
            folders.sort();

            for (const auto& folder : folders)
            {
                if (folder.getChildFile ("drumkit.xml").existsAsFile())
                {
                    xml = folder.getChildFile ("drumkit.xml");
                    break;
                }
            }
        }

        if (! xml.existsAsFile())
        {
            Kit kit;
            kit.name = name;
            kit.skipped = problems;
            kit.skipped.add ("no drumkit.xml in " + path.getFileName());
            return kit;
        }

        auto kit = readHydrogenKit (xml);
        problems.addArray (kit.skipped);
        kit.skipped = problems;
        return kit;
    }
} // namespace zembatrix::kitimport
