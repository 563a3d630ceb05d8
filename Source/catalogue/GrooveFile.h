#pragma once

#include <string>
#include <vector>

// The groove files (Resources/grooves/*.groove, described in the README there): one
// style's grooves as text, a track per line on a step grid. This reads and checks one
// file; the build runs it over every file (tools/grooves) and compiles the result in, so
// that a malformed groove stops the build with its file, line and reason. Plain C++, no
// JUCE: it runs at build time.
namespace zembatrix::groovefile
{
    // Positions are in ticks of a quarter note: fine enough that every step of every
    // meter and every feel offset (in percent of a step) lands on a whole tick.
    constexpr int ticksPerQuarter = 9600;

    enum class Kind
    {
        main,
        variation,
        fill,
        breakdown, // "break"
        intro,
        ending
    };

    const char* kindName (Kind);

    // One hit: where in the groove (0 to the groove's length, feel included, wrapped),
    // which track (0 to 7) and how hard (1 to 127). `step` is the grid step it sits on,
    // `feelTicks` how far the feel moved it from that step, and `fromIntensity` the
    // intensity (0 to 100) from which it plays: at the default, 50, every hit marked 50 or
    // less plays.
    struct Hit
    {
        int tick;
        int track;
        int velocity;
        int step;
        int feelTicks = 0;
        int fromIntensity = 0;
    };

    // The intensity at which a groove plays every line that carries no mark, and no line
    // marked above it: the grooves as they were written.
    constexpr int defaultIntensity = 50;

    struct Groove
    {
        std::string name;
        Kind kind = Kind::main;
        int numerator = 4, denominator = 4, bars = 1, stepsPerBar = 16;
        int lengthTicks = 0;   // bars x the bar's length
        std::vector<Hit> hits; // in time order, then track order
        int line = 0;          // where it begins in its file
    };

    struct Style
    {
        std::string name;
        int tempo = 120;
        std::vector<Groove> grooves;
    };

    // A file read: the style, or the first problem as "LINE: reason".
    struct Result
    {
        Style style;
        std::string error;
    };

    // A factory kit: its name and the instrument on each of its tracks. The style must be
    // one of these kits, and a track line must name the instrument its kit has there.
    struct Kit
    {
        std::string name;
        std::vector<std::string> instruments;
    };

    Result read (const std::string& text, const std::vector<Kit>& kits);
} // namespace zembatrix::groovefile
