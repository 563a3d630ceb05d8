#pragma once

#include "kitimport/KitImport.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the readers of every kit format share (inside the kit-import room only): the
// bounds on what a kit may hold, the report, text and number reading, and the rule for
// file names inside a kit.
namespace zembatrix::kitimport::detail
{
    // Bounds on what one kit may hold. Real kits stay far below them; past them a
    // file is damaged or hostile, and reading on would only cost time and memory.
    inline constexpr int maxInstruments = trackmenu::maxImportedInstruments; // instruments listed in a drumkit.xml
    inline constexpr int maxRegions = 4096;                                  // regions in an SFZ file with its includes
    inline constexpr int maxLayers = 64;                                     // velocity layers per instrument
    inline constexpr int maxTakes = 64;                                      // takes per velocity layer
    inline constexpr size_t maxTextBytes = 16u << 20;                        // a drumkit.xml, or an SFZ file with its includes
    inline constexpr int maxReportLines = 256;                               // lines in a kit's report
    inline constexpr int maxIgnoredOpcodes = 256;                            // distinct unknown SFZ opcodes listed
    inline constexpr int maxXmlDepth = 64;                                   // drumkit.xml nests five deep
    inline constexpr size_t maxXmlNodes = 1u << 20;                          // elements in a drumkit.xml
    inline constexpr int maxIncludeDepth = 8;                                // nested SFZ #include
    inline constexpr int maxIncludes = 256;                                  // SFZ #include lines followed in all
    inline constexpr int maxDefines = 1024;                                  // SFZ #define names
    inline constexpr size_t maxLineBytes = 1u << 20;                         // one SFZ line after macro substitution
    inline constexpr int wideRegionKeys = 12;                                // an SFZ region over more keys is a melodic sample
    inline constexpr int maxTarEntries = 65536;                              // entries in a .h2drumkit
    inline constexpr size_t maxTarMetaBytes = 1u << 20;                      // a long name or pax header
    inline constexpr int maxNameLength = 1024;                               // characters in a file name inside a kit
    inline constexpr int maxNameDepth = 64;                                  // folders deep (juce::File::isAChildOf recurses once per folder)
    inline constexpr int maxShownName = 120;                                 // characters of a name quoted in the report

    //==============================================================================
    // The report of a kit: each line once, and a bounded number of them, because a
    // damaged file can produce the same complaint a million times.
    class Report
    {
    public:
        explicit Report (juce::StringArray& target) : lines (target)
        {
            for (const auto& line : lines)
                seen.insert (line);
        }

        void add (const juce::String& line)
        {
            if (full || ! seen.insert (line).second)
                return;

            if (lines.size() >= maxReportLines)
            {
                lines.add ("more problems left unlisted");
                full = true;
                return;
            }

            lines.add (line);
        }

    private:
        juce::StringArray& lines;
        std::set<juce::String> seen;
        bool full = false;
    };

    // A name as the report shows it: whole, unless it is absurdly long; and in quotes.
    juce::String shown (const juce::String& name);
    juce::String quoted (const juce::String& s);
    juce::String fromUtf8 (std::string_view s);

    // Text. Everything is read as UTF-8; a file that is not valid UTF-8 was written in
    // some 8-bit encoding and is taken as Latin-1, so that its ASCII text (tags, opcodes,
    // most file names) still read.
    std::string textFromBytes (const void* data, size_t size);
    bool readTextFile (const juce::File& file, std::string& text, juce::String& problem);

    bool isSpace (char c);
    bool isAsciiDigit (char c);
    bool isAsciiLetter (char c);
    std::string_view trimmed (std::string_view s);
    std::string lowerAscii (std::string_view s);

    // A decimal number in C notation whatever the locale of the process, or nothing. A
    // comma as the only decimal mark is accepted: some kit editors wrote numbers in the
    // user's locale.
    std::optional<double> parseNumber (std::string_view text);
    double clampTo (double v, double lo, double hi);
    float linearToDb (double gain);

    // File names inside a kit (see ImportCommon.cpp).
    bool looksAbsolute (const juce::String& name);
    bool isUnreasonableName (const juce::String& name);
    std::optional<juce::File> fileInside (const juce::File& folder, const juce::String& relative);
    std::optional<juce::String> normalisedRelativePath (const juce::String& name);
    std::optional<juce::File> sampleFile (const juce::File& folder, const juce::String& written, Report& report);

    // A regular file, or a symbolic link to one: never a device, a FIFO, a socket or a
    // folder, whose reading could block, never end or mean nothing.
    bool isRegularFile (const juce::File&);

    // File names as SFZ players resolve them: relative to a base folder (or absolute),
    // climbing into parent folders as written, with backslashes as separators, and
    // matching each name without regard to case when the exact name is not there. Each
    // folder is listed at most once per kit; only regular files are found.
    class FolderNames
    {
    public:
        // The file, or none with `problem` set ("missing", "a folder, not a file", ...).
        juce::File resolve (const juce::File& base, const juce::String& written, juce::String& problem);

    private:
        static constexpr size_t maxFoldersListed = 4096;
        static constexpr int maxFolderEntries = 100000;
        const std::map<juce::String, juce::String>& entriesOf (const juce::File& folder);
        std::map<juce::String, std::map<juce::String, juce::String>> entries; // folder -> lower-case name -> name
    };

    void sortLayers (std::vector<Layer>& layers);
    Kit failedKit (const juce::String& name, const juce::String& reason);

    // General MIDI drum names, notes 35 to 82 (82 is the GM2 shaker); nullptr elsewhere.
    const char* gmDrumName (int note);
} // namespace zembatrix::kitimport::detail
