#include "state/KitImport.h"

#include <algorithm>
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

namespace zembatrix::kitimport
{
    namespace
    {
        // Bounds on what one kit may hold. Real kits stay far below them; past them a
        // file is damaged or hostile, and reading on would only cost time and memory.
        constexpr int maxInstruments = trackmenu::maxImportedInstruments; // instruments listed in a drumkit.xml
        constexpr int maxRegions = 4096;                                  // regions in an SFZ file with its includes
        constexpr int maxLayers = 64;                                     // velocity layers per instrument
        constexpr int maxTakes = 64;                                      // takes per velocity layer
        constexpr size_t maxTextBytes = 16u << 20;                        // a drumkit.xml, or an SFZ file with its includes
        constexpr int maxReportLines = 256;                               // lines in a kit's report
        constexpr int maxIgnoredOpcodes = 256;                            // distinct unknown SFZ opcodes listed
        constexpr int maxXmlDepth = 64;                                   // drumkit.xml nests five deep
        constexpr size_t maxXmlNodes = 1u << 20;                          // elements in a drumkit.xml
        constexpr int maxIncludeDepth = 8;                                // nested SFZ #include
        constexpr int maxIncludes = 256;                                  // SFZ #include lines followed in all
        constexpr int maxDefines = 1024;                                  // SFZ #define names
        constexpr size_t maxLineBytes = 1u << 20;                         // one SFZ line after macro substitution
        constexpr int wideRegionKeys = 12;                                // an SFZ region over more keys is a melodic sample
        constexpr int maxTarEntries = 65536;                              // entries in a .h2drumkit
        constexpr size_t maxTarMetaBytes = 1u << 20;                      // a long name or pax header
        constexpr int maxNameLength = 1024;                               // characters in a file name inside a kit
        constexpr int maxNameDepth = 64;                                  // folders deep (juce::File::isAChildOf recurses once per folder)
        constexpr int maxShownName = 120;                                 // characters of a name quoted in the report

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

        // A name as the report shows it: whole, unless it is absurdly long.
        juce::String shown (const juce::String& name)
        {
            return name.length() <= maxShownName ? name : name.substring (0, maxShownName) + juce::String::fromUTF8 ("\xe2\x80\xa6");
        }

