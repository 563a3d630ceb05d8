#pragma once

#include "catalogue/GrooveFile.h"

#include <string_view>

// The grooves of the sixteen styles, compiled in from Resources/grooves (see the README
// there): for every factory kit, in the kit table's order, its style's grooves, each a
// loop of hits on track numbers. Constant data, safe on any thread.
namespace zembatrix::grooves
{
    using groovefile::Kind;
    using groovefile::ticksPerQuarter;

    using groovefile::defaultIntensity;

    struct Hit
    {
        int tick;                    // from the groove's start, in ticks of a quarter note, feel included
        unsigned char track;         // 0 to 7
        unsigned char velocity;      // 1 to 127
        unsigned short stepTicks;    // the length of the step it sits on
        short feelTicks;             // how far the style's feel moved it from its step
        unsigned char fromIntensity; // 0 to 100: it plays at this intensity and above

        bool playsAt (int intensity) const noexcept { return intensity >= fromIntensity; }
    };

    struct Groove
    {
        const char* style;
        const char* name;
        Kind kind;
        int numerator, denominator, bars, stepsPerBar;
        int lengthTicks;
        const Hit* hits; // in time order
        int numHits;
        int maxFeelTicks; // the largest feel offset of any hit, either way

        int barTicks() const noexcept { return lengthTicks / bars; }
        double lengthQuarters() const noexcept { return (double) lengthTicks / ticksPerQuarter; }
        double barQuarters() const noexcept { return (double) barTicks() / ticksPerQuarter; }

        // Looping grooves (main, variation) repeat; the others play once.
        bool loops() const noexcept { return kind == Kind::main || kind == Kind::variation; }
    };

    struct Style
    {
        const char* name;
        int tempo; // its usual tempo in BPM
        const Groove* grooves;
        int numGrooves;
    };

    // Every style, one per factory kit and in the same order.
    int numStyles() noexcept;
    const Style& style (int index) noexcept;

    // Every groove has an index from 0 to numGrooves() - 1, style by style.
    int numGrooves() noexcept;
    const Groove& groove (int index) noexcept;

    // The index of "STYLE/NAME" ("Samba Reggae/Main"), or -1.
    int indexOf (std::string_view styleSlashName) noexcept;

    // The style's main groove's index, or -1 for a name that is no style.
    int mainOf (std::string_view styleName) noexcept;
} // namespace zembatrix::grooves
