// zembatrix-grooves: reads and checks every groove file and writes them as C++ tables.
// The build runs it, so a malformed groove stops the build with its file, line and
// reason and never reaches a user.
//
//   zembatrix-grooves OUTPUT.cpp FILE.groove...     write the tables
//   zembatrix-grooves --check FILE.groove...         check only

#include "catalogue/GrooveFile.h"
#include "state/FactoryKits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
    using namespace zembatrix::groovefile;

    std::string cString (const std::string& s)
    {
        std::string out = "\"";
        for (const auto c : s)
            out += (c == '"' || c == '\\') ? std::string ("\\") + c : std::string (1, c);
        return out + "\"";
    }

    int maxFeelTicks (const Groove& groove)
    {
        int most = 0;
        for (const auto& hit : groove.hits)
            most = std::max (most, std::abs (hit.feelTicks));
        return most;
    }

    const char* kindEnumerator (Kind kind)
    {
        switch (kind)
        {
            case Kind::main: return "Kind::main";
            case Kind::variation: return "Kind::variation";
            case Kind::fill: return "Kind::fill";
            case Kind::breakdown: return "Kind::breakdown";
            case Kind::intro: return "Kind::intro";
            case Kind::ending: return "Kind::ending";
        }
        return "";
    }

    std::string tables (const std::vector<Style>& styles)
    {
        std::ostringstream out;
        out << "// Written by zembatrix-grooves from Resources/grooves; do not edit.\n"
            << "#include \"catalogue/Grooves.h\"\n\nnamespace zembatrix::grooves\n{\n    namespace\n    {\n";

        std::vector<std::string> grooveNames;

        for (size_t s = 0; s < styles.size(); ++s)
        {
            const auto& style = styles[s];

            for (size_t g = 0; g < style.grooves.size(); ++g)
            {
                const auto& groove = style.grooves[g];
                const auto stepTicks = groove.lengthTicks / groove.bars / groove.stepsPerBar;
                out << "        constexpr Hit hits" << s << "_" << g << "[] {\n";
                for (const auto& hit : groove.hits)
                    out << "            { " << hit.tick << ", " << hit.track << ", " << hit.velocity << ", " << stepTicks << ", " << hit.feelTicks
                        << ", " << hit.fromIntensity << " },\n";
                out << "        };\n";
            }

            out << "        constexpr Groove grooves" << s << "[] {\n";
            for (size_t g = 0; g < style.grooves.size(); ++g)
            {
                const auto& groove = style.grooves[g];
                out << "            { " << cString (style.name) << ", " << cString (groove.name) << ", " << kindEnumerator (groove.kind) << ", "
                    << groove.numerator << ", " << groove.denominator << ", " << groove.bars << ", " << groove.stepsPerBar << ", "
                    << groove.lengthTicks << ", hits" << s << "_" << g << ", " << groove.hits.size() << ", " << maxFeelTicks (groove) << " },\n";
                grooveNames.push_back ("&grooves" + std::to_string (s) + "[" + std::to_string (g) + "]");
            }
            out << "        };\n\n";
        }

        out << "    } // namespace\n\n    extern const Style styleTable[];\n    const Style styleTable[] {\n";
        for (size_t s = 0; s < styles.size(); ++s)
            out << "        { " << cString (styles[s].name) << ", " << styles[s].tempo << ", grooves" << s << ", " << styles[s].grooves.size()
                << " },\n";
        out << "    };\n    extern const int styleCount;\n    const int styleCount = " << styles.size() << ";\n\n";

        out << "    extern const Groove* const grooveTable[];\n    const Groove* const grooveTable[] {\n";
        for (const auto& name : grooveNames)
            out << "        " << name << ",\n";
        out << "    };\n    extern const int grooveCount;\n    const int grooveCount = " << grooveNames.size()
            << ";\n} // namespace zembatrix::grooves\n";
        return out.str();
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: zembatrix-grooves OUTPUT.cpp|--check FILE.groove...\n");
        return 2;
    }

    std::vector<Kit> kits;
    for (const auto& kit : zembatrix::factoryKits)
        kits.push_back ({ kit.name, { kit.instruments.begin(), kit.instruments.end() } });

    std::vector<Style> styles (kits.size());
    std::vector<std::string> fileOf (kits.size());
    int failures = 0;

    for (int i = 2; i < argc; ++i)
    {
        std::ifstream in (argv[i]);
        if (! in)
        {
            std::fprintf (stderr, "%s: cannot be read\n", argv[i]);
            ++failures;
            continue;
        }

        std::stringstream text;
        text << in.rdbuf();
        auto result = read (text.str(), kits);

        if (! result.error.empty())
        {
            std::fprintf (stderr, "%s:%s\n", argv[i], result.error.c_str());
            ++failures;
            continue;
        }

        for (size_t k = 0; k < kits.size(); ++k)
        {
            if (kits[k].name != result.style.name)
                continue;

            if (! fileOf[k].empty())
            {
                std::fprintf (stderr, "%s:1: the style %s has a file already (%s)\n", argv[i], kits[k].name.c_str(), fileOf[k].c_str());
                ++failures;
            }

            fileOf[k] = argv[i];
            styles[k] = std::move (result.style);
        }
    }

    for (size_t k = 0; k < kits.size(); ++k)
    {
        if (fileOf[k].empty() && failures == 0)
        {
            std::fprintf (stderr, "zembatrix-grooves: the kit %s has no groove file\n", kits[k].name.c_str());
            ++failures;
        }
    }

    if (failures > 0)
        return 1;

    if (std::string (argv[1]) == "--check")
        return 0;

    // Written only when it changes, so that an unchanged groove compiles nothing again.
    const auto output = tables (styles);
    std::ifstream existing (argv[1]);
    std::stringstream current;
    current << existing.rdbuf();

    if (current.str() != output)
    {
        std::ofstream out (argv[1]);
        out << output;
        if (! out)
        {
            std::fprintf (stderr, "zembatrix-grooves: cannot write %s\n", argv[1]);
            return 1;
        }
    }

    return 0;
}
