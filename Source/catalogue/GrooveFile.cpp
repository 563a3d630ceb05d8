#include "catalogue/GrooveFile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

namespace zembatrix::groovefile
{
    namespace
    {
        struct Problem
        {
            int line;
            std::string reason;
        };

        std::string trim (const std::string& s)
        {
            const auto first = s.find_first_not_of (" \t\r");
            const auto last = s.find_last_not_of (" \t\r");
            return first == std::string::npos ? std::string() : s.substr (first, last - first + 1);
        }

        std::vector<std::string> words (const std::string& s)
        {
            std::vector<std::string> result;
            std::istringstream in (s);
            for (std::string w; in >> w;)
                result.push_back (w);
            return result;
        }

        // A whole number of at most `maxDigits` digits with an optional sign, or false.
        bool readInt (const std::string& text, int& value, int maxDigits = 4)
        {
            const auto digits = text.substr (text[0] == '-' || text[0] == '+' ? 1 : 0);

            if (digits.empty() || (int) digits.size() > maxDigits
                || ! std::all_of (digits.begin(), digits.end(), [] (unsigned char c) { return std::isdigit (c) != 0; }))
                return false;

            value = std::stoi (text);
            return true;
        }

        std::map<char, int> defaultVelocities()
        {
            return { { 'X', 118 }, { 'x', 88 }, { 'o', 100 }, { 'm', 72 }, { 's', 108 }, { 'b', 96 }, { 'h', 60 }, { 't', 56 }, { 'g', 38 } };
        }

        // "X=118 x=88 ...": each letter must be a hit letter, each value 1 to 127.
        void readVelocities (const std::vector<std::string>& parts, std::map<char, int>& velocities, int line)
        {
            if (parts.size() < 2)
                throw Problem { line, "velocity needs LETTER=VALUE pairs" };

            for (size_t i = 1; i < parts.size(); ++i)
            {
                const auto& pair = parts[i];
                int value = 0;

                if (pair.size() < 3 || pair[1] != '=' || velocities.count (pair[0]) == 0 || ! readInt (pair.substr (2), value, 3) || value < 1
                    || value > 127)
                    throw Problem { line, "'" + pair + "' is not a hit letter and a velocity from 1 to 127" };

                velocities[pair[0]] = value;
            }
        }

        bool validName (const std::string& name)
        {
            return ! name.empty() && name.size() <= 24
                   && std::all_of (name.begin(), name.end(), [] (unsigned char c) { return std::isalnum (c) != 0 || c == ' ' || c == '-'; });
        }

        bool kindFrom (const std::string& word, Kind& kind)
        {
            const std::pair<const char*, Kind> kinds[] { { "main", Kind::main },       { "variation", Kind::variation }, { "fill", Kind::fill },
                                                         { "break", Kind::breakdown }, { "intro", Kind::intro },         { "ending", Kind::ending } };

            for (const auto& [name, value] : kinds)
                if (word == name)
                {
                    kind = value;
                    return true;
                }

            return false;
        }

        // The groove being read, until its "end".
        struct Building
        {
            Groove groove;
            bool hasKind = false, hasMeter = false, hasBars = false;
            std::map<char, int> velocities;
            std::map<std::string, std::vector<int>> feels; // "" is the plain feel
            std::vector<std::vector<bool>> stepsStruck;    // per track: the steps its lines strike
            std::vector<int> linesOf;                      // per track: how many lines it has
            int stepsPerBar = 0;
        };

        int barTicks (const Groove& g) { return ticksPerQuarter * 4 * g.numerator / g.denominator; }

        bool stepsFitMeter (const Groove& g, int steps)
        {
            if (g.denominator == 4)
                return steps == 4 * g.numerator;

            return steps == g.numerator || steps == 2 * g.numerator; // eighths or sixteenths of /8
        }

