#include "kitimport/ImportCommon.h"

#include "state/XmlReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace zembatrix::kitimport::detail
{
    // A name as the report shows it: whole, unless it is absurdly long.
    juce::String shown (const juce::String& name)
    {
        return name.length() <= maxShownName ? name : name.substring (0, maxShownName) + juce::String::fromUTF8 ("\xe2\x80\xa6");
    }

    juce::String quoted (const juce::String& s) { return "\"" + shown (s) + "\""; }
    juce::String fromUtf8 (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

    //==============================================================================
    std::string textFromBytes (const void* data, size_t size)
    {
        auto p = static_cast<const unsigned char*> (data);

        if (size >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
        {
            p += 3;
            size -= 3;
        }

        std::string text;

        if (xml::isValidUtf8 (p, size))
        {
            text.assign (reinterpret_cast<const char*> (p), size);
        }
        else
        {
            text.reserve (size + size / 4);

            for (size_t i = 0; i < size; ++i)
            {
                if (p[i] < 0x80)
                {
                    text += (char) p[i];
                }
                else
                {
                    text += (char) (0xc0 | (p[i] >> 6));
                    text += (char) (0x80 | (p[i] & 0x3f));
                }
            }
        }

        // A NUL would end the text early wherever it becomes a juce::String.
        std::replace (text.begin(), text.end(), '\0', ' ');
        return text;
    }

    bool readTextFile (const juce::File& file, std::string& text, juce::String& problem)
    {
        if (! file.existsAsFile())
        {
            problem = "not found: " + file.getFullPathName();
            return false;
        }

        // Never a device, a FIFO or a socket: reading one could block or never end.
        if (! isRegularFile (file))
        {
            problem = "not a regular file: " + file.getFullPathName();
            return false;
        }

        // An empty file is read as no text, unread: files of the kernel's (/proc) say
        // they are empty, and some never end or block when read.
        if (file.getSize() == 0)
        {
            text.clear();
            return true;
        }

        if (file.getSize() > (juce::int64) maxTextBytes)
        {
            problem = "too large to be a kit file: " + file.getFileName();
            return false;
        }

        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
        {
            problem = "could not be read: " + file.getFileName();
            return false;
        }

        text = textFromBytes (bytes.getData(), bytes.getSize());
        return true;
    }

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
    bool isAsciiDigit (char c) { return c >= '0' && c <= '9'; }
    bool isAsciiLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    std::string_view trimmed (std::string_view s)
    {
        while (! s.empty() && isSpace (s.front()))
            s.remove_prefix (1);

        while (! s.empty() && isSpace (s.back()))
            s.remove_suffix (1);

        return s;
    }

    std::string lowerAscii (std::string_view s)
    {
        std::string out (s);

        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');

        return out;
    }

    // A decimal number in C notation whatever the locale of the process, or nothing.
    // A comma as the only decimal mark is accepted: some kit editors wrote numbers in
    // the user's locale.
    std::optional<double> parseNumber (std::string_view text)
    {
        auto t = std::string (trimmed (text));

        if (t.empty() || t.size() > 64)
            return {};

        if (t.find ('.') == std::string::npos && std::count (t.begin(), t.end(), ',') == 1)
            std::replace (t.begin(), t.end(), ',', '.');

        size_t i = 0;

        if (t[i] == '+' || t[i] == '-')
            ++i;

        size_t digits = 0;

        while (i < t.size() && isAsciiDigit (t[i]))
        {
            ++i;
            ++digits;
        }

        if (i < t.size() && t[i] == '.')
        {
            ++i;

            while (i < t.size() && isAsciiDigit (t[i]))
            {
                ++i;
                ++digits;
            }
        }

        if (digits == 0)
            return {};

        if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
        {
            ++i;

            if (i < t.size() && (t[i] == '+' || t[i] == '-'))
                ++i;

            size_t expDigits = 0;

            while (i < t.size() && isAsciiDigit (t[i]))
            {
                ++i;
                ++expDigits;
            }

            if (expDigits == 0)
                return {};
        }

        if (i != t.size())
            return {};

        // std::from_chars, not JUCE's reader: it knows no locale, and a long exponent
        // ("1e3333333333") overflows in JUCE's. Out of range is no number.
        double value = 0.0;
        const auto* first = t.data() + (t[0] == '+' ? 1 : 0);
        const auto [end, error] = std::from_chars (first, t.data() + t.size(), value);

        if (error != std::errc() || end != t.data() + t.size() || ! std::isfinite (value))
            return {};

        return value;
    }

    double clampTo (double v, double lo, double hi) { return std::min (hi, std::max (lo, v)); }

    float linearToDb (double gain)
    {
        if (! (gain > 1.0e-5))
            return -100.0f;

        return (float) (20.0 * std::log10 (std::min (gain, 16.0)));
    }

    //==============================================================================
    // File names inside a kit. A name is split at '/' and '\', "." names are
    // dropped and ".." goes up one folder; a name that is absolute or climbs out
    // of the kit's folder is refused. The check is made on the names themselves,
    // before juce::File tidies the path in its own way, and the resulting file is
    // checked again with isAChildOf.
    bool looksAbsolute (const juce::String& name)
    {
        return name.startsWithChar ('/') || name.startsWithChar ('~')
               || (name.length() >= 2 && name[1] == ':' && juce::CharacterFunctions::isLetter (name[0]));
    }

    // Too long or too deep for any real kit, and too much for juce::File's checks.
    bool isUnreasonableName (const juce::String& name)
    {
        return name.length() > maxNameLength || name.retainCharacters ("/").length() > maxNameDepth;
    }

    // The file at a normalised relative path inside `folder`, when it lies there.
    // juce::File::getChildFile reads a name that starts with '~' as a home folder
    // ("~name.wav" would stay a bare relative name), and isAChildOf never returns
    // for a bare name longer than the folder's path, so the name is joined after
    // "./" and the result's text is checked before isAChildOf.
    std::optional<juce::File> fileInside (const juce::File& folder, const juce::String& relative)
    {
        const auto file = folder.getChildFile ("./" + relative);

        if (! file.getFullPathName().startsWith (juce::File::addTrailingSeparator (folder.getFullPathName())) || ! file.isAChildOf (folder))
            return {};

        return file;
    }

    std::optional<juce::String> normalisedRelativePath (const juce::String& name)
    {
        if (looksAbsolute (name))
            return {};

        juce::StringArray names;
        names.addTokens (name, "/", "");

        juce::StringArray kept;

        for (const auto& each : names)
        {
            if (each.isEmpty() || each == ".")
                continue;

            if (each == "..")
            {
                if (kept.isEmpty())
                    return {};

                kept.remove (kept.size() - 1);
                continue;
            }

            kept.add (each);
        }

        return kept.joinIntoString ("/");
    }

    // The file a kit names, after the checks; reports why when there is none.
    std::optional<juce::File> sampleFile (const juce::File& folder, const juce::String& written, Report& report)
    {
        const auto name = written.replaceCharacter ('\\', '/').trim();

        if (name.isEmpty())
        {
            report.add ("a sample without a file name");
            return {};
        }

        if (isUnreasonableName (name))
        {
            report.add ("a file name too long: " + shown (name));
            return {};
        }

        const auto relative = normalisedRelativePath (name);

        if (! relative || relative->isEmpty())
        {
            report.add ("path leaves the kit's folder: " + shown (name));
            return {};
        }

        const auto inside = fileInside (folder, *relative);

        if (! inside)
        {
            report.add ("path leaves the kit's folder: " + shown (name));
            return {};
        }

        const auto& file = *inside;

        if (! file.existsAsFile())
        {
            report.add ("missing: " + shown (name));
            return {};
        }

        if (! isRegularFile (file))
        {
            report.add ("not a regular file: " + shown (name));
            return {};
        }

        return file;
    }

    bool isRegularFile (const juce::File& file)
    {
        struct stat info;
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    juce::File FolderNames::resolve (const juce::File& base, const juce::String& written, juce::String& problem)
    {
        auto name = written.replaceCharacter ('\\', '/').trim();

        if (name.isEmpty())
        {
            problem = "no file name";
            return {};
        }

        if (isUnreasonableName (name))
        {
            problem = "a file name too long";
            return {};
        }

        // Where the walk starts: the root for an absolute path, else the base folder.
        const bool absolute = name.startsWithChar ('/');
        auto here = absolute ? juce::File ("/") : base;

        if (name.length() >= 2 && name[1] == ':' && juce::CharacterFunctions::isLetter (name[0]))
        {
            problem = "a Windows drive";
            return {};
        }

        // "a/../b" is "b" whether or not "a" exists, as players read it: the names are
        // tidied first, and only leading ".." climb from the base folder.
        juce::StringArray writtenParts, parts;
        writtenParts.addTokens (name, "/", "");

        for (const auto& part : writtenParts)
        {
            if (part.isEmpty() || part == ".")
                continue;

            if (part == ".." && ! parts.isEmpty() && parts[parts.size() - 1] != "..")
                parts.remove (parts.size() - 1);
            else
                parts.add (part);
        }

        for (int i = 0; i < parts.size(); ++i)
        {
            const auto& part = parts[i];

            if (part == "..")
            {
                here = here.getParentDirectory();
                continue;
            }

            // The name as written, else the one entry that matches it without regard to
            // case (kits made on systems whose file names ignore case).
            auto next = here.getChildFile (part.startsWithChar ('~') ? "./" + part : part);

            if (! next.exists())
            {
                const auto& listed = entriesOf (here);
                const auto found = listed.find (part.toLowerCase());

                if (found == listed.end())
                {
                    problem = "missing";
                    return {};
                }

                next = here.getChildFile ("./" + found->second);
            }

            here = next;
        }

        if (! isRegularFile (here))
        {
            problem = here.isDirectory() ? "a folder, not a file" : here.exists() ? "not a regular file" : "missing";
            return {};
        }

        return here;
    }

    const std::map<juce::String, juce::String>& FolderNames::entriesOf (const juce::File& folder)
    {
        const auto key = folder.getFullPathName();

        if (const auto known = entries.find (key); known != entries.end())
            return known->second;

        auto& names = entries[key];

        if (entries.size() > maxFoldersListed)
            return names;

        // Only names are read: juce's iterator does not follow into what it lists.
        int listed = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            if (++listed > maxFolderEntries)
                break;

            const auto entryName = entry.getFile().getFileName();
            names.emplace (entryName.toLowerCase(), entryName);
        }

        return names;
    }

    void sortLayers (std::vector<Layer>& layers)
    {
        std::stable_sort (layers.begin(), layers.end(),
                          [] (const Layer& a, const Layer& b) { return a.loVel != b.loVel ? a.loVel < b.loVel : a.hiVel < b.hiVel; });
    }

    Kit failedKit (const juce::String& name, const juce::String& reason)
    {
        Kit kit;
        kit.name = name;
        kit.skipped.add (reason);
        return kit;
    }
} // namespace zembatrix::kitimport::detail
