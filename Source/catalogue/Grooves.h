#pragma once

#include "catalogue/GrooveFile.h"

#include <cstdint>
#include <optional>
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

    // A groove's style (its index), and where it stands among its style's grooves (1 for
    // the first); the index of a style's n-th groove (1 for the first), or -1.
    int styleOf (int grooveIndex) noexcept;
    int placeInStyle (int grooveIndex) noexcept;
    int nthOfStyle (int styleIndex, int n) noexcept;

    // The style's first groove of a kind, or -1.
    int firstOfKind (int styleIndex, Kind kind) noexcept;

    //==============================================================================
    // How the grooves are played. Intensity, 0 to 100: at 50 every groove plays as
    // written; lower, only the hits marked for it (down to the core at 0); higher, the
    // hits added for it as well. Humanise, 0 to 100: small changes of each hit's time and
    // velocity, larger on soft strokes than on accents, the same at the same place in the
    // timeline every time. Feel, 0 to 200: how much of the style's own micro-timing
    // sounds (0 straight on the grid, 100 as written, 200 twice as much).
    struct Playing
    {
        float intensity = (float) defaultIntensity, humanise = 0.0f, feel = 100.0f;

        // Every hit where it is written: nothing moves, nothing is randomised.
        bool movesNothing() const noexcept { return humanise <= 0.0f && feel == 100.0f; }
        int wholeIntensity() const noexcept;
    };

    // At full humanise: how far a hit may move, in parts of its step, and how much its
    // velocity may change, for the softest strokes; accents move a third of that.
    constexpr double humaniseStepShare = 0.12;
    constexpr int humaniseVelocity = 12;

    // However a hit is moved, it stays within this part of a step of its grid step, so
    // that a track's hits never change order.
    constexpr double maxStepShare = 0.49;

    // Where one hit sounds in one pass of its groove and how hard: its tick (0 to the
    // groove's length, wrapped like the written ticks) and velocity; nothing when it does
    // not play at this intensity. `passStartTicks`, where the pass starts on the
    // timeline (in ticks of a quarter), seeds humanise.
    struct Placed
    {
        double tick;
        int velocity;
    };

    std::optional<Placed> place (const Groove&, int hitIndex, std::int64_t passStartTicks, const Playing&) noexcept;

    // The furthest place() can move any hit of the groove from its written tick.
    double maxShiftTicks (const Groove&, const Playing&) noexcept;
} // namespace zembatrix::grooves