        juce::String quoted (const juce::String& s) { return "\"" + shown (s) + "\""; }
        juce::String fromUtf8 (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

        //==============================================================================
        // Text. Everything is read as UTF-8; a file that is not valid UTF-8 was written
        // in some 8-bit encoding and is taken as Latin-1, so that its ASCII text (tags,
        // opcodes, most file names) still read.
        bool isValidUtf8 (const unsigned char* p, size_t n)
        {
            size_t i = 0;

            while (i < n)
            {
                const auto c = p[i];

                if (c < 0x80)
                {
                    ++i;
                    continue;
                }

                size_t extra = 0;
                juce::uint32 cp = 0;

                if (c >= 0xc2 && c <= 0xdf)
                {
                    extra = 1;
                    cp = c & 0x1fu;
                }
                else if (c >= 0xe0 && c <= 0xef)
                {
                    extra = 2;
                    cp = c & 0x0fu;
                }
                else if (c >= 0xf0 && c <= 0xf4)
                {
                    extra = 3;
                    cp = c & 0x07u;
                }
                else
                {
                    return false;
                }

                if (n - i <= extra)
                    return false;

                for (size_t k = 1; k <= extra; ++k)
                {
                    const auto b = p[i + k];

                    if ((b & 0xc0) != 0x80)
                        return false;

                    cp = (cp << 6) | (b & 0x3fu);
                }

                if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                    return false;

                i += extra + 1;
            }

            return true;
        }

        std::string textFromBytes (const void* data, size_t size)
        {
            auto p = static_cast<const unsigned char*> (data);

            if (size >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
            {
                p += 3;
                size -= 3;
            }

            std::string text;

            if (isValidUtf8 (p, size))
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

            const auto value = juce::String (t.c_str()).getDoubleValue();

            if (! std::isfinite (value))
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

            return file;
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

        //==============================================================================
        // A small XML reader for drumkit.xml. JUCE's XmlDocument can loop for ever or
        // recurse without limit on damaged input, and kit files come from anywhere, so
        // this reads without recursion, with a depth bound, and keeps only element
        // names and their text; Hydrogen keeps everything it writes in element text.
        // Comments, processing instructions, CDATA and a DOCTYPE are understood.
        struct XmlNode
        {
            std::string tag;  // as written, to match the closing tag
            std::string name; // without a namespace prefix
            std::string text; // the element's own text, entities decoded
            std::vector<int> children;
        };

        class XmlReader
        {
        public:
            // Reads one document; on failure `error` says why and `nodes` is empty.
            bool read (const std::string& s)
            {
                nodes.clear();
                error.clear();

                const size_t n = s.size();
                size_t i = s.compare (0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
                std::vector<int> open;

                while (i < n)
                {
                    if (s[i] != '<')
                    {
                        auto end = s.find ('<', i);

                        if (end == std::string::npos)
                            end = n;

                        if (! open.empty())
                            appendDecoded (nodes[(size_t) open.back()].text, std::string_view (s).substr (i, end - i));
                        else if (! trimmed (std::string_view (s).substr (i, end - i)).empty())
                            return fail ("text outside the root element");

                        i = end;
                        continue;
                    }

                    if (s.compare (i, 4, "<!--") == 0)
                    {
                        const auto end = s.find ("-->", i + 4);

                        if (end == std::string::npos)
                            return fail ("a comment is not closed");

                        i = end + 3;
                        continue;
                    }

                    if (s.compare (i, 9, "<![CDATA[") == 0)
                    {
                        const auto end = s.find ("]]>", i + 9);

                        if (end == std::string::npos)
                            return fail ("a CDATA section is not closed");

                        if (open.empty())
                            return fail ("CDATA outside the root element");

                        nodes[(size_t) open.back()].text.append (s, i + 9, end - i - 9);
                        i = end + 3;
                        continue;
                    }

                    if (s.compare (i, 2, "<?") == 0)
                    {
                        const auto end = s.find ("?>", i + 2);

                        if (end == std::string::npos)
                            return fail ("a processing instruction is not closed");

                        i = end + 2;
                        continue;
                    }

                    if (s.compare (i, 2, "<!") == 0)
                    {
                        // A DOCTYPE, perhaps with an internal subset in brackets.
                        int brackets = 0;
                        size_t j = i + 2;

                        for (; j < n; ++j)
                        {
                            if (s[j] == '[')
                                ++brackets;
                            else if (s[j] == ']')
                                --brackets;
                            else if (s[j] == '>' && brackets <= 0)
                                break;
                        }

                        if (j >= n)
                            return fail ("a declaration is not closed");

                        i = j + 1;
                        continue;
                    }

                    if (s.compare (i, 2, "</") == 0)
                    {
                        const auto end = s.find ('>', i);

                        if (end == std::string::npos)
                            return fail ("the document ends inside a closing tag");

                        const auto tag = std::string (trimmed (std::string_view (s).substr (i + 2, end - i - 2)));

                        if (open.empty())
                            return fail ("</" + tag + "> closes nothing");

                        if (tag != nodes[(size_t) open.back()].tag)
                            return fail ("</" + tag + "> closes <" + nodes[(size_t) open.back()].tag + ">");

                        open.pop_back();
                        i = end + 1;
                        continue;
                    }

                    // An opening tag and its attributes, which are checked and dropped.
                    size_t j = i + 1;

                    while (j < n && ! isSpace (s[j]) && s[j] != '>' && s[j] != '/')
                        ++j;

                    const auto tag = s.substr (i + 1, j - i - 1);

                    if (tag.empty() || tag.find_first_of ("<&\"'=") != std::string::npos)
                        return fail ("an unreadable tag name");

                    bool selfClosing = false;

                    for (;;)
                    {
                        while (j < n && isSpace (s[j]))
                            ++j;

                        if (j >= n)
                            return fail ("the document ends inside <" + tag + ">");

                        if (s[j] == '>')
                        {
                            ++j;
                            break;
                        }

                        if (s[j] == '/')
                        {
                            if (j + 1 < n && s[j + 1] == '>')
                            {
                                selfClosing = true;
                                j += 2;
                                break;
                            }

                            return fail ("a stray '/' in <" + tag + ">");
                        }

                        const auto attributeStart = j;

                        while (j < n && ! isSpace (s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/')
                            ++j;

                        if (j == attributeStart || s.find_first_of ("<&\"'", attributeStart) < j)
                            return fail ("an unreadable attribute in <" + tag + ">");

                        while (j < n && isSpace (s[j]))
                            ++j;

                        if (j >= n || s[j] != '=')
                            return fail ("an attribute without a value in <" + tag + ">");

                        ++j;

                        while (j < n && isSpace (s[j]))
                            ++j;

                        if (j >= n || (s[j] != '"' && s[j] != '\''))
                            return fail ("an attribute value without quotes in <" + tag + ">");

                        const auto close = s.find (s[j], j + 1);

                        if (close == std::string::npos)
                            return fail ("the document ends inside <" + tag + ">");

                        j = close + 1;
                    }

                    if (open.empty() && ! nodes.empty())
                        return fail ("more than one root element");

                    if ((int) open.size() >= maxXmlDepth)
                        return fail ("elements nest too deeply");

                    if (nodes.size() >= maxXmlNodes)
                        return fail ("too many elements");

                    const auto colon = tag.rfind (':');
                    const auto index = (int) nodes.size();
                    nodes.push_back ({ tag, colon == std::string::npos ? tag : tag.substr (colon + 1), {}, {} });

                    if (! open.empty())
                        nodes[(size_t) open.back()].children.push_back (index);

                    if (! selfClosing)
                        open.push_back (index);

                    i = j;
                }

                if (! open.empty())
                    return fail ("the document ends inside <" + nodes[(size_t) open.back()].tag + ">");

                if (nodes.empty())
                    return fail ("no element");

                return true;
            }

            const XmlNode* child (const XmlNode& parent, std::string_view name) const
            {
                for (auto index : parent.children)
                    if (nodes[(size_t) index].name == name)
                        return &nodes[(size_t) index];

                return nullptr;
            }

            std::vector<const XmlNode*> children (const XmlNode& parent, std::string_view name) const
            {
                std::vector<const XmlNode*> found;

                for (auto index : parent.children)
                    if (nodes[(size_t) index].name == name)
                        found.push_back (&nodes[(size_t) index]);

                return found;
            }

            std::optional<std::string> text (const XmlNode& parent, std::string_view name) const
            {
                if (auto* c = child (parent, name))
                    return std::string (trimmed (c->text));

                return {};
            }

            std::optional<double> number (const XmlNode& parent, std::string_view name) const
            {
                if (auto t = text (parent, name))
                    return parseNumber (*t);

                return {};
            }

            std::vector<XmlNode> nodes;
            std::string error;

        private:
            bool fail (std::string why)
            {
                nodes.clear();
                error = std::move (why);
                return false;
            }

            static void appendUtf8 (std::string& out, juce::uint32 cp)
            {
                if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                    return;

                if (cp < 0x80)
                {
                    out += (char) cp;
                }
                else if (cp < 0x800)
                {
                    out += (char) (0xc0 | (cp >> 6));
                    out += (char) (0x80 | (cp & 0x3f));
                }
                else if (cp < 0x10000)
                {
                    out += (char) (0xe0 | (cp >> 12));
                    out += (char) (0x80 | ((cp >> 6) & 0x3f));
                    out += (char) (0x80 | (cp & 0x3f));
                }
                else
                {
                    out += (char) (0xf0 | (cp >> 18));
                    out += (char) (0x80 | ((cp >> 12) & 0x3f));
                    out += (char) (0x80 | ((cp >> 6) & 0x3f));
                    out += (char) (0x80 | (cp & 0x3f));
                }
            }

            // Appends text with its entities decoded; an unknown entity stays as written.
            static void appendDecoded (std::string& out, std::string_view in)
            {
                size_t i = 0;

                while (i < in.size())
                {
                    const auto amp = in.find ('&', i);

                    if (amp == std::string_view::npos)
                    {
                        out.append (in.substr (i));
                        return;
                    }

                    out.append (in.substr (i, amp - i));
                    const auto semi = in.find (';', amp);

                    if (semi == std::string_view::npos || semi - amp > 12)
                    {
                        out += '&';
                        i = amp + 1;
                        continue;
                    }

                    const auto entity = in.substr (amp + 1, semi - amp - 1);

                    if (entity == "lt")
                        out += '<';
                    else if (entity == "gt")
                        out += '>';
                    else if (entity == "amp")
                        out += '&';
                    else if (entity == "quot")
                        out += '"';
                    else if (entity == "apos")
                        out += '\'';
                    else if (entity.size() > 1 && entity[0] == '#')
                    {
                        const bool hex = entity[1] == 'x' || entity[1] == 'X';
                        const auto digits = std::string (entity.substr (hex ? 2 : 1));
                        juce::uint32 cp = 0;
                        bool ok = ! digits.empty() && digits.size() <= 8;

                        for (auto c : digits)
                        {
                            const int d = isAsciiDigit (c)                ? c - '0'
                                          : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                          : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                          : -1;
                            ok = ok && d >= 0;
                            cp = cp * (hex ? 16u : 10u) + (juce::uint32) std::max (d, 0);
                        }

                        if (ok)
                            appendUtf8 (out, cp);
                    }
                    else
                    {
                        out.append (in.substr (amp, semi - amp + 1));
                    }

                    i = semi + 1;
                }
            }
        };

        //==============================================================================
        // Hydrogen.
        int velocityFromFraction (double fraction) { return (int) std::lround (clampTo (fraction, 0.0, 1.0) * 127.0); }

        void readHydrogenInstrument (const XmlReader& xml, const XmlNode& node, int position, const juce::File& folder, Kit& kit, Report& report)
        {
            Instrument instrument;
            instrument.name = fromUtf8 (xml.text (node, "name").value_or ("")).substring (0, maxShownName).trim();

            if (instrument.name.isEmpty())
                instrument.name = "Instrument " + juce::String (position + 1);

            const auto label = "instrument " + quoted (instrument.name);

            if (auto note = xml.number (node, "midiOutNote"); note && *note >= 0.0 && *note <= 127.0)
                instrument.midiNote = (int) std::lround (*note);

            const auto volume = xml.number (node, "volume").value_or (1.0);
            const auto gain = xml.number (node, "gain").value_or (1.0);
            instrument.gain = (float) clampTo (volume * gain, 0.0, 4.0);

            if (auto pan = xml.number (node, "pan"))
            {
                instrument.pan = (float) ((clampTo (*pan, -1.0, 1.0) + 1.0) * 0.5);
            }
            else
            {
                const auto left = clampTo (xml.number (node, "pan_L").value_or (1.0), 0.0, 1.0);
                const auto right = clampTo (xml.number (node, "pan_R").value_or (1.0), 0.0, 1.0);
                instrument.pan = left + right > 0.0 ? (float) (right / (left + right)) : 0.5f;
            }

            if (auto group = xml.number (node, "muteGroup"); group && *group >= 0.0 && *group < 1.0e6)
                instrument.chokeGroup = (int) std::lround (*group) + 1;

            // The instrument's own transposition applies to every layer.
            const auto pitchOffset = xml.number (node, "pitchOffset").value_or (0.0);

            // The layers: directly in the instrument (older kits), or in its components
            // (newer kits), whose own gain applies to their layers. The oldest kits name
            // one file in the instrument itself.
            struct LayerNode
            {
                const XmlNode* node;
                double componentGain;
                bool fileOnly; // the instrument itself: only its file name describes the layer
            };

            std::vector<LayerNode> layerNodes;

            for (auto* layer : xml.children (node, "layer"))
                layerNodes.push_back ({ layer, 1.0, false });

            for (auto* component : xml.children (node, "instrumentComponent"))
            {
                const auto componentGain = clampTo (xml.number (*component, "gain").value_or (1.0), 0.0, 16.0);

                for (auto* layer : xml.children (*component, "layer"))
                    layerNodes.push_back ({ layer, componentGain, false });
            }

            if (layerNodes.empty() && xml.child (node, "filename") != nullptr)
                layerNodes.push_back ({ &node, 1.0, true });

            const size_t maxLayerNodes = (size_t) maxLayers * (size_t) maxTakes;

            if (layerNodes.size() > maxLayerNodes)
            {
                report.add (label + ": more than " + juce::String ((int) maxLayerNodes) + " samples; the rest left out");
                layerNodes.resize (maxLayerNodes);
            }

            for (const auto& layerNode : layerNodes)
            {
                const auto& l = *layerNode.node;
                const auto file = sampleFile (folder, fromUtf8 (xml.text (l, "filename").value_or ("")), report);

                if (! file)
                    continue;

                auto layerValue = [&] (std::string_view name, double fallback) {
                    return layerNode.fileOnly ? fallback : xml.number (l, name).value_or (fallback);
                };

                int lo = std::max (1, velocityFromFraction (layerValue ("min", 0.0)));
                int hi = std::max (1, velocityFromFraction (layerValue ("max", 1.0)));

                if (lo > hi)
                    std::swap (lo, hi);

                SampleRef take;
                take.file = *file;
                take.gainDb = linearToDb (layerValue ("gain", 1.0) * layerNode.componentGain);
                take.pitchCents = (float) clampTo ((layerValue ("pitch", 0.0) + pitchOffset) * 100.0, -4800.0, 4800.0);

                auto same = std::find_if (instrument.layers.begin(), instrument.layers.end(),
                                          [&] (const Layer& existing) { return existing.loVel == lo && existing.hiVel == hi; });

                if (same == instrument.layers.end())
                {
                    if ((int) instrument.layers.size() >= maxLayers)
                    {
                        report.add (label + ": more than " + juce::String (maxLayers) + " velocity layers; the rest left out");
                        continue;
                    }

                    Layer layer;
                    layer.loVel = lo;
                    layer.hiVel = hi;
                    instrument.layers.push_back (std::move (layer));
                    same = instrument.layers.end() - 1;
                }

                if ((int) same->takes.size() >= maxTakes)
                {
                    report.add (label + ": more than " + juce::String (maxTakes) + " takes in one layer; the rest left out");
                    continue;
                }

                same->takes.push_back (take);
            }

            if (instrument.layers.empty())
            {
                report.add (label + ": no usable layer");
                return;
            }

            sortLayers (instrument.layers);
            kit.instruments.push_back (std::move (instrument));
        }

        Kit readHydrogenString (const std::string& text, const juce::File& folder)
        {
            Kit kit;
            kit.name = folder.getFileName();
            Report report (kit.skipped);

            if (text.size() > maxTextBytes)
            {
                report.add ("drumkit.xml is too large");
                return kit;
            }

            XmlReader xml;

            if (! xml.read (text))
            {
                report.add ("drumkit.xml is not readable XML: " + shown (fromUtf8 (xml.error)));
                return kit;
            }

            const auto& root = xml.nodes.front();

            if (root.name != "drumkit_info")
            {
                report.add ("not a Hydrogen drumkit: the document is <" + shown (fromUtf8 (root.tag)) + ">");
                return kit;
            }

            if (auto name = fromUtf8 (xml.text (root, "name").value_or ("")).substring (0, maxShownName).trim(); name.isNotEmpty())
                kit.name = name;

            const auto* list = xml.child (root, "instrumentList");
            const auto instruments = list != nullptr ? xml.children (*list, "instrument") : std::vector<const XmlNode*>();

            for (size_t i = 0; i < instruments.size(); ++i)
            {
                if (i >= (size_t) maxInstruments)
                {
                    report.add ("more than " + juce::String (maxInstruments) + " instruments; the rest left out");
                    break;
                }

                readHydrogenInstrument (xml, *instruments[i], (int) i, folder, kit, report);
            }

            if (kit.instruments.empty())
                report.add (instruments.empty() ? "the drumkit lists no instruments" : "no instrument of the drumkit could be read");

            return kit;
        }

        //==============================================================================
        // General MIDI drum names, notes 35 to 82 (82 is the GM2 shaker).
        const char* gmDrumName (int note)
        {
            static const char* const names[] = {
                "Acoustic Bass Drum", "Bass Drum 1",   "Side Stick",     "Acoustic Snare", "Hand Clap",      "Electric Snare",
                "Low Floor Tom",      "Closed Hi-Hat", "High Floor Tom", "Pedal Hi-Hat",   "Low Tom",        "Open Hi-Hat",
                "Low-Mid Tom",        "Hi-Mid Tom",    "Crash Cymbal 1", "High Tom",       "Ride Cymbal 1",  "Chinese Cymbal",
                "Ride Bell",          "Tambourine",    "Splash Cymbal",  "Cowbell",        "Crash Cymbal 2", "Vibraslap",
                "Ride Cymbal 2",      "Hi Bongo",      "Low Bongo",      "Mute Hi Conga",  "Open Hi Conga",  "Low Conga",
                "High Timbale",       "Low Timbale",   "High Agogo",     "Low Agogo",      "Cabasa",         "Maracas",
                "Short Whistle",      "Long Whistle",  "Short Guiro",    "Long Guiro",     "Claves",         "Hi Wood Block",
                "Low Wood Block",     "Mute Cuica",    "Open Cuica",     "Mute Triangle",  "Open Triangle",  "Shaker"
            };
            static_assert (std::size (names) == 82 - 35 + 1);

            return note >= 35 && note <= 82 ? names[note - 35] : nullptr;
        }

        //==============================================================================
        // SFZ.
        //
        // The text goes through three stages: comments are removed and the #define and
        // #include lines carried out, line by line; each line is cut into headers and
        // opcodes; and the opcodes are collected per header level, a region taking what
        // its <global>, <master> and <group> say unless it says otherwise itself.

        // A key: a MIDI note number, or a note name such as c4 (60), f#3 or eb2.
        std::optional<int> parseKey (std::string_view text)
        {
            const auto t = trimmed (text);

            if (t.empty())
                return {};

            if (isAsciiLetter (t[0]))
            {
                static const int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
                const auto letter = (char) (t[0] | 0x20);

                if (letter < 'a' || letter > 'g')
                    return {};

                int note = semitones[letter - 'a'];
                size_t i = 1;

                if (i < t.size() && t[i] == '#')
                {
                    ++note;
                    ++i;
                }
                else if (i < t.size() && t[i] == 'b')
                {
                    --note;
                    ++i;
                }

                const auto octave = parseNumber (t.substr (i));

                if (! octave || *octave != std::floor (*octave) || std::abs (*octave) > 20.0)
                    return {};

                return ((int) *octave + 1) * 12 + note;
            }

            const auto number = parseNumber (t);

            if (! number || *number != std::floor (*number) || std::abs (*number) > 1.0e6)
                return {};

            return (int) *number;
        }

        enum class Opcode
        {
            sample,
            key,
            lokey,
            hikey,
            pitchKeycenter,
            pitchKeytrack,
            lovel,
            hivel,
            seqLength,
            seqPosition,
            lorand,
            hirand,
            volume,
            tune,
            transpose,
            offset,
            end,
            group,
            offBy,
            regionLabel,
            groupLabel,
            masterLabel
        };

        // clang-format off
        const std::pair<const char*, Opcode> opcodeNames[] {
            { "sample", Opcode::sample },           { "key", Opcode::key },
            { "lokey", Opcode::lokey },             { "hikey", Opcode::hikey },
            { "pitch_keycenter", Opcode::pitchKeycenter }, { "pitch_keytrack", Opcode::pitchKeytrack },
            { "lovel", Opcode::lovel },             { "hivel", Opcode::hivel },
            { "seq_length", Opcode::seqLength },    { "seq_position", Opcode::seqPosition },
            { "lorand", Opcode::lorand },           { "hirand", Opcode::hirand },
            { "volume", Opcode::volume },           { "tune", Opcode::tune },
            { "transpose", Opcode::transpose },     { "offset", Opcode::offset },
            { "end", Opcode::end },                 { "group", Opcode::group },
            { "off_by", Opcode::offBy },            { "region_label", Opcode::regionLabel },
            { "group_label", Opcode::groupLabel },  { "master_label", Opcode::masterLabel },
        };
        // clang-format on

        std::optional<Opcode> understoodOpcode (std::string_view name)
        {
            for (const auto& [text, opcode] : opcodeNames)
                if (name == text)
                    return opcode;

            return {};
        }

        const char* nameOf (Opcode opcode)
        {
            for (const auto& [text, each] : opcodeNames)
                if (each == opcode)
                    return text;

            return "";
        }

        // The opcodes of one header level, in the order given; a repeated opcode replaces
        // the earlier one but moves to the end, so that "key" followed by "lokey" (or the
        // other way round) means what it says.
        using OpcodeList = std::vector<std::pair<Opcode, std::string>>;

        void setOpcode (OpcodeList& list, Opcode opcode, std::string value)
        {
            list.erase (std::remove_if (list.begin(), list.end(), [opcode] (const auto& entry) { return entry.first == opcode; }), list.end());
            list.emplace_back (opcode, std::move (value));
        }

        struct SfzRegion
        {
            juce::String where; // "line 12", for the report
            juce::File file;
            int lokey = 0, hikey = 127, keycenter = 60;
            double keytrack = 100.0;
            int lovel = 1, hivel = 127;
            int seqPosition = 1;
            double lorand = 0.0;
            double volume = 0.0, tune = 0.0, transpose = 0.0;
            juce::int64 offset = 0, end = -1;
            juce::int64 group = 0, offBy = 0;
            juce::String regionLabel, groupLabel, masterLabel;
        };

        class SfzReader
        {
        public:
            SfzReader (const juce::File& folderIn, Kit& kitIn) : folder (folderIn), kit (kitIn), report (kitIn.skipped) {}

            void read (const std::string& text, const juce::String& fileLabel)
            {
                readText (text, fileLabel, 0);
                changeSection ({}, Section::none);
                buildInstruments();

                if (kit.instruments.empty())
                    report.add (regionsSeen == 0 ? juce::String ("the SFZ file has no regions")
                                                 : juce::String ("no region of the SFZ file could be used"));
            }

        private:
            enum class Section
            {
                none,
                control,
                global,
                master,
                group,
                region,
                other
            };

            //==========================================================================
            // Stage one: comments, #define and #include.
            static std::string withoutComments (const std::string& text, bool& unclosed)
            {
                std::string out;
                out.reserve (text.size());
                unclosed = false;

                for (size_t i = 0; i < text.size();)
                {
                    if (text.compare (i, 2, "//") == 0)
                    {
                        const auto end = text.find ('\n', i);
                        i = end == std::string::npos ? text.size() : end;
                    }
                    else if (text.compare (i, 2, "/*") == 0)
                    {
                        const auto end = text.find ("*/", i + 2);
                        const auto stop = end == std::string::npos ? text.size() : end;

                        // Keep the line breaks so that line numbers stay right.
                        out += ' ';
                        out.append ((size_t) std::count (text.begin() + (std::ptrdiff_t) i, text.begin() + (std::ptrdiff_t) stop, '\n'), '\n');

                        if (end == std::string::npos)
                            unclosed = true;

                        i = end == std::string::npos ? text.size() : end + 2;
                    }
                    else
                    {
                        out += text[i++];
                    }
                }

                return out;
            }

            void readText (const std::string& text, const juce::String& fileLabel, int depth)
            {
                // Line ends of every system: "\r\n", "\n" and a lone "\r".
                std::string lines;
                lines.reserve (text.size());

                for (size_t i = 0; i < text.size(); ++i)
                {
                    if (text[i] == '\r')
                    {
                        lines += '\n';

                        if (i + 1 < text.size() && text[i + 1] == '\n')
                            ++i;
                    }
                    else
                    {
                        lines += text[i];
                    }
                }

                bool unclosed = false;
                const auto clean = withoutComments (lines, unclosed);

                if (unclosed)
                    report.add (fileLabel + ": a /* comment is not closed");

                int lineNumber = 0;

                for (size_t start = 0; start < clean.size();)
                {
                    auto end = clean.find ('\n', start);

                    if (end == std::string::npos)
                        end = clean.size();

                    ++lineNumber;
                    handleLine (std::string_view (clean).substr (start, end - start), fileLabel, lineNumber, depth);
                    start = end + 1;
                }
            }

            std::string substituted (std::string_view line, const juce::String& where)
            {
                if (defines.empty() || line.find ('$') == std::string_view::npos)
                    return std::string (line);

                std::string out;

                for (size_t i = 0; i < line.size();)
                {
                    if (line[i] == '$')
                    {
                        // The longest name that matches here; the map is sorted, so look at all.
                        const std::pair<const std::string, std::string>* best = nullptr;

                        for (const auto& entry : defines)
                            if (line.compare (i, entry.first.size(), entry.first) == 0
                                && (best == nullptr || entry.first.size() > best->first.size()))
                                best = &entry;

                        if (best != nullptr)
                        {
                            out += best->second;
                            i += best->first.size();

                            if (out.size() > maxLineBytes)
                            {
                                report.add (where + ": too long after #define names are replaced; left out");
                                return {};
                            }

                            continue;
                        }
                    }

                    out += line[i++];
                }

                return out;
            }

            void handleLine (std::string_view rawLine, const juce::String& fileLabel, int lineNumber, int depth)
            {
                const auto where = fileLabel + " line " + juce::String (lineNumber);
                const auto line = trimmed (rawLine);

                if (line.empty())
                    return;

                if (line[0] == '#')
                {
                    if (line.compare (0, 7, "#define") == 0)
                        return define (line.substr (7), where);

                    if (line.compare (0, 8, "#include") == 0)
                        return include (substituted (line.substr (8), where), where, depth);

                    report.add (where + ": unknown directive left out");
                    return;
                }

                tokenise (substituted (line, where), where);
            }

            void define (std::string_view rest, const juce::String& where)
            {
                rest = trimmed (rest);
                size_t i = 0;

                if (rest.empty() || rest[0] != '$')
                {
                    report.add (where + ": unreadable #define");
                    return;
                }

                ++i;

                while (i < rest.size() && (isAsciiLetter (rest[i]) || isAsciiDigit (rest[i]) || rest[i] == '_'))
                    ++i;

                if (i == 1)
                {
                    report.add (where + ": unreadable #define");
                    return;
                }

                auto name = std::string (rest.substr (0, i));
                auto value = substituted (trimmed (rest.substr (i)), where);

                if (defines.size() >= (size_t) maxDefines && defines.count (name) == 0)
                {
                    report.add ("more than " + juce::String (maxDefines) + " #define names; the rest left out");
                    return;
                }

                defines[std::move (name)] = std::move (value);
            }

            void include (const std::string& rest, const juce::String& where, int depth)
            {
                const auto t = trimmed (rest);

                if (t.size() < 2 || t.front() != '"' || t.back() != '"')
                {
                    report.add (where + ": unreadable #include");
                    return;
                }

                const auto name = fromUtf8 (t.substr (1, t.size() - 2)).replaceCharacter ('\\', '/');

                if (depth + 1 > maxIncludeDepth)
                {
                    report.add (where + ": #include nested too deeply: " + shown (name));
                    return;
                }

                if (++includesFollowed > maxIncludes)
                {
                    report.add ("more than " + juce::String (maxIncludes) + " #include lines; the rest left out");
                    return;
                }

                const auto file = sampleFile (folder, name, report);

                if (! file)
                    return;

                std::string text;
                juce::String problem;

                if (! readTextFile (*file, text, problem))
                {
                    report.add (where + ": " + problem);
                    return;
                }

                textBytes += text.size();

                if (textBytes > maxTextBytes)
                {
                    report.add (where + ": the included files are too large; " + shown (name) + " left out");
                    return;
                }

                readText (text, name, depth + 1);
            }

            //==========================================================================
            // Stage two: headers and opcodes.
            static bool opcodeStartsAt (std::string_view line, size_t i)
            {
                if (i >= line.size() || ! (isAsciiLetter (line[i]) || line[i] == '_'))
                    return false;

                while (i < line.size() && (isAsciiLetter (line[i]) || isAsciiDigit (line[i]) || line[i] == '_'))
                    ++i;

                return i < line.size() && line[i] == '=';
            }

            void tokenise (const std::string& lineText, const juce::String& where)
            {
                const std::string_view line (lineText);
                size_t i = 0;

                while (i < line.size())
                {
                    if (isSpace (line[i]))
                    {
                        ++i;
                        continue;
                    }

                    if (line[i] == '<')
                    {
                        const auto close = line.find ('>', i);

                        if (close == std::string_view::npos)
                        {
                            report.add (where + ": a header is not closed; what follows it is left out");
                            changeSection (where, Section::other);
                            return;
                        }

                        header (lowerAscii (trimmed (line.substr (i + 1, close - i - 1))), where);
                        i = close + 1;
                        continue;
                    }

                    if (opcodeStartsAt (line, i))
                    {
                        const auto equals = line.find ('=', i);
                        const auto name = line.substr (i, equals - i);

                        // The value runs to the next opcode or header, or to the end of the
                        // line: file names and labels may hold spaces.
                        size_t end = equals + 1;

                        while (end < line.size() && line[end] != '<' && ! (isSpace (line[end - 1]) && opcodeStartsAt (line, end)))
                            ++end;

                        opcode (name, trimmed (line.substr (equals + 1, end - equals - 1)), where);
                        i = end;
                        continue;
                    }

                    report.add (where + ": unreadable text left out");

                    while (i < line.size() && ! isSpace (line[i]))
                        ++i;
                }
            }

            void header (const std::string& name, const juce::String& where)
            {
                if (name == "control")
                    changeSection (where, Section::control);
                else if (name == "global")
                    changeSection (where, Section::global);
                else if (name == "master")
                    changeSection (where, Section::master);
                else if (name == "group")
                    changeSection (where, Section::group);
                else if (name == "region")
                    changeSection (where, Section::region);
                else
                {
                    report.add ("<" + shown (fromUtf8 (name)) + "> sections left out");
                    changeSection (where, Section::other);
                }
            }

            void changeSection (const juce::String& where, Section next)
            {
                if (section == Section::region)
                    finishRegion();

                switch (next)
                {
                    case Section::global:
                        globalOpcodes.clear();
                        masterOpcodes.clear();
                        groupOpcodes.clear();
                        break;
                    case Section::master:
                        masterOpcodes.clear();
                        groupOpcodes.clear();
                        break;
                    case Section::group: groupOpcodes.clear(); break;
                    case Section::region:
                        regionOpcodes.clear();
                        regionWhere = where;
                        break;
                    case Section::none:
                    case Section::control:
                    case Section::other:
                    default: break;
                }

                section = next;
            }

            void opcode (std::string_view name, std::string_view value, const juce::String& where)
            {
                if (section == Section::other)
                    return;

                if (section == Section::none)
                {
                    report.add (where + ": opcodes before the first header left out");
                    return;
                }

                if (name == "default_path")
                {
                    if (section == Section::control)
                        defaultPath = fromUtf8 (value).replaceCharacter ('\\', '/');

                    return;
                }

                const auto understood = understoodOpcode (name);

                if (! understood || section == Section::control)
                {
                    if (ignoredSeen.size() < (size_t) maxIgnoredOpcodes && ignoredSeen.insert (std::string (name)).second)
                        kit.ignoredOpcodes.add (shown (fromUtf8 (name)));

                    return;
                }

                auto& list = section == Section::global   ? globalOpcodes
                             : section == Section::master ? masterOpcodes
                             : section == Section::group  ? groupOpcodes
                                                          : regionOpcodes;
                setOpcode (list, *understood, std::string (value));
            }

            //==========================================================================
            // Stage three: regions.
            void finishRegion()
            {
                if (regionsSeen >= maxRegions)
                {
                    report.add ("more than " + juce::String (maxRegions) + " regions; the rest left out");
                    return;
                }

                ++regionsSeen;

                SfzRegion r;
                r.where = "region at " + regionWhere;
                juce::String sample;
                bool usable = true;

                auto unreadable = [&] (Opcode op, const std::string& value) {
                    report.add (r.where + ": unreadable " + nameOf (op) + "=" + quoted (fromUtf8 (value)) + " left out");
                };

                auto keyValue = [&] (Opcode op, const std::string& value) {
                    const auto key = parseKey (value);

                    if (! key)
                        unreadable (op, value);

                    return key;
                };

                auto numberValue = [&] (Opcode op, const std::string& value, double lo, double hi, double& target) {
                    if (auto number = parseNumber (value))
                        target = clampTo (*number, lo, hi);
                    else
                        unreadable (op, value);
                };

                auto velocityValue = [&] (Opcode op, const std::string& value, int& target) {
                    double v = target;
                    numberValue (op, value, 0.0, 127.0, v);
                    target = std::max (1, (int) std::lround (v));
                };

                for (const auto* list : { &globalOpcodes, &masterOpcodes, &groupOpcodes, &regionOpcodes })
                {
                    for (const auto& [op, value] : *list)
                    {
                        switch (op)
                        {
                            case Opcode::sample: sample = fromUtf8 (value); break;
                            case Opcode::key:
                                if (const auto key = keyValue (op, value))
                                    r.lokey = r.hikey = r.keycenter = *key;

                                break;
                            case Opcode::lokey: r.lokey = keyValue (op, value).value_or (r.lokey); break;
                            case Opcode::hikey: r.hikey = keyValue (op, value).value_or (r.hikey); break;
                            case Opcode::pitchKeycenter: r.keycenter = keyValue (op, value).value_or (r.keycenter); break;
                            case Opcode::pitchKeytrack: numberValue (op, value, -1200.0, 1200.0, r.keytrack); break;
                            case Opcode::lovel: velocityValue (op, value, r.lovel); break;
                            case Opcode::hivel: velocityValue (op, value, r.hivel); break;
                            case Opcode::seqLength: break; // the takes are ordered by position; the count follows from them
                            case Opcode::seqPosition:
                            {
                                double position = r.seqPosition;
                                numberValue (op, value, 1.0, 1.0e6, position);
                                r.seqPosition = (int) position;
                                break;
                            }
                            case Opcode::lorand: numberValue (op, value, 0.0, 1.0, r.lorand); break;
                            case Opcode::hirand: break; // lorand alone orders the takes
                            case Opcode::volume: numberValue (op, value, -144.0, 24.0, r.volume); break;
                            case Opcode::tune: numberValue (op, value, -9600.0, 9600.0, r.tune); break;
                            case Opcode::transpose: numberValue (op, value, -127.0, 127.0, r.transpose); break;
                            case Opcode::offset:
                            {
                                double frames = 0.0;
                                numberValue (op, value, 0.0, 1.0e15, frames);
                                r.offset = (juce::int64) frames;
                                break;
                            }
                            case Opcode::end:
                            {
                                double frames = (double) r.end;
                                numberValue (op, value, -1.0, 1.0e15, frames);
                                r.end = (juce::int64) frames;
                                break;
                            }
                            case Opcode::group:
                            case Opcode::offBy:
                            {
                                double number = 0.0;
                                numberValue (op, value, -1.0e9, 1.0e9, number);
                                (op == Opcode::group ? r.group : r.offBy) = (juce::int64) number;
                                break;
                            }
                            case Opcode::regionLabel: r.regionLabel = fromUtf8 (value).trim(); break;
                            case Opcode::groupLabel: r.groupLabel = fromUtf8 (value).trim(); break;
                            case Opcode::masterLabel: r.masterLabel = fromUtf8 (value).trim(); break;
                            default: break;
                        }
                    }
                }

                if (sample.isEmpty())
                {
                    report.add (r.where + ": no sample");
                    return;
                }

                if (sample.startsWithChar ('*'))
                {
                    report.add (r.where + ": built-in sound " + shown (sample) + " left out");
                    return;
                }

                if (r.lokey < 0 || r.hikey < 0 || r.lokey > 127 || r.hikey > 127)
                {
                    report.add (r.where + ": keys outside 0 to 127; left out");
                    usable = false;
                }
                else if (r.lokey > r.hikey)
                {
                    report.add (r.where + ": lokey above hikey; left out");
                    usable = false;
                }

                if (usable && r.lovel > r.hivel)
                {
                    report.add (r.where + ": lovel above hivel; left out");
                    usable = false;
                }

                if (usable && r.end >= 0 && (r.end == 0 || r.end <= r.offset))
                {
                    report.add (r.where + ": zero-length region (" + shown (sample) + ") left out");
                    usable = false;
                }

                if (! usable)
                    return;

                auto file = sampleFile (folder, defaultPath + sample, report);

                if (! file)
                    return;

                r.file = *file;
                r.keycenter = juce::jlimit (-128, 255, r.keycenter);
                regions.push_back (std::move (r));
            }

            void buildInstruments()
            {
                // The regions of each key. A region over a few keys belongs to each of
                // them (a drum spread over keys); one over many keys is a melodic sample,
                // which is taken only on its own pitch_keycenter, and only where no
                // narrower region plays.
                std::array<std::vector<size_t>, 128> byKey;
                std::vector<size_t> wide;

                for (size_t i = 0; i < regions.size(); ++i)
                {
                    const auto& r = regions[i];

                    if (r.hikey - r.lokey + 1 > wideRegionKeys)
                        wide.push_back (i);
                    else
                        for (int key = r.lokey; key <= r.hikey; ++key)
                            byKey[(size_t) key].push_back (i);
                }

                std::array<std::vector<size_t>, 128> wideByKey;

                for (auto i : wide)
                {
                    const auto& r = regions[i];
                    const auto key = juce::jlimit (r.lokey, r.hikey, r.keycenter);

                    if (byKey[(size_t) key].empty())
                        wideByKey[(size_t) key].push_back (i);
                    else
                        report.add (r.where + ": spans " + juce::String (r.hikey - r.lokey + 1) + " keys and its key " + juce::String (key)
                                    + " has its own sample; left out");
                }

                for (size_t key = 0; key < 128; ++key)
                    if (byKey[key].empty())
                        byKey[key] = std::move (wideByKey[key]);

                std::vector<std::vector<size_t>> regionsOf; // per instrument

                for (int key = 0; key < 128; ++key)
                {
                    const auto& indices = byKey[(size_t) key];

                    if (indices.empty())
                        continue;

                    Instrument instrument;
                    instrument.midiNote = key;

                    for (auto i : indices)
                    {
                        const auto& r = regions[i];

                        for (const auto* label : { &r.regionLabel, &r.groupLabel, &r.masterLabel })
                        {
                            if (instrument.name.isEmpty() && label->isNotEmpty())
                                instrument.name = label->substring (0, maxShownName);
                        }
                    }

                    if (instrument.name.isEmpty())
                        instrument.name = gmDrumName (key) != nullptr ? juce::String (gmDrumName (key)) + " (" + juce::String (key) + ")"
                                                                      : "Key " + juce::String (key);

                    // Layers by velocity range; within one, the takes in round-robin order.
                    std::vector<std::vector<size_t>> layerRegions;

                    for (auto i : indices)
                    {
                        const auto& r = regions[i];
                        auto same = std::find_if (layerRegions.begin(), layerRegions.end(), [&] (const std::vector<size_t>& l) {
                            return regions[l.front()].lovel == r.lovel && regions[l.front()].hivel == r.hivel;
                        });

                        if (same != layerRegions.end())
                        {
                            if ((int) same->size() < maxTakes)
                                same->push_back (i);
                            else
                                report.add ("key " + juce::String (key) + ": more than " + juce::String (maxTakes)
                                            + " takes in one layer; the rest left out");
                        }
                        else if ((int) layerRegions.size() < maxLayers)
                        {
                            layerRegions.push_back ({ i });
                        }
                        else
                        {
                            report.add ("key " + juce::String (key) + ": more than " + juce::String (maxLayers)
                                        + " velocity layers; the rest left out");
                        }
                    }

                    for (auto& l : layerRegions)
                    {
                        std::stable_sort (l.begin(), l.end(), [this] (size_t a, size_t b) {
                            const auto& ra = regions[a];
                            const auto& rb = regions[b];
                            return ra.seqPosition != rb.seqPosition ? ra.seqPosition < rb.seqPosition : ra.lorand < rb.lorand;
                        });

                        Layer layer;
                        layer.loVel = regions[l.front()].lovel;
                        layer.hiVel = regions[l.front()].hivel;

                        for (auto i : l)
                        {
                            const auto& r = regions[i];
                            SampleRef take;
                            take.file = r.file;
                            take.offset = r.offset;
                            take.end = r.end;
                            take.gainDb = (float) r.volume;
                            take.pitchCents = (float) clampTo ((key - r.keycenter) * r.keytrack + r.tune + r.transpose * 100.0, -9600.0, 9600.0);
                            layer.takes.push_back (take);
                        }

                        instrument.layers.push_back (std::move (layer));
                    }

                    sortLayers (instrument.layers);
                    kit.instruments.push_back (std::move (instrument));
                    regionsOf.push_back (indices);
                }

                makeNamesDistinct();
                assignChokeGroups (regionsOf);
            }

            // A label shared by several keys (a <group> of toms, say) gets the key added.
            void makeNamesDistinct()
            {
                std::map<juce::String, int> uses;

                for (const auto& instrument : kit.instruments)
                    ++uses[instrument.name];

                for (auto& instrument : kit.instruments)
                    if (uses[instrument.name] > 1)
                        instrument.name << " (" << instrument.midiNote << ")";
            }

            // SFZ silences the regions of group M when a region with off_by=M plays. Our
            // choke groups are mutual, so every instrument involved in such a relation,
            // on either side, joins one choke group with the others it is linked to.
            void assignChokeGroups (const std::vector<std::vector<size_t>>& regionsOf)
            {
                const auto count = kit.instruments.size();
                std::vector<std::set<juce::int64>> groups (count), offBys (count);
                std::set<juce::int64> targets;

                for (size_t i = 0; i < count; ++i)
                {
                    for (auto index : regionsOf[i])
                    {
                        if (regions[index].group != 0)
                            groups[i].insert (regions[index].group);

                        if (regions[index].offBy != 0)
                        {
                            offBys[i].insert (regions[index].offBy);
                            targets.insert (regions[index].offBy);
                        }
                    }
                }

                std::vector<size_t> parent (count);
                std::iota (parent.begin(), parent.end(), size_t { 0 });
                std::vector<bool> linked (count, false);

                auto root = [&] (size_t i) {
                    while (parent[i] != i)
                        i = parent[i] = parent[parent[i]];

                    return i;
                };

                for (auto target : targets)
                {
                    std::vector<size_t> members;

                    for (size_t i = 0; i < count; ++i)
                        if (groups[i].count (target) != 0 || offBys[i].count (target) != 0)
                            members.push_back (i);

                    const bool hasSilenced = std::any_of (members.begin(), members.end(), [&] (size_t i) { return groups[i].count (target) != 0; });

                    if (! hasSilenced)
                        continue;

                    for (auto i : members)
                    {
                        linked[i] = true;
                        parent[root (i)] = root (members.front());
                    }
                }

                std::map<size_t, int> numbers;

                for (size_t i = 0; i < count; ++i)
                {
                    if (! linked[i])
                        continue;

                    const auto r = root (i);

                    if (numbers.count (r) == 0)
                        numbers[r] = (int) numbers.size() + 1;

                    kit.instruments[i].chokeGroup = numbers[r];
                }
            }

            const juce::File folder;
            Kit& kit;
            Report report;

            Section section = Section::none;
            OpcodeList globalOpcodes, masterOpcodes, groupOpcodes, regionOpcodes;
            juce::String regionWhere, defaultPath;
            std::map<std::string, std::string> defines;
            std::set<std::string> ignoredSeen;
            int includesFollowed = 0;
            size_t textBytes = 0;
            int regionsSeen = 0;
            std::vector<SfzRegion> regions;
        };

        Kit readSfzString (const std::string& text, const juce::File& folder, const juce::String& kitName, const juce::String& fileLabel)
        {
            Kit kit;
            kit.name = kitName;

            if (text.size() > maxTextBytes)
            {
                kit.skipped.add ("the SFZ file is too large");
                return kit;
            }

            SfzReader reader (folder, kit);
            reader.read (text, fileLabel);
            return kit;
        }

        //==============================================================================
        // Tar archives.
        class TarUnpacker
        {
        public:
            TarUnpacker (juce::InputStream& sourceIn, const juce::File& destinationIn, Report& reportIn, juce::int64 maxBytesIn)
                : source (sourceIn), destination (destinationIn), report (reportIn), budget (std::max<juce::int64> (0, maxBytesIn))
            {
            }

            // Unpacks everything that can be; returns the number of files written.
            int run()
            {
                for (int entries = 0;; ++entries)
                {
                    if (entries >= maxTarEntries)
                    {
                        report.add ("the archive has more than " + juce::String (maxTarEntries) + " entries; the rest left out");
                        break;
                    }

                    unsigned char header[512];

                    if (readFully (header, sizeof (header)) < (juce::int64) sizeof (header))
                    {
                        // Every archive ends in empty blocks; running out of data first
                        // means it was cut off.
                        reportCut();
                        break;
                    }

                    if (std::all_of (std::begin (header), std::end (header), [] (unsigned char c) { return c == 0; }))
                        break; // the end: two empty blocks, but one is enough

                    if (! checksumMatches (header))
                    {
                        report.add ("the archive is damaged after " + describeLast() + "; the rest left out");
                        break;
                    }

                    if (! entry (header))
                        break;
                }

                return filesWritten;
            }

        private:
            juce::int64 readFully (void* buffer, juce::int64 size)
            {
                juce::int64 done = 0;

                while (done < size)
                {
                    const auto n = source.read (static_cast<char*> (buffer) + done, (int) std::min<juce::int64> (size - done, 1 << 20));

                    if (n <= 0)
                        break;

                    done += n;
                }

                return done;
            }

            static juce::int64 parseOctal (const unsigned char* field, size_t size)
            {
                // Large sizes are stored in base 256, flagged by the top bit.
                if ((field[0] & 0x80) != 0)
                {
                    if ((field[0] & 0x40) != 0)
                        return -1; // negative

                    juce::uint64 value = field[0] & 0x3fu;

                    for (size_t i = 1; i < size; ++i)
                    {
                        if (value > (std::numeric_limits<juce::uint64>::max() >> 9))
                            return -1;

                        value = (value << 8) | field[i];
                    }

                    return value > (juce::uint64) std::numeric_limits<juce::int64>::max() / 2 ? -1 : (juce::int64) value;
                }

                size_t i = 0;

                while (i < size && (field[i] == ' ' || field[i] == 0))
                {
                    if (field[i] == 0)
                        return 0;

                    ++i;
                }

                juce::int64 value = 0;

                for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i)
                    value = value * 8 + (field[i] - '0');

                for (; i < size; ++i)
                    if (field[i] != ' ' && field[i] != 0)
                        return -1;

                return value;
            }

            static bool checksumMatches (const unsigned char* header)
            {
                const auto stored = parseOctal (header + 148, 8);

                if (stored < 0)
                    return false;

                juce::int64 unsignedSum = 0, signedSum = 0;

                for (int i = 0; i < 512; ++i)
                {
                    const bool inField = i >= 148 && i < 156;
                    unsignedSum += inField ? ' ' : header[i];
                    signedSum += inField ? ' ' : (signed char) header[i];
                }

                return stored == unsignedSum || stored == signedSum;
            }

            static std::string field (const unsigned char* header, size_t offset, size_t size)
            {
                const auto* start = reinterpret_cast<const char*> (header + offset);
                return std::string (start, strnlen (start, size));
            }

            static juce::String nameText (const std::string& raw) { return fromUtf8 (textFromBytes (raw.data(), raw.size())); }

            juce::String describeLast() const { return lastName.isEmpty() ? juce::String ("its start") : quoted (lastName); }

            void reportCut (const juce::String& inside = {})
            {
                if (inside.isNotEmpty())
                    report.add ("the archive is cut off in " + quoted (inside) + "; that file and the rest left out");
                else
                    report.add ("the archive is cut off after " + describeLast() + "; the rest left out");
            }

            bool take (juce::int64 bytes)
            {
                if (bytes > budget)
                {
                    report.add ("the archive unpacks to more than the allowed size; stopped after " + describeLast());
                    return false;
                }

                budget -= bytes;
                return true;
            }

            // Reads and drops `size` bytes of data and the padding after it.
            bool skipData (juce::int64 size)
            {
                char buffer[8192];

                for (auto left = paddedSize (size); left > 0;)
                {
                    const auto n = readFully (buffer, std::min<juce::int64> (left, (juce::int64) sizeof (buffer)));

                    if (n <= 0)
                    {
                        reportCut();
                        return false;
                    }

                    left -= n;
                }

                return true;
            }

            bool skipPadding (juce::int64 size)
            {
                char buffer[512];
                const auto padding = paddedSize (size) - size;

                if (padding > 0 && readFully (buffer, padding) != padding)
                {
                    reportCut();
                    return false;
                }

                return true;
            }

            static juce::int64 paddedSize (juce::int64 size) { return (size + 511) / 512 * 512; }

            // Where an entry goes below the destination, or nothing (reported).
            std::optional<juce::File> target (const juce::String& name)
            {
                const auto clean = name.replaceCharacter ('\\', '/');

                if (isUnreasonableName (clean))
                {
                    report.add ("a file name too long left out: " + shown (name));
                    return {};
                }

                if (looksAbsolute (clean))
                {
                    report.add ("an absolute path left out: " + shown (name));
                    return {};
                }

                juce::StringArray names;
                names.addTokens (clean, "/", "");
                names.removeEmptyStrings();
                names.removeString (".");

                if (names.contains (".."))
                {
                    report.add ("a path with \"..\" left out: " + shown (name));
                    return {};
                }

                if (names.isEmpty())
                    return destination;

                const auto file = fileInside (destination, names.joinIntoString ("/"));

                if (! file)
                {
                    report.add ("a path outside the archive's folder left out: " + shown (name));
                    return {};
                }

                return *file;
            }

            bool entry (const unsigned char* header)
            {
                auto size = parseOctal (header + 124, 12);

                if (size < 0)
                {
                    report.add ("the archive is damaged after " + describeLast() + "; the rest left out");
                    return false;
                }

                auto raw = field (header, 0, 100);

                if (std::memcmp (header + 257, "ustar", 5) == 0)
                    if (const auto prefix = field (header, 345, 155); ! prefix.empty())
                        raw = prefix + "/" + raw;

                const auto type = (char) header[156];

                // Entries that describe the next one.
                if (type == 'L' || type == 'x')
                {
                    if (size > (juce::int64) maxTarMetaBytes)
                    {
                        report.add ("an oversized archive header left out");
                        return take (size) && skipData (size);
                    }

                    std::string data ((size_t) size, '\0');

                    if (! take (size))
                        return false;

                    if (readFully (data.data(), size) != size)
                    {
                        reportCut();
                        return false;
                    }

                    if (! skipPadding (size))
                        return false;

                    if (type == 'L')
                        longName = std::string (data.c_str());
                    else
                        readPax (data);

                    return true;
                }

                if (type == 'K' || type == 'g')
                    return take (size) && skipData (size);

                if (paxPath)
                    raw = *paxPath;
                else if (longName)
                    raw = *longName;

                if (paxSize)
                    size = *paxSize;

                longName.reset();
                paxPath.reset();
                paxSize.reset();

                const auto name = nameText (raw);

                switch (type)
                {
                    case '0':
                    case '\0':
                    case '7':
                        if (name.endsWithChar ('/'))
                            return makeFolder (name) && take (size) && skipData (size);

                        return writeFile (name, size);

                    case '5': return makeFolder (name) && take (size) && skipData (size);
                    case '1':
                    case '2': report.add ("a link left out: " + shown (name)); break;
                    case '3':
                    case '4':
                    case '6': report.add ("a device left out: " + shown (name)); break;
                    default: report.add ("an entry of unknown kind left out: " + shown (name)); break;
                }

                return take (size) && skipData (size);
            }

            // "<length> <key>=<value>\n" records; the path and size are what matter here.
            void readPax (const std::string& data)
            {
                size_t i = 0;

                while (i < data.size())
                {
                    const auto space = data.find (' ', i);

                    if (space == std::string::npos || space - i > 12)
                        return;

                    const auto length = parseNumber (std::string_view (data).substr (i, space - i));

                    if (! length || *length < 1 || i + (size_t) *length > data.size() || (size_t) *length <= space - i + 1)
                        return;

                    const auto end = i + (size_t) *length;
                    auto record = std::string_view (data).substr (space + 1, end - space - 1);

                    if (! record.empty() && record.back() == '\n')
                        record.remove_suffix (1);

                    const auto equals = record.find ('=');

                    if (equals != std::string_view::npos)
                    {
                        const auto key = record.substr (0, equals);
                        const auto value = record.substr (equals + 1);

                        if (key == "path")
                            paxPath = std::string (value);
                        else if (key == "size")
                            if (auto n = parseNumber (value); n && *n >= 0 && *n < 1.0e15)
                                paxSize = (juce::int64) *n;
                    }

                    i = end;
                }
            }

            bool makeFolder (const juce::String& name)
            {
                if (auto folder = target (name))
                {
                    if (! folder->createDirectory())
                        report.add ("a folder could not be made: " + shown (name));
                }

                return true;
            }

            bool writeFile (const juce::String& name, juce::int64 size)
            {
                const auto file = target (name);

                if (! take (size))
                    return false;

                if (! file || *file == destination)
                    return skipData (size);

                if (file->isDirectory() || ! file->getParentDirectory().createDirectory())
                {
                    report.add ("a file could not be written: " + shown (name));
                    return skipData (size);
                }

                bool written = false, cut = false;

                {
                    juce::FileOutputStream out (*file);
                    written = out.openedOk() && out.setPosition (0) && out.truncate().wasOk();

                    std::vector<char> buffer (65536);

                    for (auto left = size; left > 0 && ! cut;)
                    {
                        const auto n = readFully (buffer.data(), std::min<juce::int64> (left, (juce::int64) buffer.size()));

                        if (n <= 0)
                        {
                            cut = true;
                            break;
                        }

                        if (written)
                            written = out.write (buffer.data(), (size_t) n);

                        left -= n;
                    }

                    out.flush();
                    written = written && ! cut && out.getStatus().wasOk();
                }

                if (cut)
                {
                    file->deleteFile();
                    reportCut (name);
                    return false;
                }

                if (! written)
                {
                    file->deleteFile();
                    report.add ("a file could not be written: " + shown (name));
                    return skipPadding (size);
                }

                ++filesWritten;
                lastName = name;
                return skipPadding (size);
            }

            juce::InputStream& source;
            const juce::File destination;
            Report& report;
            juce::int64 budget;
            int filesWritten = 0;
            juce::String lastName;
            std::optional<std::string> longName, paxPath;
            std::optional<juce::int64> paxSize;
        };

        //==============================================================================
        // Roles.
        std::vector<std::string> nameWords (const juce::String& name)
        {
            // Words split at anything but letters and digits, between letters and digits,
            // and where a lower-case letter meets a capital ("HiHat", "Tom1").
            std::vector<std::string> words;
            std::string current;
            char previous = 0;

            for (auto c : name.toStdString())
            {
                const bool inWord = isAsciiLetter (c) || isAsciiDigit (c) || (c & 0x80) != 0;

                if (! inWord)
                {
                    if (! current.empty())
                        words.push_back (std::move (current));

                    current.clear();
                    previous = 0;
                    continue;
                }

                const bool boundary =
                    ! current.empty()
                    && ((previous >= 'a' && previous <= 'z' && c >= 'A' && c <= 'Z') || (isAsciiDigit (previous) != isAsciiDigit (c)));

                if (boundary)
                {
                    words.push_back (std::move (current));
                    current.clear();
                }

                current += (char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                previous = c;
            }

            if (! current.empty())
                words.push_back (std::move (current));

            return words;
        }

        std::optional<Role> tomFromNote (int note)
        {
            switch (note)
            {
                case 41:
                case 43: return Role::lowTom;
                case 45:
                case 47: return Role::midTom;
                case 48:
                case 50: return Role::highTom;
                default: return {};
            }
        }

        std::optional<Role> roleFromName (const juce::String& name, int midiNote)
        {
            const auto words = nameWords (name);

            auto has = [&] (std::initializer_list<const char*> options) {
                for (const auto& w : words)
                    for (auto* o : options)
                        if (w == o)
                            return true;

                return false;
            };

            auto contains = [&] (std::initializer_list<const char*> options) {
                for (const auto& w : words)
                    for (auto* o : options)
                        if (w.find (o) != std::string::npos)
                            return true;

                return false;
            };

            auto startsWith = [&] (const char* prefix) {
                return std::any_of (words.begin(), words.end(), [prefix] (const std::string& w) { return w.rfind (prefix, 0) == 0; });
            };

            if (contains ({ "cowbell" }) || (has ({ "cow" }) && has ({ "bell" })))
                return Role::cowbell;

            if (contains ({ "hat" }) || has ({ "hh", "hhc", "hho", "hhp", "chh", "ohh", "phh" }))
            {
                if (contains ({ "pedal", "foot" }) || has ({ "ped", "phh", "hhp" }))
                    return Role::pedalHat;

                if (contains ({ "open" }) || has ({ "op", "opn", "ohh", "hho" }))
                    return Role::openHat;

                return Role::closedHat;
            }

            if (startsWith ("rim") || contains ({ "stick" }))
                return Role::rim;

            if (contains ({ "clap" }))
                return Role::clap;

            if (contains ({ "snare" }) || has ({ "sd", "snr", "sn" }))
                return Role::snare;

            if (contains ({ "kick" }) || has ({ "bd", "kik", "kck", "bassdrum" }) || (has ({ "bass" }) && has ({ "drum" })))
                return Role::kick;

            // Toms: "Tom", "Toms", "Tom 2", "Floor Tom", "HiTom"; where the name gives no
            // height, the General MIDI note does, else it is taken for a middle tom.
            {
                bool tom = false;
                std::vector<std::string> qualifiers (words.begin(), words.end());

                for (const auto& w : words)
                {
                    if (w == "tom" || w == "toms")
                    {
                        tom = true;
                    }
                    else if (w.size() > 3 && w.compare (w.size() - 3, 3, "tom") == 0)
                    {
                        const auto prefix = w.substr (0, w.size() - 3);

                        if (prefix == "hi" || prefix == "high" || prefix == "mid" || prefix == "lo" || prefix == "low" || prefix == "floor"
                            || prefix == "rack")
                        {
                            tom = true;
                            qualifiers.push_back (prefix);
                        }
                    }
                }

                if (tom)
                {
                    auto q = [&] (std::initializer_list<const char*> options) {
                        return std::any_of (qualifiers.begin(), qualifiers.end(), [&] (const std::string& w) {
                            return std::any_of (options.begin(), options.end(), [&] (const char* o) { return w == o; });
                        });
                    };

                    const bool high = q ({ "hi", "high" }), mid = q ({ "mid", "med", "middle" }), low = q ({ "lo", "low" });

                    if (q ({ "floor" }))
                        return Role::lowTom;

                    if (high)
                        return Role::highTom;

                    if (low && mid)
                        return Role::midTom;

                    if (low)
                        return Role::lowTom;

                    if (mid)
                        return Role::midTom;

                    for (const auto& w : words)
                    {
                        if (w.size() == 1 && isAsciiDigit (w[0]) && w[0] != '0')
                            return w[0] == '1' ? Role::highTom : w[0] == '2' ? Role::midTom : Role::lowTom;
                    }

                    return tomFromNote (midiNote).value_or (Role::midTom);
                }
            }

            if (contains ({ "crash", "splash", "china", "chinese" }))
                return Role::crash;

            if (startsWith ("ride"))
                return Role::ride;

            if (has ({ "cymbal", "cym", "cymbals" }))
                return Role::crash;

            if (contains ({ "tamb" }))
                return Role::tambourine;

            if (contains ({ "shaker", "shake", "maraca", "cabasa" }))
                return Role::shaker;

            if (contains ({ "conga", "bongo", "timbal", "agogo", "guiro", "clave", "block", "triangle", "whistle", "cuica", "vibraslap", "perc",
                            "cajon", "djembe", "tabla", "bell", "chime" }))
                return Role::percussion;

            return {};
        }

        Role roleFromNote (int note)
        {
            if (auto tom = tomFromNote (note))
                return *tom;

            switch (note)
            {
                case 35:
                case 36: return Role::kick;
                case 37: return Role::rim;
                case 38:
                case 40: return Role::snare;
                case 39: return Role::clap;
                case 42: return Role::closedHat;
                case 44: return Role::pedalHat;
                case 46: return Role::openHat;
                case 49:
                case 52:
                case 55:
                case 57: return Role::crash;
                case 51:
                case 53:
                case 59: return Role::ride;
                case 54: return Role::tambourine;
                case 56: return Role::cowbell;
                case 69:
                case 70:
                case 82: return Role::shaker;
                default: break;
            }

            return note >= 35 && note <= 81 ? Role::percussion : Role::other;
        }
    } // namespace

    //==============================================================================
    Kit readHydrogenText (const juce::String& xmlText, const juce::File& folder)
    {
        const auto bytes = xmlText.toStdString();
        return readHydrogenString (textFromBytes (bytes.data(), bytes.size()), folder);
    }

    Kit readHydrogenKit (const juce::File& drumkitXml)
    {
        std::string text;
        juce::String problem;

        if (! readTextFile (drumkitXml, text, problem))
            return failedKit (drumkitXml.getParentDirectory().getFileName(), problem);

        return readHydrogenString (text, drumkitXml.getParentDirectory());
    }

    Kit readSfzText (const juce::String& sfzText, const juce::File& folder, const juce::String& kitName)
    {
        const auto bytes = sfzText.toStdString();
        return readSfzString (textFromBytes (bytes.data(), bytes.size()), folder, kitName,
                              kitName.isNotEmpty() ? kitName + ".sfz" : juce::String ("the SFZ file"));
    }

    Kit readSfz (const juce::File& sfzFile)
    {
        std::string text;
        juce::String problem;
        const auto name = sfzFile.getFileNameWithoutExtension();

        if (! readTextFile (sfzFile, text, problem))
            return failedKit (name, problem);

        return readSfzString (text, sfzFile.getParentDirectory(), name, sfzFile.getFileName());
    }

    bool unpackTarGz (const juce::File& archive, const juce::File& destination, juce::StringArray& problems, juce::int64 maxBytes)
    {
        Report report (problems);

        if (destination.exists())
        {
            report.add ("the folder to unpack into exists already: " + destination.getFullPathName());
            return false;
        }

        auto file = std::make_unique<juce::FileInputStream> (archive);

        if (! file->openedOk())
        {
            report.add ("the archive could not be opened: " + archive.getFileName());
            return false;
        }

        // Hydrogen's archives are gzip-compressed; a plain tar is read as it is.
        unsigned char magic[2] = {};
        const bool gzip = file->read (magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
        file->setPosition (0);

        std::unique_ptr<juce::InputStream> stream;

        if (gzip)
            stream = std::make_unique<juce::GZIPDecompressorInputStream> (file.release(), true, juce::GZIPDecompressorInputStream::gzipFormat);
        else
            stream = std::move (file);

        if (! destination.createDirectory())
        {
            report.add ("the folder to unpack into could not be made: " + destination.getFullPathName());
            return false;
        }

        TarUnpacker unpacker (*stream, destination, report, maxBytes);

        if (unpacker.run() > 0)
            return true;

        report.add ("nothing could be unpacked from " + archive.getFileName());
        return false;
    }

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
            return readSfz (path);

        if (extension != ".h2drumkit")
            return failedKit (path.getFileNameWithoutExtension(), "not a kit this program reads: " + path.getFileName());

        // A Hydrogen archive: unpacked into a folder of its own, then read from there.
        const auto name = path.getFileNameWithoutExtension();

        if (! scratchFolder.createDirectory())
            return failedKit (name, "the folder for unpacking could not be made: " + scratchFolder.getFullPathName());

        auto folderName = juce::File::createLegalFileName (name).trim();
        const auto destination = scratchFolder.getNonexistentChildFile (folderName.isNotEmpty() ? folderName : juce::String ("kit"), {}, false);

        juce::StringArray problems;

        if (! unpackTarGz (path, destination, problems))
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

    //==============================================================================
    Role roleOf (const Instrument& instrument)
    {
        if (auto role = roleFromName (instrument.name, instrument.midiNote))
            return *role;

        return roleFromNote (instrument.midiNote);
    }

    const char* roleName (Role role)
    {
        switch (role)
        {
            case Role::kick: return "Kick";
            case Role::snare: return "Snare";
            case Role::closedHat: return "Closed hi-hat";
            case Role::openHat: return "Open hi-hat";
            case Role::pedalHat: return "Pedal hi-hat";
            case Role::highTom: return "High tom";
            case Role::midTom: return "Mid tom";
            case Role::lowTom: return "Low tom";
            case Role::crash: return "Crash";
            case Role::ride: return "Ride";
            case Role::clap: return "Clap";
            case Role::rim: return "Rim";
            case Role::cowbell: return "Cowbell";
            case Role::tambourine: return "Tambourine";
            case Role::shaker: return "Shaker";
            case Role::percussion: return "Percussion";
            case Role::other:
            default: break;
        }

        return "Other";
    }

    std::array<int, numTracks> automaticMapping (const Kit& kit)
    {
        std::array<int, numTracks> mapping;
        mapping.fill (-1);

        std::vector<Role> roles;
        std::vector<bool> used (kit.instruments.size(), false);

        for (const auto& instrument : kit.instruments)
            roles.push_back (roleOf (instrument));

        auto pick = [&] (std::initializer_list<Role> wanted) {
            for (auto role : wanted)
                for (size_t i = 0; i < roles.size(); ++i)
                    if (! used[i] && roles[i] == role)
                    {
                        used[i] = true;
                        return (int) i;
                    }

            return -1;
        };

        // What the tracks want, in order; one after the other, so that an instrument taken
        // for a place is not offered again. Tracks beyond the list take what is left.
        const std::initializer_list<Role> wishes[] { { Role::kick },
                                                     { Role::snare },
                                                     { Role::closedHat },
                                                     { Role::openHat, Role::pedalHat },
                                                     { Role::highTom, Role::midTom },
                                                     { Role::lowTom, Role::midTom },
                                                     { Role::crash },
                                                     { Role::ride } };

        for (size_t t = 0; t < mapping.size() && t < std::size (wishes); ++t)
            mapping[t] = pick (wishes[t]);

        size_t next = 0;

        for (auto& place : mapping)
        {
            if (place >= 0)
                continue;

            while (next < used.size() && used[next])
                ++next;

            if (next == used.size())
                break;

            used[next] = true;
            place = (int) next;
        }

        return mapping;
    }
} // namespace zembatrix::kitimport
