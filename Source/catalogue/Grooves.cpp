#include "catalogue/Grooves.h"

#include <algorithm>
#include <cmath>
#include <string>

// The tables themselves are written by the build (zembatrix-grooves) into
// GroovesData.cpp; these are the look-ups over them.
namespace zembatrix::grooves
{
    extern const Style styleTable[];
    extern const int styleCount;
    extern const Groove* const grooveTable[];
    extern const int grooveCount;

    int numStyles() noexcept { return styleCount; }
    const Style& style (int index) noexcept { return styleTable[index]; }
    int numGrooves() noexcept { return grooveCount; }
    const Groove& groove (int index) noexcept { return *grooveTable[index]; }

    int indexOf (std::string_view id) noexcept
    {
        for (int i = 0; i < grooveCount; ++i)
        {
            const auto& g = *grooveTable[i];
            const std::string_view style (g.style), name (g.name);

            if (id.size() == style.size() + 1 + name.size() && id.substr (0, style.size()) == style && id[style.size()] == '/'
                && id.substr (style.size() + 1) == name)
                return i;
        }

        return -1;
    }

    int mainOf (std::string_view styleName) noexcept
    {
        for (int i = 0; i < grooveCount; ++i)
            if (styleName == grooveTable[i]->style && grooveTable[i]->kind == Kind::main)
                return i;

        return -1;
    }

    int styleOf (int grooveIndex) noexcept
    {
        if (grooveIndex < 0 || grooveIndex >= grooveCount)
            return -1;

        for (int s = 0, first = 0; s < styleCount; first += styleTable[s++].numGrooves)
            if (grooveIndex < first + styleTable[s].numGrooves)
                return s;

        return -1;
    }

    int placeInStyle (int grooveIndex) noexcept
    {
        const auto s = styleOf (grooveIndex);
        return s < 0 ? 0 : (int) (grooveTable[grooveIndex] - styleTable[s].grooves) + 1;
    }

    int nthOfStyle (int styleIndex, int n) noexcept
    {
        if (styleIndex < 0 || styleIndex >= styleCount || n < 1 || n > styleTable[styleIndex].numGrooves)
            return -1;

        int first = 0;
        for (int s = 0; s < styleIndex; ++s)
            first += styleTable[s].numGrooves;

        return first + n - 1;
    }

    int firstOfKind (int styleIndex, Kind kind) noexcept
    {
        for (int n = 1; styleIndex >= 0 && styleIndex < styleCount && n <= styleTable[styleIndex].numGrooves; ++n)
            if (styleTable[styleIndex].grooves[n - 1].kind == kind)
                return nthOfStyle (styleIndex, n);

        return -1;
    }

    //==============================================================================
    int Playing::wholeIntensity() const noexcept
    {
        return std::isfinite (intensity) ? (int) std::lround (std::clamp (intensity, 0.0f, 100.0f)) : defaultIntensity;
    }

    namespace
    {
        // A well-mixed 64-bit value of a few numbers (splitmix64's finaliser).
        std::uint64_t mix (std::uint64_t x) noexcept
        {
            x += 0x9e3779b97f4a7c15ull;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
            x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
            return x ^ (x >> 31);
        }

        // -1 to 1 from a hash.
        double signedUnit (std::uint64_t h) noexcept { return (double) (h >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

        float clampedOr (float value, float low, float high, float fallback) noexcept
        {
            return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
        }
    } // namespace

    double maxShiftTicks (const Groove& g, const Playing& playing) noexcept
    {
        if (playing.movesNothing() || g.bars <= 0 || g.stepsPerBar <= 0)
            return 0.0;

        const auto stepTicks = (double) g.barTicks() / g.stepsPerBar;
        const auto feel = clampedOr (playing.feel, 0.0f, 200.0f, 100.0f) / 100.0;
        return std::min (maxStepShare * stepTicks + g.maxFeelTicks, std::abs (feel - 1.0) * g.maxFeelTicks + humaniseStepShare * stepTicks);
    }

    std::optional<Placed> place (const Groove& g, int hitIndex, std::int64_t passStartTicks, const Playing& playing) noexcept
    {
        const auto& hit = g.hits[hitIndex];

        if (! hit.playsAt (playing.wholeIntensity()))
            return std::nullopt;

        if (playing.movesNothing())
            return Placed { (double) hit.tick, hit.velocity };

        const auto stepTicks = (double) hit.stepTicks;
        const auto feel = clampedOr (playing.feel, 0.0f, 200.0f, 100.0f) / 100.0;
        const auto humanise = clampedOr (playing.humanise, 0.0f, 100.0f, 0.0f) / 100.0;
        auto offset = feel * hit.feelTicks;
        auto velocity = (double) hit.velocity;

        if (humanise > 0.0)
        {
            // Soft strokes vary most: an accent a third as much as a ghost stroke.
            const auto softness = 1.0 - (hit.velocity - 1) / 126.0;
            const auto weight = humanise * (1.0 / 3.0 + 2.0 / 3.0 * softness);
            const auto seed = mix ((std::uint64_t) passStartTicks ^ mix ((std::uint64_t) hit.tick * 8u + hit.track));
            offset += signedUnit (mix (seed)) * humaniseStepShare * stepTicks * weight;
            velocity += signedUnit (mix (seed + 1)) * humaniseVelocity * weight;
        }

        // On a whole tick, so that a MIDI file (which counts these ticks) holds it exactly.
        offset = std::clamp (offset, -maxStepShare * stepTicks, maxStepShare * stepTicks);
        offset = (double) (std::int64_t) (offset + (offset < 0.0 ? -0.5 : 0.5));

        // From the grid step (the written tick less its feel), wrapped into the groove:
        // a move is less than a step, so once round at most.
        const auto length = (double) g.lengthTicks;
        auto tick = (double) (hit.tick - hit.feelTicks) + offset;
        if (tick < 0.0)
            tick += length;
        else if (tick >= length)
            tick -= length;

        return Placed { tick, std::clamp ((int) (velocity + 0.5), 1, 127) };
    }
} // namespace zembatrix::grooves