        void readTrackLine (Building& b, const std::vector<std::string>& parts, const std::string& text, const Kit& kit, int line)
        {
            auto& g = b.groove;

            if (! (b.hasKind && b.hasMeter && b.hasBars))
                throw Problem { line, "kind, meter and bars come before the first track line" };

            int track = 0;
            const auto numTracks = (int) kit.instruments.size();
            if (! readInt (parts[0], track, 2) || track < 1 || track > numTracks)
                throw Problem { line, "'" + parts[0] + "' is not a track from 1 to " + std::to_string (numTracks) };

            if (parts.size() < 3)
                throw Problem { line, "a track line is: TRACK INSTRUMENT |grid| [FEEL] [from INTENSITY]" };

            const auto& expected = kit.instruments[(size_t) track - 1];
            if (parts[1] != expected)
                throw Problem { line, "track " + std::to_string (track) + " of " + kit.name + " is " + expected + ", not " + parts[1] };

            // The grid: from the first '|' to the last one, without spaces.
            const auto open = text.find ('|'), close = text.rfind ('|');
            if (open == std::string::npos || close == open)
                throw Problem { line, "the grid must begin and end with '|'" };

            const auto grid = text.substr (open, close - open + 1);
            if (grid.find_first_of (" \t") != std::string::npos)
                throw Problem { line, "the grid may not hold spaces" };

            // After the grid: a feel's name, then "from N", each optional.
            auto rest = words (text.substr (close + 1));
            int fromIntensity = 0;
            bool marked = false;

            if (rest.size() >= 2 && rest[rest.size() - 2] == "from")
            {
                if (! readInt (rest.back(), fromIntensity, 3) || fromIntensity < 0 || fromIntensity > 100)
                    throw Problem { line, "'from' takes an intensity from 0 to 100" };

                marked = true;
                rest.resize (rest.size() - 2);
            }

            if (rest.size() > 1 || (rest.size() == 1 && rest[0] == "from"))
                throw Problem { line, "only a feel's name and 'from INTENSITY' may follow the grid" };

            // A track's further lines hold strokes that join or leave at another intensity:
            // each is marked, and no two lines of a track strike the same step.
            auto& lines = b.linesOf[(size_t) track - 1];

            if (lines > 0 && ! marked)
                throw Problem { line,
                                "track " + std::to_string (track) + " has a line already in this groove; a further line needs 'from INTENSITY'" };

            ++lines;

            const auto feelName = rest.empty() ? std::string() : rest[0];
            if (! feelName.empty() && b.feels.count (feelName) == 0)
                throw Problem { line, "no feel named '" + feelName + "' in this groove" };

            std::vector<std::string> barsText;
            for (size_t from = 1; from < grid.size();)
            {
                const auto to = grid.find ('|', from);
                barsText.push_back (grid.substr (from, to - from));
                from = to + 1;
            }

            if ((int) barsText.size() != g.bars)
                throw Problem { line, "the grid has " + std::to_string (barsText.size()) + " bars, the groove " + std::to_string (g.bars) };

            for (const auto& bar : barsText)
            {
                const auto steps = (int) bar.size();

                if (b.stepsPerBar == 0)
                {
                    if (! stepsFitMeter (g, steps))
                        throw Problem { line, std::to_string (steps) + " steps do not make a bar of " + std::to_string (g.numerator) + "/"
                                                  + std::to_string (g.denominator) };
                    b.stepsPerBar = steps;
                }
                else if (steps != b.stepsPerBar)
                {
                    throw Problem { line,
                                    "every bar of the groove needs " + std::to_string (b.stepsPerBar) + " steps, not " + std::to_string (steps) };
                }
            }

            // Feels must divide the bar.
            for (const auto& [name, values] : b.feels)
                if (b.stepsPerBar % (int) values.size() != 0)
                    throw Problem { line, "the feel" + (name.empty() ? std::string() : " '" + name + "'") + " has " + std::to_string (values.size())
                                              + " values, which do not divide " + std::to_string (b.stepsPerBar) + " steps" };

            g.stepsPerBar = b.stepsPerBar;
            const auto stepTicks = barTicks (g) / b.stepsPerBar;
            const auto feelIt = b.feels.find (feelName);
            const std::vector<int>* feel = feelIt != b.feels.end() ? &feelIt->second : nullptr;

            for (int bar = 0; bar < g.bars; ++bar)
            {
                for (int s = 0; s < b.stepsPerBar; ++s)
                {
                    const auto c = barsText[(size_t) bar][(size_t) s];

                    if (c == '.')
                        continue;

                    const auto velocity = b.velocities.find (c);
                    if (velocity == b.velocities.end())
                        throw Problem { line, std::string ("'") + c + "' is not a hit letter (X x o m s b h t g) or a rest (.)" };

                    const auto step = bar * b.stepsPerBar + s;
                    auto& struck = b.stepsStruck[(size_t) track - 1];
                    struck.resize ((size_t) (g.bars * b.stepsPerBar), false);

                    if (struck[(size_t) step])
                        throw Problem { line,
                                        "track " + std::to_string (track) + " strikes step " + std::to_string (step) + " on another line already" };

                    struck[(size_t) step] = true;
                    const auto offset = feel != nullptr ? (*feel)[(size_t) s % feel->size()] * stepTicks / 100 : 0;
                    const auto tick = ((step * stepTicks + offset) % g.lengthTicks + g.lengthTicks) % g.lengthTicks;
                    g.hits.push_back ({ tick, track - 1, velocity->second, step, offset, fromIntensity });
                }
            }
        }

