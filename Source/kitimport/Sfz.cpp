#include "kitimport/ImportCommon.h"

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
    } // namespace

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
} // namespace zembatrix::kitimport
