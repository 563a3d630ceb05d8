#include "kitimport/ImportCommon.h"

#include <algorithm>
#include <array>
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
    using namespace detail;

    namespace
    {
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
            amplitude,
            tune,
            transpose,
            offset,
            end,
            delay,
            pan,
            width,
            phase,
            ampegAttack,
            ampegHold,
            ampegDecay,
            ampegSustain,
            group,
            offBy,
            regionLabel,
            groupLabel,
            masterLabel,
            loopMode,
            ampegRelease,
            ampVeltrack,
            notePolyphony,
            polyphony,
            offMode,
            offTime,

            // Numbered by a controller (N): set_ccN, loccN, amplitude_onccN and so on.
            setCc,
            loCc,
            hiCc,
            amplitudeCc,
            amplitudeCurveCc,
            volumeCc,
            volumeCurveCc,
            panCc,
            panCurveCc,
            tuneCc,
            tuneCurveCc,
            offsetCc,
            delayCc,
            labelCc,
            ampVelcurve // amp_velcurve_N: N is a velocity
        };

        // clang-format off
        const std::pair<const char*, Opcode> opcodeNames[] {
            { "sample", Opcode::sample },           { "key", Opcode::key },
            { "lokey", Opcode::lokey },             { "hikey", Opcode::hikey },
            { "pitch_keycenter", Opcode::pitchKeycenter }, { "pitch_keytrack", Opcode::pitchKeytrack },
            { "lovel", Opcode::lovel },             { "hivel", Opcode::hivel },
            { "seq_length", Opcode::seqLength },    { "seq_position", Opcode::seqPosition },
            { "lorand", Opcode::lorand },           { "hirand", Opcode::hirand },
            { "volume", Opcode::volume },           { "amplitude", Opcode::amplitude },
            { "tune", Opcode::tune },               { "pitch", Opcode::tune },
            { "transpose", Opcode::transpose },     { "offset", Opcode::offset },
            { "end", Opcode::end },                 { "delay", Opcode::delay },
            { "pan", Opcode::pan },                 { "width", Opcode::width },
            { "phase", Opcode::phase },             { "ampeg_attack", Opcode::ampegAttack },
            { "ampeg_hold", Opcode::ampegHold },    { "ampeg_decay", Opcode::ampegDecay },
            { "ampeg_sustain", Opcode::ampegSustain }, { "group", Opcode::group },
            { "off_by", Opcode::offBy },            { "region_label", Opcode::regionLabel },
            { "group_label", Opcode::groupLabel },  { "master_label", Opcode::masterLabel },
            { "loop_mode", Opcode::loopMode },      { "ampeg_release", Opcode::ampegRelease },
            { "amp_veltrack", Opcode::ampVeltrack }, { "note_polyphony", Opcode::notePolyphony },
            { "polyphony", Opcode::polyphony },     { "off_mode", Opcode::offMode },
            { "off_time", Opcode::offTime },
        };

        // The numbered families, by the name before the number. Longer names first where
        // one is the start of another.
        const std::pair<const char*, Opcode> numberedOpcodeNames[] {
            { "set_cc", Opcode::setCc },                       { "locc", Opcode::loCc },
            { "hicc", Opcode::hiCc },                          { "amplitude_oncc", Opcode::amplitudeCc },
            { "amplitude_curvecc", Opcode::amplitudeCurveCc }, { "amplitude_cc", Opcode::amplitudeCc },
            { "volume_oncc", Opcode::volumeCc },               { "volume_curvecc", Opcode::volumeCurveCc },
            { "gain_oncc", Opcode::volumeCc },                 { "gain_cc", Opcode::volumeCc },
            { "pan_oncc", Opcode::panCc },                     { "pan_curvecc", Opcode::panCurveCc },
            { "pan_cc", Opcode::panCc },                       { "tune_oncc", Opcode::tuneCc },
            { "tune_curvecc", Opcode::tuneCurveCc },           { "tune_cc", Opcode::tuneCc },
            { "pitch_oncc", Opcode::tuneCc },                  { "pitch_curvecc", Opcode::tuneCurveCc },
            { "offset_oncc", Opcode::offsetCc },               { "offset_cc", Opcode::offsetCc },
            { "delay_oncc", Opcode::delayCc },                 { "delay_cc", Opcode::delayCc },
            { "label_cc", Opcode::labelCc },                   { "amp_velcurve_", Opcode::ampVelcurve },
        };
        // clang-format on

        constexpr int numControllers = 128;

        struct OpcodeKey
        {
            Opcode opcode;
            int number = -1; // the controller of a numbered opcode

            bool operator== (const OpcodeKey& other) const { return opcode == other.opcode && number == other.number; }
        };

        std::optional<OpcodeKey> understoodOpcode (std::string_view name)
        {
            for (const auto& [text, opcode] : opcodeNames)
                if (name == text)
                    return OpcodeKey { opcode };

            for (const auto& [text, opcode] : numberedOpcodeNames)
            {
                const std::string_view prefix (text);

                if (name.size() <= prefix.size() || name.substr (0, prefix.size()) != prefix || name.size() - prefix.size() > 3)
                    continue;

                int number = 0;

                for (const auto c : name.substr (prefix.size()))
                {
                    if (! isAsciiDigit (c))
                        return {};

                    number = number * 10 + (c - '0');
                }

                return number < numControllers ? std::optional<OpcodeKey> (OpcodeKey { opcode, number }) : std::nullopt;
            }

            return {};
        }

        const char* nameOf (Opcode opcode)
        {
            for (const auto& [text, each] : opcodeNames)
                if (each == opcode)
                    return text;

            for (const auto& [text, each] : numberedOpcodeNames)
                if (each == opcode)
                    return text;

            return "";
        }

        // An opcode name as the report lists it: numbered ones by their family
        // ("amp_velcurve_N"), so that a kit's hundred variants make one entry.
        std::string familyOf (std::string_view name)
        {
            auto end = name.size();

            while (end > 0 && isAsciiDigit (name[end - 1]))
                --end;

            return end < name.size() && end > 0 ? std::string (name.substr (0, end)) + "N" : std::string (name);
        }

        // The opcodes of one header level, in the order given; a repeated opcode replaces
        // the earlier one but moves to the end, so that "key" followed by "lokey" (or the
        // other way round) means what it says.
        using OpcodeList = std::vector<std::pair<OpcodeKey, std::string>>;

        void setOpcode (OpcodeList& list, OpcodeKey key, std::string value)
        {
            list.erase (std::remove_if (list.begin(), list.end(), [key] (const auto& entry) { return entry.first == key; }), list.end());
            list.emplace_back (key, std::move (value));
        }

        // A controller's value (0 to 1) through one of the standard curves: 0 linear,
        // 1 bipolar, 2 and 3 the same inverted, 4 squared, 5 square root, 6 square root
        // inverted. Curves a kit defines itself read as linear.
        double throughCurve (double v, int curve)
        {
            switch (curve)
            {
                case 1: return 2.0 * v - 1.0;
                case 2: return 1.0 - v;
                case 3: return 1.0 - 2.0 * v;
                case 4: return v * v;
                case 5: return std::sqrt (v);
                case 6: return std::sqrt (1.0 - v);
                default: return v;
            }
        }

        struct SfzRegion
        {
            juce::String where; // "test.sfz line 12", for the report
            juce::File file;    // none for *silence
            int lokey = 0, hikey = 127, keycenter = 60;
            double keytrack = 100.0;
            int lovel = 1, hivel = 127;
            int seqPosition = 1;
            double lorand = 0.0, hirand = 1.0;
            double gainDb = 0.0, tune = 0.0, transpose = 0.0; // at the controllers' defaults
            juce::int64 offset = 0, end = -1;
            double delay = 0.0, pan = 0.0, width = 100.0;
            bool invert = false;
            double attack = 0.0, hold = 0.0, decay = 0.0, sustain = 100.0;
            juce::int64 group = 0, offBy = 0;
            juce::String regionLabel, groupLabel, masterLabel;
            double velocityTracking = 100.0;     // amp_veltrack, percent
            std::map<int, double> velocityCurve; // amp_velcurve_N: velocity -> gain, 0 to 1
            int polyphony = 0;                   // the least of note_polyphony and polyphony; 0: none
            std::string offMode { "fast" };      // how a stopped hit ends: fast, normal (its release) or time
            double offTime = 0.006, release = 0.001;
        };

        class SfzReader
        {
        public:
            SfzReader (const juce::File& folderIn, const juce::File& scratchIn, Kit& kitIn)
                : folder (folderIn), kit (kitIn), report (kitIn.skipped), scratch (scratchIn)
            {
            }

            void read (const std::string& text, const juce::String& fileLabel)
            {
                readText (text, fileLabel, 0);
                changeSection ({}, Section::none);
                buildInstruments();
                reportTallies();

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

                takeEmbeddedSamples (lines, fileLabel);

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

                // Directives may stand anywhere on a line, several to a line, after
                // headers and opcodes ("<group> #include ...", "#define $a 1 #define $b 2"):
                // the line is cut before each, and the pieces are read in order, each
                // with the names defined so far.
                std::vector<size_t> cuts { 0 };

                for (auto at = line.find ('#'); at != std::string_view::npos; at = line.find ('#', at + 1))
                    if (at > 0 && (line.compare (at, 7, "#define") == 0 || line.compare (at, 8, "#include") == 0))
                        cuts.push_back (at);

                cuts.push_back (line.size());

                for (size_t c = 0; c + 1 < cuts.size(); ++c)
                {
                    const auto piece = trimmed (line.substr (cuts[c], cuts[c + 1] - cuts[c]));

                    if (piece.empty())
                        continue;

                    if (piece[0] == '#')
                    {
                        if (piece.compare (0, 7, "#define") == 0)
                            define (piece.substr (7), where);
                        else if (piece.compare (0, 8, "#include") == 0)
                            include (substituted (piece.substr (8), where), where, depth);
                        else
                            report.add (where + ": unknown directive left out");

                        continue;
                    }

                    tokenise (substituted (piece, where), where);
                }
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

                // Included files are named from the top-level file's folder, whichever
                // file includes them, as players read them.
                juce::String problem;
                const auto file = names.resolve (folder, name, problem);

                if (problem.isNotEmpty())
                {
                    report.add (where + ": an included file, " + problem + ": " + shown (name));
                    return;
                }

                std::string text;

                if (! readTextFile (file, text, problem))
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
            // Embedded samples: "<sample> name=kick.wav encoding=base64 data=..." holds a
            // recording in the SFZ text itself. The data runs to the next header or
            // directive (base64 has neither '<' nor '#', but may hold "//"), so these
            // blocks are taken out before comments are, and replaced by their line
            // breaks. Each recording is written, under its own name, into a folder of
            // the import's scratch folder, and regions that name it play that file.
            static juce::String embeddedKey (const juce::String& name) { return name.trim().replaceCharacter ('\\', '/').toLowerCase(); }

            static bool decodeBase64 (std::string_view text, juce::MemoryBlock& out)
            {
                juce::MemoryOutputStream stream (out, false);
                juce::uint32 bits = 0;
                int count = 0;
                bool padded = false;

                for (const auto c : text)
                {
                    int value = -1;

                    if (c >= 'A' && c <= 'Z')
                        value = c - 'A';
                    else if (c >= 'a' && c <= 'z')
                        value = c - 'a' + 26;
                    else if (c >= '0' && c <= '9')
                        value = c - '0' + 52;
                    else if (c == '+' || c == '-')
                        value = 62;
                    else if (c == '/' || c == '_')
                        value = 63;
                    else if (c == '=')
                        padded = true;
                    else if (! isSpace (c))
                        return false;

                    if (value < 0)
                        continue;

                    if (padded)
                        return false; // data after the padding

                    bits = (bits << 6) | (juce::uint32) value;

                    if (++count == 4)
                    {
                        stream.writeByte ((char) (bits >> 16));
                        stream.writeByte ((char) (bits >> 8));
                        stream.writeByte ((char) bits);
                        bits = 0;
                        count = 0;
                    }
                }

                if (count == 1)
                    return false;

                if (count == 2)
                    stream.writeByte ((char) (bits >> 4));
                else if (count == 3)
                {
                    stream.writeByte ((char) (bits >> 10));
                    stream.writeByte ((char) (bits >> 2));
                }

                return true;
            }

            void takeEmbeddedSamples (std::string& text, const juce::String& fileLabel)
            {
                for (auto at = text.find ("<sample>"); at != std::string::npos; at = text.find ("<sample>", at + 1))
                {
                    const auto lineStart = text.rfind ('\n', at);
                    const auto before =
                        text.substr (lineStart == std::string::npos ? 0 : lineStart + 1, at - (lineStart == std::string::npos ? 0 : lineStart + 1));

                    if (before.find ("//") != std::string::npos)
                        continue; // commented out

                    const auto bodyStart = at + 8;
                    auto end = text.find_first_of ("<#", bodyStart);
                    if (end == std::string::npos)
                        end = text.size();

                    const auto lineNumber = 1 + std::count (text.begin(), text.begin() + (std::ptrdiff_t) at, '\n');
                    const auto where = fileLabel + " line " + juce::String ((int) lineNumber);
                    readEmbeddedSample (std::string_view (text).substr (bodyStart, end - bodyStart), where);

                    // The block becomes its line breaks, so that later lines keep their numbers.
                    for (auto i = at; i < end; ++i)
                        if (text[i] != '\n')
                            text[i] = ' ';
                }
            }

            void readEmbeddedSample (std::string_view body, const juce::String& where)
            {
                // The opcodes before data=: name and encoding, values running to the next opcode.
                const auto dataAt = body.find ("data=");
                const auto head = body.substr (0, dataAt == std::string_view::npos ? body.size() : dataAt);
                std::map<std::string, std::string> opcodes;

                for (size_t i = 0; i < head.size();)
                {
                    if (! opcodeStartsAt (head, i) || (i > 0 && ! isSpace (head[i - 1])))
                    {
                        ++i;
                        continue;
                    }

                    const auto equals = head.find ('=', i);
                    auto valueEnd = equals + 1;

                    while (valueEnd < head.size() && ! (isSpace (head[valueEnd - 1]) && opcodeStartsAt (head, valueEnd)))
                        ++valueEnd;

                    opcodes[std::string (head.substr (i, equals - i))] = std::string (trimmed (head.substr (equals + 1, valueEnd - equals - 1)));
                    i = valueEnd;
                }

                const auto name = fromUtf8 (opcodes["name"]).trim();

                if (name.isEmpty() || dataAt == std::string_view::npos)
                    return report.add (where + ": an embedded sample without a name or data left out");

                if (lowerAscii (opcodes["encoding"]) != "base64")
                    return report.add (where + ": embedded sample " + shown (name) + " is not in base64 (encoding=base64); left out");

                if (scratch == juce::File())
                    return report.add (where + ": embedded sample " + shown (name) + " left out (no folder to unpack it into)");

                juce::MemoryBlock bytes;

                if (! decodeBase64 (body.substr (dataAt + 5), bytes) || bytes.getSize() == 0)
                    return report.add (where + ": embedded sample " + shown (name) + " is not valid base64; left out");

                embeddedBytes += (juce::int64) bytes.getSize();

                if (embeddedBytes > (juce::int64) maxTextBytes)
                    return report.add (where + ": the embedded samples are too large; " + shown (name) + " left out");

                // Its own folder per sample, under its own (legal) name: the extension
                // tells the decoder its format.
                auto fileName =
                    juce::File::createLegalFileName (name.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false));
                if (fileName.isEmpty())
                    fileName = "sample";

                const auto holder = scratch.getChildFile ("embedded").getNonexistentChildFile ("sample", {}, false);
                const auto file = holder.getChildFile (fileName);

                if (! holder.createDirectory() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
                    return report.add (where + ": embedded sample " + shown (name) + " could not be written to " + holder.getFullPathName());

                embedded[embeddedKey (name)] = file;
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

                // Controllers' defaults: what the kit sounds like before anyone moves one.
                if (understood && understood->opcode == Opcode::setCc)
                {
                    if (auto number = parseNumber (value))
                        ccDefaults[(size_t) understood->number] = clampTo (*number, 0.0, 127.0);
                    else
                        report.add (where + ": unreadable " + shown (fromUtf8 (name)) + "=" + quoted (fromUtf8 (value)) + " left out");

                    return;
                }

                // Names for controllers and the loop mode (a hit always plays once)
                // change nothing here.
                if (understood && (understood->opcode == Opcode::labelCc || understood->opcode == Opcode::loopMode))
                    return;

                if (! understood || section == Section::control)
                {
                    const auto family = familyOf (name);

                    if (ignoredSeen.size() < (size_t) maxIgnoredOpcodes && ignoredSeen.insert (family).second)
                        kit.ignoredOpcodes.add (shown (fromUtf8 (family)));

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
                r.where = regionWhere;
                juce::String sample;
                double volume = 0.0, amplitude = 100.0;
                bool usable = true;

                // What the controllers change, by controller: summed or multiplied in at
                // their defaults once every level has been read.
                std::map<int, double> ampCc, volCc, panCc, tuneCc, offsetCc, delayCc;
                std::map<int, int> ampCurve, volCurve, panCurve, tuneCurve;
                std::map<int, double> loCc, hiCc;

                auto unreadable = [&] (OpcodeKey key, const std::string& value) {
                    const auto name = juce::String (nameOf (key.opcode)) + (key.number >= 0 ? juce::String (key.number) : juce::String());
                    report.add ("region at " + r.where + ": unreadable " + name + "=" + quoted (fromUtf8 (value)) + " left out");
                };

                auto keyValue = [&] (OpcodeKey op, const std::string& value) {
                    const auto key = parseKey (value);

                    if (! key)
                        unreadable (op, value);

                    return key;
                };

                auto numberValue = [&] (OpcodeKey op, const std::string& value, double lo, double hi, double& target) {
                    if (auto number = parseNumber (value))
                        target = clampTo (*number, lo, hi);
                    else
                        unreadable (op, value);
                };

                auto velocityValue = [&] (OpcodeKey op, const std::string& value, int& target) {
                    double v = target;
                    numberValue (op, value, 0.0, 127.0, v);
                    target = std::max (1, (int) std::lround (v));
                };

                auto perController = [&] (OpcodeKey op, const std::string& value, double lo, double hi, std::map<int, double>& target) {
                    double v = 0.0;
                    numberValue (op, value, lo, hi, v);
                    target[op.number] = v;
                };

                auto curveOf = [&] (OpcodeKey op, const std::string& value, std::map<int, int>& target) {
                    double v = 0.0;
                    numberValue (op, value, 0.0, 255.0, v);
                    target[op.number] = (int) v;
                };

                for (const auto* list : { &globalOpcodes, &masterOpcodes, &groupOpcodes, &regionOpcodes })
                {
                    for (const auto& [op, value] : *list)
                    {
                        switch (op.opcode)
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
                            case Opcode::hirand: numberValue (op, value, 0.0, 1.0, r.hirand); break;
                            case Opcode::volume: numberValue (op, value, -144.0, 24.0, volume); break;
                            case Opcode::amplitude: numberValue (op, value, 0.0, 100.0, amplitude); break;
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
                            case Opcode::delay: numberValue (op, value, 0.0, 10.0, r.delay); break;
                            case Opcode::pan: numberValue (op, value, -100.0, 100.0, r.pan); break;
                            case Opcode::width: numberValue (op, value, -100.0, 100.0, r.width); break;
                            case Opcode::phase: r.invert = lowerAscii (trimmed (value)) == "invert"; break;
                            case Opcode::ampegAttack: numberValue (op, value, 0.0, 100.0, r.attack); break;
                            case Opcode::ampegHold: numberValue (op, value, 0.0, 100.0, r.hold); break;
                            case Opcode::ampegDecay: numberValue (op, value, 0.0, 100.0, r.decay); break;
                            case Opcode::ampegSustain: numberValue (op, value, 0.0, 100.0, r.sustain); break;
                            case Opcode::group:
                            case Opcode::offBy:
                            {
                                double number = 0.0;
                                numberValue (op, value, -1.0e9, 1.0e9, number);
                                (op.opcode == Opcode::group ? r.group : r.offBy) = (juce::int64) number;
                                break;
                            }
                            case Opcode::regionLabel: r.regionLabel = fromUtf8 (value).trim(); break;
                            case Opcode::groupLabel: r.groupLabel = fromUtf8 (value).trim(); break;
                            case Opcode::masterLabel: r.masterLabel = fromUtf8 (value).trim(); break;
                            case Opcode::loCc: perController (op, value, 0.0, 127.0, loCc); break;
                            case Opcode::hiCc: perController (op, value, 0.0, 127.0, hiCc); break;
                            case Opcode::amplitudeCc: perController (op, value, 0.0, 100.0, ampCc); break;
                            case Opcode::amplitudeCurveCc: curveOf (op, value, ampCurve); break;
                            case Opcode::volumeCc: perController (op, value, -144.0, 48.0, volCc); break;
                            case Opcode::volumeCurveCc: curveOf (op, value, volCurve); break;
                            case Opcode::panCc: perController (op, value, -200.0, 200.0, panCc); break;
                            case Opcode::panCurveCc: curveOf (op, value, panCurve); break;
                            case Opcode::tuneCc: perController (op, value, -9600.0, 9600.0, tuneCc); break;
                            case Opcode::tuneCurveCc: curveOf (op, value, tuneCurve); break;
                            case Opcode::offsetCc: perController (op, value, -1.0e9, 1.0e9, offsetCc); break;
                            case Opcode::delayCc: perController (op, value, -10.0, 10.0, delayCc); break;
                            case Opcode::ampVeltrack: numberValue (op, value, -100.0, 100.0, r.velocityTracking); break;
                            case Opcode::ampVelcurve:
                            {
                                double gain = 0.0;
                                numberValue (op, value, 0.0, 1.0, gain);
                                r.velocityCurve[op.number] = gain;
                                break;
                            }
                            case Opcode::ampegRelease: numberValue (op, value, 0.0, 100.0, r.release); break;
                            case Opcode::offTime: numberValue (op, value, 0.0, 100.0, r.offTime); break;
                            case Opcode::offMode:
                            {
                                const auto mode = lowerAscii (trimmed (value));

                                if (mode == "fast" || mode == "normal" || mode == "time")
                                    r.offMode = mode;
                                else
                                    unreadable (op, value);
                                break;
                            }
                            case Opcode::notePolyphony:
                            case Opcode::polyphony:
                            {
                                double voices = 0.0;
                                numberValue (op, value, 1.0, 1.0e6, voices);
                                const auto limit = (int) std::min (voices, 1.0e6);

                                if (limit > 0)
                                    r.polyphony = r.polyphony == 0 ? limit : std::min (r.polyphony, limit);
                                break;
                            }
                            case Opcode::setCc:
                            case Opcode::labelCc:
                            case Opcode::loopMode:
                            default: break;
                        }
                    }
                }

                // Each controller at its default (set_cc, else 0), through its curve.
                const auto at = [this] (int controller, const std::map<int, int>& curves) {
                    const auto curve = curves.find (controller);
                    return throughCurve (ccDefaults[(size_t) controller] / 127.0, curve != curves.end() ? curve->second : 0);
                };

                for (const auto& [controller, lo] : loCc)
                    if (ccDefaults[(size_t) controller] < lo)
                        usable = false;

                for (const auto& [controller, hi] : hiCc)
                    if (ccDefaults[(size_t) controller] > hi)
                        usable = false;

                if (! usable)
                    return tally ("are not played with the controllers at their defaults (locc/hicc)", r.where);

                for (const auto& [controller, percent] : ampCc)
                    amplitude *= percent / 100.0 * at (controller, ampCurve);

                for (const auto& [controller, db] : volCc)
                    volume += db * at (controller, volCurve);

                for (const auto& [controller, amount] : panCc)
                    r.pan += amount * at (controller, panCurve);

                for (const auto& [controller, cents] : tuneCc)
                    r.tune += cents * at (controller, tuneCurve);

                for (const auto& [controller, frames] : offsetCc)
                    r.offset = std::max<juce::int64> (0, r.offset + (juce::int64) (frames * at (controller, {})));

                for (const auto& [controller, seconds] : delayCc)
                    r.delay = clampTo (r.delay + seconds * at (controller, {}), 0.0, 10.0);

                r.pan = clampTo (r.pan, -100.0, 100.0);
                r.gainDb = clampTo (volume + (amplitude > 0.0 ? 20.0 * std::log10 (amplitude / 100.0) : -144.0), -144.0, 48.0);

                if (sample.isEmpty())
                    return tally ("have no sample", r.where);

                const bool silence = sample.trim() == "*silence";

                if (sample.startsWithChar ('*') && ! silence)
                    return tally ("use built-in sounds (" + shown (sample) + "), left out", r.where);

                if (! silence && amplitude <= 0.0)
                    return tally ("are silent with the controllers at their defaults", r.where);

                if (r.lokey < 0 || r.hikey < 0 || r.lokey > 127 || r.hikey > 127)
                    return tally ("have keys outside 0 to 127 (left out)", r.where);

                if (r.lokey > r.hikey)
                    return tally ("have lokey above hikey (left out)", r.where);

                if (r.lovel > r.hivel)
                    return tally ("have lovel above hivel (left out)", r.where);

                if (r.end >= 0 && (r.end == 0 || r.end <= r.offset))
                    return tally ("have zero length (left out)", "zero-length region (" + shown (sample) + ") at " + r.where);

                if (! silence)
                {
                    // Sample paths as players resolve them: after default_path, from the
                    // top-level file's folder, or absolute.
                    juce::String problem;
                    const auto written = defaultPath + sample;
                    const auto embeddedFile = embedded.find (embeddedKey (sample));

                    if (embeddedFile != embedded.end())
                        r.file = embeddedFile->second;
                    else
                        r.file = names.resolve (folder, written, problem);

                    if (problem.isNotEmpty())
                        return tally ("name sample files that cannot be read", problem + ": " + shown (written) + " (" + r.where + ")");
                }

                r.keycenter = juce::jlimit (-128, 255, r.keycenter);
                regions.push_back (std::move (r));
            }

            // Problems that every region of a kit may share are counted, and said once
            // with the first example: "96 regions use ..., e.g. mappings/x.sfz line 8".
            void tally (const juce::String& reason, const juce::String& example)
            {
                auto& entry = tallies[reason];

                if (entry.count++ == 0)
                {
                    entry.example = example;
                    tallyOrder.push_back (reason);
                }
            }

            void reportTallies()
            {
                for (const auto& reason : tallyOrder)
                {
                    const auto& entry = tallies[reason];
                    auto said = reason;

                    // One region: the verb in the singular.
                    if (entry.count == 1)
                        for (const auto& [plural, singular] : { std::pair<const char*, const char*> { "are ", "is " },
                                                                { "have ", "has " },
                                                                { "use ", "uses " },
                                                                { "name ", "names " } })
                            if (said.startsWith (plural))
                                said = singular + said.substring ((int) std::strlen (plural));

                    report.add (juce::String (entry.count) + (entry.count == 1 ? " region " : " regions ") + said + ", e.g. " + entry.example);
                }
            }

            // A hit's gain at each velocity, as SFZ players give it: the curve
            // amp_velcurve_N draws through its points (from 0 at velocity 0 to 1 at 127
            // where the kit sets no ends), else the square of velocity / 127; tracked by
            // amp_veltrack percent (0: every velocity at full gain; negative: inverted).
            static std::vector<float> velocityGainsOf (const SfzRegion& r)
            {
                auto points = r.velocityCurve;
                points.emplace (0, 0.0);
                points.emplace (127, 1.0);
                const auto track = r.velocityTracking / 100.0;
                std::vector<float> gains (128);

                const auto curve = [&] (int v) {
                    if (r.velocityCurve.empty())
                        return (v / 127.0) * (v / 127.0);

                    auto above = points.lower_bound (v);
                    if (above->first == v)
                        return above->second;

                    auto below = std::prev (above);
                    return below->second + (above->second - below->second) * (v - below->first) / (above->first - below->first);
                };

                for (int v = 0; v < 128; ++v)
                    gains[(size_t) v] = (float) (track >= 0.0 ? 1.0 - track + track * curve (v) : 1.0 + track - track * curve (127 - v));

                return gains;
            }

            // How long a stopped hit takes to fade: off_mode=fast is the track's own short
            // fade, normal the region's ampeg_release, time its off_time.
            static double offSecondsOf (const SfzRegion& r)
            {
                if (r.offMode == "normal")
                    return std::max (r.release, 0.001);

                if (r.offMode == "time")
                    return std::max (r.offTime, 0.001);

                return -1.0;
            }

            static SampleRef partOf (const SfzRegion& r, int key)
            {
                SampleRef part;
                part.file = r.file;
                part.offset = r.offset;
                part.end = r.end;
                part.gainDb = (float) r.gainDb;
                part.pitchCents = (float) clampTo ((key - r.keycenter) * r.keytrack + r.tune + r.transpose * 100.0, -9600.0, 9600.0);
                part.pan = (float) (r.pan / 100.0);
                part.width = (float) (r.width / 100.0);
                part.invert = r.invert;
                part.delaySeconds = r.delay;

                // A random range that is not the whole: the take plays for those values.
                if (r.lorand > 0.0 || r.hirand < 1.0)
                {
                    part.randomLo = (float) r.lorand;
                    part.randomHi = (float) std::max (r.hirand, r.lorand + 1.0e-3);
                }

                if (r.attack > 0.0 || r.sustain < 100.0)
                {
                    part.attack = r.attack;
                    part.hold = r.hold;
                    part.decay = r.decay;
                    part.sustain = (float) (r.sustain / 100.0);
                }

                return part;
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

                    // Every region a hit selects sounds: a velocity range holds the regions
                    // that cover it (the velocity ranges of all regions are cut at every
                    // boundary, and neighbours that select the same regions are one
                    // layer); within it, the regions that share a sequence position and
                    // a random range are one take, sounding together (one per microphone),
                    // and the takes play in round-robin order.
                    std::set<int> bounds { 1, 128 };

                    for (auto index : indices)
                    {
                        bounds.insert (regions[index].lovel);
                        bounds.insert (regions[index].hivel + 1);
                    }

                    std::vector<std::pair<std::pair<int, int>, std::vector<size_t>>> ranges; // velocities, regions

                    for (auto b = bounds.begin(); std::next (b) != bounds.end(); ++b)
                    {
                        const auto lo = *b, hi = *std::next (b) - 1;
                        std::vector<size_t> selected;

                        for (auto index : indices)
                            if (regions[index].lovel <= lo && regions[index].hivel >= hi)
                                selected.push_back (index);

                        if (selected.empty())
                            continue;

                        if (! ranges.empty() && ranges.back().second == selected && ranges.back().first.second + 1 == lo)
                            ranges.back().first.second = hi;
                        else
                            ranges.push_back ({ { lo, hi }, selected });
                    }

                    if ((int) ranges.size() > maxLayers)
                    {
                        report.add ("key " + juce::String (key) + ": more than " + juce::String (maxLayers) + " velocity layers; the rest left out");
                        ranges.resize ((size_t) maxLayers);
                    }

                    for (const auto& [velocities, selected] : ranges)
                    {
                        // Takes in order of sequence position, then of random range.
                        std::vector<std::vector<size_t>> takes;

                        for (auto index : selected)
                        {
                            const auto& r = regions[index];
                            auto same = std::find_if (takes.begin(), takes.end(), [&] (const std::vector<size_t>& t) {
                                const auto& first = regions[t.front()];
                                return first.seqPosition == r.seqPosition && first.lorand == r.lorand && first.hirand == r.hirand;
                            });

                            if (same != takes.end())
                                same->push_back (index);
                            else
                                takes.push_back ({ index });
                        }

                        std::stable_sort (takes.begin(), takes.end(), [this] (const std::vector<size_t>& a, const std::vector<size_t>& b) {
                            const auto& ra = regions[a.front()];
                            const auto& rb = regions[b.front()];
                            return ra.seqPosition != rb.seqPosition ? ra.seqPosition < rb.seqPosition : ra.lorand < rb.lorand;
                        });

                        if ((int) takes.size() > maxTakes)
                        {
                            report.add ("key " + juce::String (key) + ": more than " + juce::String (maxTakes)
                                        + " takes in one layer; the rest left out");
                            takes.resize ((size_t) maxTakes);
                        }

                        Layer layer;
                        layer.loVel = velocities.first;
                        layer.hiVel = velocities.second;

                        for (const auto& take : takes)
                        {
                            // The first region that sounds leads; silence only chokes.
                            auto parts = take;
                            std::stable_partition (parts.begin(), parts.end(), [this] (size_t index) { return regions[index].file != juce::File(); });

                            auto ref = partOf (regions[parts.front()], key);

                            for (size_t p = 1; p < parts.size(); ++p)
                                if (regions[parts[p]].file != juce::File())
                                    ref.alsoSounding.push_back (partOf (regions[parts[p]], key));

                            layer.takes.push_back (std::move (ref));
                        }

                        instrument.layers.push_back (std::move (layer));
                    }

                    instrument.velocityGains = velocityGainsOf (regions[indices.front()]);
                    instrument.offSeconds = offSecondsOf (regions[indices.front()]);

                    for (auto i : indices)
                        if (regions[i].polyphony > 0)
                            instrument.polyphony =
                                instrument.polyphony == 0 ? regions[i].polyphony : std::min (instrument.polyphony, regions[i].polyphony);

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

            const juce::File folder; // the top-level file's: every path is named from here
            Kit& kit;
            Report report;
            FolderNames names;
            const juce::File scratch;                    // where embedded samples are written; none: they are left out
            std::map<juce::String, juce::File> embedded; // by embeddedKey of their name
            juce::int64 embeddedBytes = 0;
            std::array<double, numControllers> ccDefaults {};

            struct Tally
            {
                int count = 0;
                juce::String example;
            };

            std::map<juce::String, Tally> tallies;
            std::vector<juce::String> tallyOrder;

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

        Kit readSfzString (const std::string& text, const juce::File& folder, const juce::String& kitName, const juce::String& fileLabel,
                           const juce::File& scratch)
        {
            Kit kit;
            kit.name = kitName;

            if (text.size() > maxTextBytes)
            {
                kit.skipped.add ("the SFZ file is too large");
                return kit;
            }

            SfzReader reader (folder, scratch, kit);
            reader.read (text, fileLabel);
            return kit;
        }
    } // namespace

    Kit readSfzText (const juce::String& sfzText, const juce::File& folder, const juce::String& kitName, const juce::File& scratchFolder)
    {
        const auto bytes = sfzText.toStdString();
        return readSfzString (textFromBytes (bytes.data(), bytes.size()), folder, kitName,
                              kitName.isNotEmpty() ? kitName + ".sfz" : juce::String ("the SFZ file"), scratchFolder);
    }

    Kit readSfz (const juce::File& sfzFile, const juce::File& scratchFolder)
    {
        std::string text;
        juce::String problem;
        const auto name = sfzFile.getFileNameWithoutExtension();

        if (! readTextFile (sfzFile, text, problem))
            return failedKit (name, problem);

        return readSfzString (text, sfzFile.getParentDirectory(), name, sfzFile.getFileName(), scratchFolder);
    }
} // namespace zembatrix::kitimport