        Style readStyle (const std::string& text, const std::vector<Kit>& kits)
        {
            Style style;
            const Kit* kit = nullptr;
            std::map<char, int> fileVelocities = defaultVelocities();
            bool hasTempo = false;
            std::optional<Building> building;
            std::istringstream in (text);
            int line = 0;

            for (std::string raw; std::getline (in, raw);)
            {
                ++line;
                const auto lineText = trim (raw.substr (0, raw.find ('#')));

                if (lineText.empty())
                    continue;

                const auto parts = words (lineText);
                const auto& keyword = parts[0];
                const auto argument = trim (lineText.substr (keyword.size()));

                if (kit == nullptr && keyword != "style")
                    throw Problem { line, "a groove file begins with 'style NAME'" };

                if (keyword == "style")
                {
                    if (kit != nullptr)
                        throw Problem { line, "one style per file" };

                    for (const auto& k : kits)
                        if (k.name == argument)
                            kit = &k;

                    if (kit == nullptr)
                        throw Problem { line, "'" + argument + "' is not a factory kit" };

                    style.name = argument;
                }
                else if (keyword == "tempo")
                {
                    if (hasTempo || building.has_value())
                        throw Problem { line, "tempo is given once, before the grooves" };

                    if (parts.size() != 2 || ! readInt (parts[1], style.tempo, 3) || style.tempo < 40 || style.tempo > 240)
                        throw Problem { line, "tempo must be a whole number of BPM from 40 to 240" };

                    hasTempo = true;
                }
                else if (keyword == "velocity")
                {
                    readVelocities (parts, building.has_value() ? building->velocities : fileVelocities, line);
                }
                else if (keyword == "groove")
                {
                    if (building.has_value())
                        throw Problem { line, "the groove '" + building->groove.name + "' has no 'end'" };

                    if (! validName (argument))
                        throw Problem { line, "a groove's name is 1 to 24 letters, digits, spaces or '-'" };

                    for (const auto& g : style.grooves)
                        if (g.name == argument)
                            throw Problem { line, "there is a groove named '" + argument + "' already" };

                    building.emplace();
                    building->groove.name = argument;
                    building->groove.line = line;
                    building->velocities = fileVelocities;
                    building->stepsStruck.assign (kit->instruments.size(), {});
                    building->linesOf.assign (kit->instruments.size(), 0);
                }
                else if (! building.has_value())
                {
                    throw Problem { line, "'" + keyword + "' belongs inside a groove" };
                }
                else if (keyword == "kind")
                {
                    if (parts.size() != 2 || ! kindFrom (parts[1], building->groove.kind))
                        throw Problem { line, "kind is main, variation, fill, break, intro or ending" };
                    building->hasKind = true;
                }
                else if (keyword == "meter")
                {
                    auto& g = building->groove;
                    const auto slash = argument.find ('/');
                    const auto meter = slash == std::string::npos ? std::string() : argument;

                    if (meter != "2/4" && meter != "4/4" && meter != "6/8" && meter != "12/8")
                        throw Problem { line, "meter is 2/4, 4/4, 6/8 or 12/8" };

                    g.numerator = std::stoi (meter.substr (0, slash));
                    g.denominator = std::stoi (meter.substr (slash + 1));
                    building->hasMeter = true;
                }
                else if (keyword == "bars")
                {
                    auto& g = building->groove;
                    if (parts.size() != 2 || ! readInt (parts[1], g.bars, 1) || (g.bars != 1 && g.bars != 2 && g.bars != 4))
                        throw Problem { line, "bars is 1, 2 or 4" };
                    building->hasBars = true;
                }
                else if (keyword == "feel")
                {
                    // "feel V..." or "feel NAME V...": offsets in percent of a step.
                    const auto named = parts.size() > 1 && ! std::isdigit ((unsigned char) parts[1].back());
                    const auto name = named ? parts[1] : std::string();
                    std::vector<int> values;

                    for (size_t i = named ? 2 : 1; i < parts.size(); ++i)
                    {
                        int v = 0;
                        if (! readInt (parts[i], v, 2) || v < -50 || v > 50)
                            throw Problem { line, "'" + parts[i] + "' is not an offset from -50 to 50 (percent of a step)" };
                        values.push_back (v);
                    }

                    if (values.empty())
                        throw Problem { line, "a feel needs at least one offset" };

                    if (building->feels.count (name) != 0)
                        throw Problem { line, "the feel" + (named ? " '" + name + "'" : std::string()) + " is given twice" };

                    building->feels[name] = values;
                }
                else if (keyword == "end")
                {
                    auto& g = building->groove;

                    if (! (building->hasKind && building->hasMeter && building->hasBars))
                        throw Problem { line, "the groove '" + g.name + "' needs its kind, meter and bars" };

                    if (g.hits.empty())
                        throw Problem { line, "the groove '" + g.name + "' plays no hit" };

                    // At the lowest intensity a groove still plays its core.
                    if (std::none_of (g.hits.begin(), g.hits.end(), [] (const Hit& h) { return h.fromIntensity == 0; }))
                        throw Problem { line, "the groove '" + g.name + "' plays no hit at intensity 0: its core lines carry no mark" };

                    if (g.kind == Kind::fill && g.bars != 1)
                        throw Problem { g.line, "a fill is one bar" };

                    std::stable_sort (g.hits.begin(), g.hits.end(),
                                      [] (const Hit& a, const Hit& b) { return a.tick != b.tick ? a.tick < b.tick : a.track < b.track; });
                    style.grooves.push_back (std::move (g));
                    building.reset();
                }
                else if (std::isdigit ((unsigned char) keyword[0]))
                {
                    auto& g = building->groove;
                    g.lengthTicks = barTicks (g) * g.bars;
                    readTrackLine (*building, parts, lineText, *kit, line);
                }
                else
                {
                    throw Problem { line, "unknown word '" + keyword + "'" };
                }
            }

            if (building.has_value())
                throw Problem { line, "the groove '" + building->groove.name + "' has no 'end'" };

            if (kit == nullptr)
                throw Problem { line, "a groove file begins with 'style NAME'" };

            if (! hasTempo)
                throw Problem { line, "the file gives no tempo" };

            const auto has = [&style] (std::initializer_list<Kind> kinds) {
                return std::any_of (style.grooves.begin(), style.grooves.end(),
                                    [&kinds] (const Groove& g) { return std::find (kinds.begin(), kinds.end(), g.kind) != kinds.end(); });
            };

            if (! has ({ Kind::main }) || ! has ({ Kind::variation }) || ! has ({ Kind::fill })
                || ! has ({ Kind::breakdown, Kind::intro, Kind::ending }))
                throw Problem { line, "a style needs a main groove, a variation, a fill and a break, intro or ending" };

            return style;
        }
    } // namespace

    const char* kindName (Kind kind)
    {
        switch (kind)
        {
            case Kind::main: return "main";
            case Kind::variation: return "variation";
            case Kind::fill: return "fill";
            case Kind::breakdown: return "break";
            case Kind::intro: return "intro";
            case Kind::ending: return "ending";
        }

        return "";
    }

    Result read (const std::string& text, const std::vector<Kit>& kits)
    {
        try
        {
            return { readStyle (text, kits), {} };
        }
        catch (const Problem& problem)
        {
            return { {}, std::to_string (problem.line) + ": " + problem.reason };
        }
    }
} // namespace zembatrix::groovefile
