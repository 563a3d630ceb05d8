#include "catalogue/Grooves.h"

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
} // namespace zembatrix::grooves
