#include "catalogue/Grooves.h"
#include "catalogue/GrooveFile.h"
#include "editor/ZembatrixEditor.h"
#include "engine/GroovePlayer.h"
#include "state/FactoryKits.h"
#include "state/GrooveMidiFile.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace
{
    using zembatrix::grooves::Kind;
    using Transport = GroovePlayer::Transport;

    int grooveIndex (const char* id)
    {
        const auto index = zembatrix::grooves::indexOf (id);
        EXPECT_GE (index, 0) << id;
        return index;
    }

    std::vector<zembatrix::groovefile::Kit> factoryKits()
    {
        std::vector<zembatrix::groovefile::Kit> kits;
        for (const auto& kit : zembatrix::factoryKits)
            kits.push_back ({ kit.name, { kit.instruments.begin(), kit.instruments.end() } });
        return kits;
    }

    // A note event the player sent, at its sample counted from the start of the run.
    struct Event
    {
        juce::int64 sample;
        bool on;
        int note, velocity;
    };

    void setDefaultNotes (std::array<std::atomic<int>, 8>& notes)
    {
        for (size_t t = 0; t < notes.size(); ++t)
            notes[t] = zembatrix::defaultNotes[t];
    }

    // Runs the player for `total` samples in blocks (`blockAt` may shorten a block and
    // gives the host's transport for it, or nothing for none).
    std::vector<Event> run (GroovePlayer& player, juce::int64 total, int blockSize, double rate,
                            const std::function<std::optional<Transport> (juce::int64 start, int& n)>& blockAt,
                            const std::function<void (juce::int64 start)>& beforeBlock = {}, const zembatrix::grooves::Playing& playing = {})
    {
        std::array<std::atomic<int>, 8> notes;
        setDefaultNotes (notes);
        std::vector<Event> events;
        juce::MidiBuffer midi;
        midi.ensureSize (64 * 1024);

        for (juce::int64 start = 0; start < total;)
        {
            auto n = (int) juce::jmin ((juce::int64) blockSize, total - start);
            const auto transport = blockAt (start, n);

            if (beforeBlock)
                beforeBlock (start);

            midi.clear();
            player.addEvents (midi, n, rate, transport, notes, 64 * 1024, playing);

            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                EXPECT_EQ (m.getChannel(), 10);
                events.push_back ({ start + meta.samplePosition, m.isNoteOn(), m.getNoteNumber(), m.getVelocity() });
            }

            start += n;
        }

        return events;
    }

    // A host playing from ppq 0 at a steady tempo.
    std::function<std::optional<Transport> (juce::int64, int&)> steadyHost (double bpm, double rate)
    {
        return [bpm, rate] (juce::int64 start, int&) { return Transport { true, (double) start * bpm / 60.0 / rate, bpm }; };
    }

    std::function<std::optional<Transport> (juce::int64, int&)> noHost()
    {
        return [] (juce::int64, int&) { return std::optional<Transport>(); };
    }

    // Where the grid puts a groove's hits over `cycles` loops at a steady tempo: sample
    // and note of each, in time order.
    std::vector<std::pair<juce::int64, int>> gridOnsets (int index, int cycles, double bpm, double rate)
    {
        const auto& g = zembatrix::grooves::groove (index);
        std::vector<std::pair<juce::int64, int>> onsets;

        for (int c = 0; c < cycles; ++c)
            for (int i = 0; i < g.numHits; ++i)
            {
                if (! g.hits[i].playsAt (zembatrix::grooves::defaultIntensity))
                    continue; // the player plays the grooves as written unless told otherwise

                const auto quarters = c * g.lengthQuarters() + (double) g.hits[i].tick / zembatrix::grooves::ticksPerQuarter;
                onsets.push_back ({ (juce::int64) std::llround (quarters * 60.0 / bpm * rate), zembatrix::defaultNotes[g.hits[i].track] });
            }

        std::stable_sort (onsets.begin(), onsets.end(), [] (auto& a, auto& b) { return a.first < b.first; });
        return onsets;
    }

    std::vector<std::pair<juce::int64, int>> onsetsOf (const std::vector<Event>& events)
    {
        std::vector<std::pair<juce::int64, int>> onsets;
        for (const auto& e : events)
            if (e.on)
                onsets.push_back ({ e.sample, e.note });
        return onsets;
    }

    // Each onset within one sample of the grid's, in the same order of notes.
    void expectOnGrid (const std::vector<std::pair<juce::int64, int>>& actual, const std::vector<std::pair<juce::int64, int>>& grid)
    {
        auto sortedActual = actual, sortedGrid = grid;
        std::sort (sortedActual.begin(), sortedActual.end());
        std::sort (sortedGrid.begin(), sortedGrid.end());

        if (actual.size() != grid.size())
        {
            std::set<std::pair<juce::int64, int>> a (sortedActual.begin(), sortedActual.end()), g (sortedGrid.begin(), sortedGrid.end());
            for (auto& x : a)
                if (! g.count (x) && ! g.count ({ x.first - 1, x.second }) && ! g.count ({ x.first + 1, x.second }))
                    ADD_FAILURE() << "extra onset " << x.first << " note " << x.second;
            for (auto& x : g)
                if (! a.count (x) && ! a.count ({ x.first - 1, x.second }) && ! a.count ({ x.first + 1, x.second }))
                    ADD_FAILURE() << "missing onset " << x.first << " note " << x.second;
        }

        ASSERT_EQ (actual.size(), grid.size());

        for (size_t i = 0; i < grid.size(); ++i)
        {
            EXPECT_LE (std::abs (sortedActual[i].first - sortedGrid[i].first), 1) << "onset " << i;
            EXPECT_EQ (sortedActual[i].second, sortedGrid[i].second) << "onset " << i;
        }
    }

    // Every note-on has its note-off, after it and before the next note-on of that note;
    // when `allEnded`, none is still held at the end.
    void expectEveryNoteEnds (const std::vector<Event>& events, juce::int64 by, bool allEnded = true)
    {
        std::map<int, juce::int64> held;

        for (const auto& e : events)
        {
            if (e.on)
            {
                EXPECT_EQ (held.count (e.note), 0u) << "note " << e.note << " struck again while held, at " << e.sample;
                held[e.note] = e.sample;
            }
            else
            {
                held.erase (e.note);
                EXPECT_LE (e.sample, by);
            }
        }

        if (allEnded)
        {
            EXPECT_TRUE (held.empty()) << held.size() << " notes left held";
        }
    }
} // namespace

//==============================================================================
TEST (Grooves, TheCheckerRefusesAMalformedFileAndNamesItsLine)
{
    const auto kits = factoryKits();
    const std::string head = "style Salsa\ntempo 180\n";
    const std::string body =
        "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x.......|\nend\n"
        "groove Variation\nkind variation\nmeter 4/4\nbars 1\n6 Clave |x...............|\nend\n"
        "groove Fill\nkind fill\nmeter 4/4\nbars 1\n6 Clave |x...............|\nend\n"
        "groove Ending\nkind ending\nmeter 4/4\nbars 1\n6 Clave |x...............|\nend\n";

    const auto good = zembatrix::groovefile::read (head + body, kits);
    ASSERT_EQ (good.error, "");
    ASSERT_EQ (good.style.grooves.size(), 4u);

    struct Case
    {
        std::string text;
        int line;
        const char* words;
    };

    const Case cases[] {
        { "style Polka\ntempo 100\n", 1, "not a factory kit" },
        { "tempo 100\nstyle Salsa\n", 1, "begins with" },
        { "style Salsa\ntempo 300\n", 2, "tempo" },
        { head + "groove Main\nkind main\nmeter 5/4\n", 5, "meter" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 3\n", 6, "bars" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x......|\nend\n", 7, "steps" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x...?...|\nend\n", 7, "'?'" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n5 Clave |....x...x.......|\nend\n", 7, "Ago4" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n9 Clave |....x...x.......|\nend\n", 7, "track" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 2\n6 Clave |....x...x.......|\nend\n", 7, "bars" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\nfeel 0 0 -60 0\n6 Clave |....x...x.......|\nend\n", 7, "-60" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\nfeel 0 0 0\n6 Clave |....x...x.......|\nend\n", 8, "divide" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x.......| swing\nend\n", 7, "swing" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x.......|\n6 Clave |....x...x.......|\nend\n", 8, "already" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x.......|\n", 7, "no 'end'" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |................|\nend\n", 8, "no hit" },
        { head + "groove Fill\nkind fill\nmeter 4/4\nbars 2\n6 Clave |x...............|x...............|\nend\n", 3, "one bar" },
        { head + "velocity X=200\n", 3, "velocity" },
        { head + body + "groove Main\n", 27, "already" },
        { head + "groove Main\nkind main\nmeter 4/4\nbars 1\n6 Clave |....x...x.......|\nend\n", 8, "needs a main" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto result = zembatrix::groovefile::read (c.text, kits);
        EXPECT_EQ (result.error.substr (0, result.error.find (':')), std::to_string (c.line)) << result.error;
        EXPECT_NE (result.error.find (c.words), std::string::npos) << result.error;
    }
}

// Every kit comes with its style: a main groove, a variation, a one-bar fill and a break,
// intro or ending, each in a meter and length the style uses.
TEST (Grooves, EveryFactoryKitHasItsStylesGrooves)
{
    ASSERT_EQ (zembatrix::grooves::numStyles(), 16);
    int total = 0;

    for (int s = 0; s < zembatrix::grooves::numStyles(); ++s)
    {
        const auto& style = zembatrix::grooves::style (s);
        SCOPED_TRACE (style.name);
        EXPECT_STREQ (style.name, zembatrix::factoryKits[(size_t) s].name);
        EXPECT_GE (style.numGrooves, 4);
        total += style.numGrooves;

        std::set<Kind> kinds;
        for (int g = 0; g < style.numGrooves; ++g)
        {
            const auto& groove = style.grooves[g];
            kinds.insert (groove.kind);
            EXPECT_TRUE (groove.bars == 1 || groove.bars == 2 || groove.bars == 4);
            EXPECT_GT (groove.numHits, 0);

            if (groove.kind == Kind::fill)
            {
                EXPECT_EQ (groove.bars, 1);
            }
        }

        EXPECT_TRUE (kinds.count (Kind::main) && kinds.count (Kind::variation) && kinds.count (Kind::fill));
        EXPECT_TRUE (kinds.count (Kind::breakdown) || kinds.count (Kind::intro) || kinds.count (Kind::ending));
    }

    EXPECT_GE (total, 64);
}

// The timelines of each style's main groove lie where the style's standard parts put
// them: the clave, the surdo parts, the bells, the tamborim's teleco-teco, the tumbao,
// the martillo, the partido-alto figure. That is the groove as written, the strokes that
// play at the default intensity; those that join above it (a pickup, ghost strokes) are
// not part of the standard figure. Steps are sixteenths over two bars (an eighth of a
// 12/8 bar is two of them).
TEST (Grooves, MainGroovesRestOnTheirStylesStandardParts)
{
    struct Part
    {
        const char* style;
        const char* instrument;
        std::vector<int> steps;
        std::vector<int> accents; // steps that must be the line's loudest, where the part has them
    };

    // clang-format off
    const Part parts[] {
        { "Samba Lento",   "Surdo",  { 0, 4, 8, 12 }, { 4, 12 } },                                 // marcação, the open stroke on 2
        { "Samba Lento",   "Tamb",   { 0, 2, 3, 5, 7, 9, 10, 12, 14 }, {} },                       // teleco-teco
        { "Samba",         "Surdo",  { 0, 4, 8, 12 }, { 4, 12 } },                                 // primeira on 2
        { "Samba",         "Surdo2", { 0, 4, 8, 12 }, { 0, 8 } },                                  // segunda answers on 1
        { "Samba",         "Agogo1", { 0, 2, 3, 5, 7, 9, 10, 12, 14 }, {} },                       // teleco-teco on two bells
        { "Samba PA",      "PanHi",  { 1, 4, 6, 8, 10, 13, 15 }, {} },                             // partido-alto figure
        { "Samba Reggae",  "Surdo",  { 0, 8, 16, 24 }, { 0, 8, 16, 24 } },                          // first fundo on 1 and 3
        { "Samba Reggae",  "Surdo2", { 4, 12, 20, 28 }, {} },                                      // second fundo answers on 2 and 4
        { "Samba Reggae",  "Zab1",   { 2, 6, 10, 14, 18, 22, 26, 30 }, {} },                       // dobra off the beats
        { "Batucada",      "Surdo",  { 0, 4, 8, 12 }, { 4, 12 } },
        { "Batucada",      "Surdo2", { 0, 4, 8, 12 }, { 0, 8 } },
        { "Samba de Roda", "Claps",  { 0, 3, 6, 8, 11, 14 }, { 0, 8 } },                           // 3+3+2 palmas, leaning on 1
        { "Partido Alto",  "PanHi",  { 1, 4, 6, 8, 10, 13, 15 }, {} },
        { "Partido Alto",  "Agogo2", { 1, 4, 6, 8, 10, 13, 15 }, {} },
        { "Muzenza",       "Atabaq", { 0, 2, 4, 6, 8, 10, 12, 14 }, { 4, 12 } },                   // third stroke accented
        { "Muzenza",       "Claps",  { 0, 2, 4, 8, 10, 12 }, {} },                                 // palmas de Bimba
        { "Bossa Nova",    "Cmar",   { 0, 6, 12, 20, 26 }, {} },                                   // bossa clave 3-2 on the rim
        { "Bossa Nova",    "Bdrum",  { 0, 6, 8, 14, 16, 22, 24, 30 }, {} },
        { "Afro",          "Alfaia", { 0, 8, 9, 12, 13, 16, 24, 25, 28, 29 }, { 0, 16 } },         // maracatu marcação
        { "Afro",          "Agogo1", { 2, 4, 6, 8, 9, 11, 12, 14, 15, 18, 20, 22, 24, 25, 27, 28, 30, 31 }, {} }, // gonguê
        { "Afro2",         "AgoIxe", { 0, 4, 8, 10, 14, 18, 22, 24, 28, 32, 34, 38, 42, 46 }, {} }, // 12/8 standard bell
        { "Afro2",         "BDIxexa", { 0, 6, 12, 18, 24, 30, 36, 42 }, { 0, 12, 24, 36 } },       // the dotted-quarter beats
        { "Ixexa",         "AgoIxe", { 0, 2, 8, 10, 16, 18, 24, 26 }, {} },
        { "Ixexa",         "Agogo2", { 4, 5, 7, 12, 13, 20, 21, 23, 28, 29 }, {} },
        { "Rumba",         "Clave",  { 0, 6, 14, 20, 24 }, {} },                                   // rumba clave 3-2
        { "Bolero",        "Clave",  { 4, 8, 16, 22, 28 }, {} },                                   // son clave 2-3
        { "Bolero",        "Bongo2", { 0, 2, 4, 6, 8, 10, 14, 16, 18, 20, 22, 24, 26, 30 }, { 0, 16 } }, // martillo, macho
        { "Bolero",        "Bongo1", { 12, 28 }, {} },                                             // the hembra's tone on 4
        { "Guaguanco",     "Clave",  { 0, 6, 14, 20, 24 }, {} },
        { "Guaguanco",     "Casc",   { 0, 4, 6, 10, 14, 16, 20, 24, 26, 30 }, {} },                // palitos
        { "Salsa",         "Clave",  { 4, 8, 16, 22, 28 }, {} },                                   // son clave 2-3
        { "Salsa",         "Conga1", { 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 26, 28, 30 }, {} }, // tumbao
    };
    // clang-format on

    for (const auto& part : parts)
    {
        SCOPED_TRACE (juce::String (part.style) + " " + part.instrument);
        const auto index = zembatrix::grooves::indexOf (juce::String (part.style + juce::String ("/Main")).toStdString());
        ASSERT_GE (index, 0);
        const auto& g = zembatrix::grooves::groove (index);

        int kit = -1, track = -1;
        for (int k = 0; k < 16; ++k)
        {
            if (juce::String (zembatrix::factoryKits[(size_t) k].name) == part.style)
                kit = k;
        }
        for (int t = 0; t < 8; ++t)
        {
            if (juce::String (zembatrix::factoryKits[(size_t) kit].instruments[(size_t) t]) == part.instrument)
                track = t;
        }
        ASSERT_GE (track, 0);

        // In sixteenths over two bars of 2/4 (16 steps) or 4/4 (32 steps).
        const auto sixteenthTicks = zembatrix::grooves::ticksPerQuarter / 4;
        std::set<int> steps;
        std::map<int, int> velocity;
        int loudest = 0;

        for (int i = 0; i < g.numHits; ++i)
        {
            const auto& hit = g.hits[i];
            if (hit.track != track || ! hit.playsAt (zembatrix::grooves::defaultIntensity))
                continue;

            // Feel moves a hit by less than half a step: the nearest step is its own.
            const auto step = (int) std::lround ((double) hit.tick / sixteenthTicks) % (g.lengthTicks / sixteenthTicks);
            steps.insert (step);
            velocity[step] = hit.velocity;
            loudest = juce::jmax (loudest, (int) hit.velocity);
        }

        EXPECT_EQ (std::vector<int> (steps.begin(), steps.end()), part.steps);

        for (const auto accent : part.accents)
            EXPECT_EQ (velocity[accent], loudest) << "accent on step " << accent;
    }
}

namespace
{
    int styleIndex (const std::string& name)
    {
        for (int s = 0; s < zembatrix::grooves::numStyles(); ++s)
            if (name == zembatrix::grooves::style (s).name)
                return s;
        return -1;
    }

    // The track (0 to 7) that holds the instrument in the style's kit, or -1.
    int trackOf (int style, const std::string& instrument)
    {
        const auto& kit = zembatrix::factoryKits[(size_t) style];
        for (int t = 0; t < (int) kit.instruments.size(); ++t)
            if (instrument == kit.instruments[(size_t) t])
                return t;
        return -1;
    }

    // Each track's hits in a groove: grid step (counted from the groove's start) and
    // velocity. Feel moves a hit by less than half a step, so the nearest step is its own.
    std::map<int, std::map<int, int>> hitsByTrack (const zembatrix::grooves::Groove& g)
    {
        std::map<int, std::map<int, int>> tracks;
        const auto steps = g.bars * g.stepsPerBar;
        for (int i = 0; i < g.numHits; ++i)
        {
            const auto& hit = g.hits[i];
            const auto step = (int) (std::lround ((double) hit.tick / hit.stepTicks) % steps);
            tracks[hit.track][step] = hit.velocity;
        }
        return tracks;
    }

    // Every track line of a style, one per groove and track that plays: the track, the
    // grid's shape and each hit's step and velocity, which is what the line's grid says.
    std::vector<std::string> trackLines (int index)
    {
        std::vector<std::string> lines;
        const auto& style = zembatrix::grooves::style (index);
        for (int g = 0; g < style.numGrooves; ++g)
        {
            const auto& groove = style.grooves[g];
            for (const auto& [track, hits] : hitsByTrack (groove))
            {
                auto line = std::to_string (track) + " " + std::to_string (groove.bars) + "x" + std::to_string (groove.stepsPerBar) + ":";
                for (const auto& [step, velocity] : hits)
                    line += " " + std::to_string (step) + "=" + std::to_string (velocity);
                lines.push_back (line);
            }
        }
        return lines;
    }
} // namespace

// The partido-alto figure (the pandeiro slaps) and the tamborim's teleco-teco run in the
// same direction: wherever both play in a groove, every slap falls on a tamborim stroke.
// A teleco-teco turned against the figure meets it on one step only.
TEST (Grooves, ThePartidoAltoFigureFallsOnTheTamborimsStrokes)
{
    for (const std::string name : { "Samba PA", "Partido Alto" })
    {
        SCOPED_TRACE (name);
        const auto s = styleIndex (name);
        ASSERT_GE (s, 0);
        const auto figure = trackOf (s, "PanHi"), tamborim = trackOf (s, "Tamb");
        ASSERT_GE (figure, 0);
        ASSERT_GE (tamborim, 0);

        const auto& style = zembatrix::grooves::style (s);
        int bothPlay = 0;
        for (int g = 0; g < style.numGrooves; ++g)
        {
            SCOPED_TRACE (style.grooves[g].name);
            auto tracks = hitsByTrack (style.grooves[g]);
            if (tracks[figure].empty() || tracks[tamborim].empty())
                continue;

            ++bothPlay;
            for (const auto& slap : tracks[figure])
                EXPECT_EQ (tracks[tamborim].count (slap.first), 1u) << "a slap on step " << slap.first << " without a tamborim stroke";
        }

        EXPECT_GE (bothPlay, 3); // at least the main groove, its variation and the fill
    }
}

// Afro2 shares instruments with Ixexa and Rumba with Guaguancó, but each plays grooves of
// its own: no more than a quarter of its track lines (a track and its grid) appear
// anywhere in the other style.
TEST (Grooves, AStyleSharesFewTrackLinesWithItsNeighbour)
{
    struct Pair
    {
        const char* style;
        const char* neighbour;
    };

    const Pair pairs[] { { "Afro2", "Ixexa" }, { "Rumba", "Guaguanco" } };

    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (std::string (pair.style) + " and " + pair.neighbour);
        const auto s = styleIndex (pair.style), n = styleIndex (pair.neighbour);
        ASSERT_GE (s, 0);
        ASSERT_GE (n, 0);

        const auto lines = trackLines (s), theirs = trackLines (n);
        const std::set<std::string> neighbourLines (theirs.begin(), theirs.end());
        ASSERT_FALSE (lines.empty());

        size_t shared = 0;
        for (const auto& line : lines)
            shared += neighbourLines.count (line);

        EXPECT_LE (shared * 4, lines.size()) << shared << " of " << lines.size() << " lines shared";
    }
}

// A groove keeps its style at every intensity. At 0 it plays its core, and the part that
// carries the style (its timeline, or in Samba Reggae and Batucada the surdo) still plays
// every stroke it plays as written. Below the default the other parts drop out, so a
// main groove, a variation and a fill play fewer strokes at 0 than at the default; above
// it they gain strokes (ghost strokes, pickups, an extra part), so they play more at 100.
TEST (Grooves, IntensityKeepsTheTimelineWholeAndThinsOrFillsOutTheRest)
{
    const std::map<std::string, const char*> carriers {
        { "Samba Lento", "Tamb" },     // teleco-teco
        { "Samba", "Agogo1" },         // teleco-teco on the agogô
        { "Samba PA", "PanHi" },       // partido-alto figure
        { "Samba Reggae", "Surdo" },   // first fundo
        { "Batucada", "Surdo" },       // marcação
        { "Samba de Roda", "Agogo1" }, // timeline
        { "Partido Alto", "PanHi" },   // partido-alto figure
        { "Muzenza", "Agui1" },        // the berimbau's toque
        { "Bossa Nova", "Cmar" },      // bossa clave on the rim
        { "Afro", "Agogo1" },          // gonguê
        { "Afro2", "AgoIxe" },         // 12/8 bell
        { "Ixexa", "AgoIxe" },         // ijexá bell, high
        { "Rumba", "Clave" },          { "Bolero", "Clave" }, { "Guaguanco", "Clave" }, { "Salsa", "Clave" },
    };
    ASSERT_EQ ((int) carriers.size(), zembatrix::grooves::numStyles());

    const auto strokesAt = [] (const zembatrix::grooves::Groove& g, int intensity) {
        int n = 0;
        for (int i = 0; i < g.numHits; ++i)
            n += g.hits[i].playsAt (intensity) ? 1 : 0;
        return n;
    };

    for (int s = 0; s < zembatrix::grooves::numStyles(); ++s)
    {
        const auto& style = zembatrix::grooves::style (s);
        SCOPED_TRACE (style.name);
        const auto carrier = carriers.find (style.name);
        ASSERT_TRUE (carrier != carriers.end());
        const auto track = trackOf (s, carrier->second);
        ASSERT_GE (track, 0);

        for (int g = 0; g < style.numGrooves; ++g)
        {
            const auto& groove = style.grooves[g];
            SCOPED_TRACE (groove.name);
            const auto atZero = strokesAt (groove, 0);
            const auto atDefault = strokesAt (groove, zembatrix::grooves::defaultIntensity);
            const auto atFull = strokesAt (groove, 100);
            EXPECT_GT (atZero, 0);

            for (int i = 0; i < groove.numHits; ++i)
            {
                const auto& hit = groove.hits[i];
                if (hit.track == track && hit.playsAt (zembatrix::grooves::defaultIntensity))
                {
                    EXPECT_TRUE (hit.playsAt (0)) << carrier->second << " at tick " << hit.tick << " plays only from " << (int) hit.fromIntensity;
                }
            }

            if (groove.kind == Kind::main || groove.kind == Kind::variation || groove.kind == Kind::fill)
            {
                EXPECT_LT (atZero, atDefault);
                EXPECT_GT (atFull, atDefault);
            }
        }
    }
}

//==============================================================================
// Sample-accurate at any block size, following the host or free.
TEST (Grooves, OnsetsFallOnTheGridAtAnyTempoAndBlockSize)
{
    constexpr double rate = 44100.0;
    const auto index = grooveIndex ("Samba Reggae/Main"); // with the pushed sixteenths of its feel

    for (const auto bpm : { 90.0, 140.0 })
        for (const auto free : { false, true })
            for (const auto block : { 1, 64, 512, 4096 })
            {
                SCOPED_TRACE (juce::String (bpm) + " BPM, " + (free ? "free" : "following") + ", blocks of " + juce::String (block));
                GroovePlayer player;
                player.choose (index);
                player.setFree (free);
                player.setFreeTempo (bpm);
                player.play();

                const auto& g = zembatrix::grooves::groove (index);
                const auto total = (juce::int64) (2 * g.lengthQuarters() * 60.0 / bpm * rate);
                const auto events = run (player, total, block, rate, free ? noHost() : steadyHost (bpm, rate));

                auto grid = gridOnsets (index, 3, bpm, rate);
                grid.erase (std::remove_if (grid.begin(), grid.end(), [total] (auto& o) { return o.first >= total; }), grid.end());
                expectOnGrid (onsetsOf (events), grid);
            }
}

// The host loops a stretch of its timeline: each pass plays exactly the hits of that
// stretch, the one on the loop's first beat once, none from beyond its end.
TEST (Grooves, AHostLoopContinuesOnTheRightStepWithNothingDoubledOrMissing)
{
    constexpr double rate = 48000.0, bpm = 120.0;
    const auto index = grooveIndex ("Bossa Nova/Main");
    const auto& g = zembatrix::grooves::groove (index);
    constexpr double loopStart = 2.0, loopEnd = 7.0; // beat 3 of bar 1 to the 4th beat of bar 2
    const auto qps = bpm / 60.0 / rate;
    const auto loopSamples = (juce::int64) std::llround ((loopEnd - loopStart) / qps);

    GroovePlayer player;
    player.choose (index);

    // The host plays up to the loop's end, then from its start again, splitting the
    // block at the end as hosts do; once the third pass is done it jumps forward to 9.
    juce::int64 passStartSample = 0;
    double passStartPpq = 0.0;
    std::vector<juce::int64> passStarts { 0 };

    const auto host = [&] (juce::int64 start, int& n) -> std::optional<Transport> {
        auto ppq = passStartPpq + (double) (start - passStartSample) * qps;

        if (passStartPpq >= loopStart && passStarts.size() == 5 && ppq >= loopEnd - 1.0e-9)
        {
            passStartSample = start;
            passStartPpq = 9.0;
            passStarts.push_back (start);
            ppq = 9.0;
        }
        else if (passStarts.size() < 5 && ppq >= loopEnd - 1.0e-9)
        {
            passStartSample = start;
            passStartPpq = loopStart;
            passStarts.push_back (start);
            ppq = loopStart;
        }

        const auto samplesToEnd = (juce::int64) std::llround ((loopEnd - ppq) / qps);
        if (ppq < loopEnd && samplesToEnd > 0 && samplesToEnd < n)
            n = (int) samplesToEnd;

        return Transport { true, ppq, bpm };
    };

    const auto total = (juce::int64) (7.0 / qps) + 4 * loopSamples + (juce::int64) (2.0 / qps);
    const auto events = run (player, total, 512, rate, host);

    // The hits of the grid between two times of the timeline, as (position, note).
    const auto hitsBetween = [&] (double from, double to) {
        std::multiset<std::pair<long, int>> hits;
        for (int cycle = 0; cycle < 3; ++cycle)
            for (int i = 0; i < g.numHits; ++i)
            {
                if (! g.hits[i].playsAt (zembatrix::grooves::defaultIntensity))
                    continue; // the player plays the grooves as written unless told otherwise

                const auto t = cycle * g.lengthQuarters() + (double) g.hits[i].tick / zembatrix::grooves::ticksPerQuarter;
                if (t >= from - 1.0e-9 && t < to - 1.0e-9)
                    hits.insert ({ std::lround (t * 1000.0), zembatrix::defaultNotes[g.hits[i].track] });
            }
        return hits;
    };

    ASSERT_EQ (passStarts.size(), 6u);
    const auto passOf = [&] (size_t pass, double fromPpq, double toPpq) {
        std::multiset<std::pair<long, int>> played;
        for (const auto& e : events)
            if (e.on && e.sample >= passStarts[pass] && (pass + 1 == passStarts.size() || e.sample < passStarts[pass + 1]))
                played.insert ({ std::lround ((fromPpq + (double) (e.sample - passStarts[pass]) * qps) * 1000.0), e.note });
        EXPECT_EQ (played, hitsBetween (fromPpq, toPpq)) << "pass " << pass;
    };

    passOf (0, 0.0, loopEnd);
    for (size_t pass = 1; pass < 5; ++pass)
        passOf (pass, loopStart, loopEnd);
    passOf (5, 9.0, 9.0 + (double) (total - passStarts[5]) * qps);

    expectEveryNoteEnds (events, total, false);
}

// Some hosts give a block's position rounded (Ardour passes VST3 plug-ins multiples of
// 1/1920 quarter), and may start with a block of a few samples: such a position is the
// timeline running on, not a jump, so no hit is struck twice and none is lost.
TEST (Grooves, AHostThatRoundsItsPositionNeitherDoublesNorDropsHits)
{
    constexpr double rate = 48000.0, bpm = 96.0;
    const auto index = grooveIndex ("Bossa Nova/Main");
    const auto qps = bpm / 60.0 / rate;

    for (const auto firstBlock : { 2, 17, 1024 })
    {
        SCOPED_TRACE (firstBlock);
        GroovePlayer player;
        player.choose (index);

        const auto host = [&] (juce::int64 start, int& n) -> std::optional<Transport> {
            if (start == 0)
                n = firstBlock;
            return Transport { true, std::floor ((double) start * qps * 1920.0) / 1920.0, bpm };
        };

        const auto& g = zembatrix::grooves::groove (index);
        const auto total = (juce::int64) (2 * g.lengthQuarters() / qps);
        const auto onsets = onsetsOf (run (player, total, 1024, rate, host));
        auto grid = gridOnsets (index, 3, bpm, rate);
        grid.erase (std::remove_if (grid.begin(), grid.end(), [total] (auto& o) { return o.first >= total; }), grid.end());

        ASSERT_EQ (onsets.size(), grid.size());
        auto sorted = onsets;
        std::sort (sorted.begin(), sorted.end());
        std::sort (grid.begin(), grid.end());
        for (size_t i = 0; i < grid.size(); ++i)
            EXPECT_LE (std::abs (sorted[i].first - grid[i].first), (juce::int64) std::ceil (1.0 / 1920.0 / qps)) << "onset " << i;
    }
}

// A tempo change in mid-bar: from the block where it comes, the hits follow the new tempo.
TEST (Grooves, ATempoChangeInMidBarMovesTheRestOfTheBar)
{
    constexpr double rate = 44100.0;
    const auto index = grooveIndex ("Salsa/Main");
    const auto changeSample = (juce::int64) (6.5 * 60.0 / 120.0 * rate); // at 120 BPM, beat 3 of bar 2 and a half
    const auto changePpq = (double) changeSample * 120.0 / 60.0 / rate;

    GroovePlayer player;
    player.choose (index);

    const auto host = [&] (juce::int64 start, int& n) -> std::optional<Transport> {
        if (start < changeSample && start + n > changeSample)
            n = (int) (changeSample - start);

        if (start < changeSample)
            return Transport { true, (double) start * 120.0 / 60.0 / rate, 120.0 };

        return Transport { true, changePpq + (double) (start - changeSample) * 90.0 / 60.0 / rate, 90.0 };
    };

    const auto total = changeSample + (juce::int64) (5.0 * 60.0 / 90.0 * rate);
    const auto events = run (player, total, 256, rate, host);

    std::vector<std::pair<juce::int64, int>> grid;
    const auto& g = zembatrix::grooves::groove (index);
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int i = 0; i < g.numHits; ++i)
        {
            if (! g.hits[i].playsAt (zembatrix::grooves::defaultIntensity))
                continue; // the player plays the grooves as written unless told otherwise

            const auto t = cycle * g.lengthQuarters() + (double) g.hits[i].tick / zembatrix::grooves::ticksPerQuarter;
            const auto sample =
                t < changePpq ? std::llround (t * 60.0 / 120.0 * rate) : changeSample + std::llround ((t - changePpq) * 60.0 / 90.0 * rate);
            if (sample < total)
                grid.push_back ({ sample, zembatrix::defaultNotes[g.hits[i].track] });
        }

    expectOnGrid (onsetsOf (events), grid);
}

// The transport stops: every note struck has ended, and nothing more starts.
TEST (Grooves, StoppingWithTheTransportLeavesNoNoteRunning)
{
    constexpr double rate = 44100.0, bpm = 100.0;
    ProcessorFixture f;
    auto& p = *f.processor;
    p.chooseGroove (grooveIndex ("Samba/Main"));

    const auto stopSample = (juce::int64) (3.3 * 60.0 / bpm * rate);
    GroovePlayer& player = p.groovePlayer;
    const auto events = run (player, stopSample + 20000, 333, rate, [&] (juce::int64 start, int&) -> std::optional<Transport> {
        return Transport { start < stopSample, (double) juce::jmin (start, stopSample) * bpm / 60.0 / rate, bpm };
    });

    ASSERT_GT (onsetsOf (events).size(), 10u);
    expectEveryNoteEnds (events, stopSample + 333);
    for (const auto& e : events)
        EXPECT_FALSE (e.on && e.sample >= stopSample);

    // In the processor, no voice is left held once the transport has stopped.
    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setPpqPosition (ppq);
            info.setBpm (tempo);
            return info;
        }

        bool playing = true;
        double ppq = 0.0, tempo = 100.0;
    } head;

    p.setPlayHead (&head);
    p.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    bool anyHeldWhilePlaying = false;
    for (int b = 0; b < 200; ++b)
    {
        head.playing = b < 150;
        if (head.playing)
            head.ppq = b * 512 * bpm / 60.0 / rate;
        p.processBlock (buffer, midi);

        for (auto& synth : p.engine.synths)
            for (int v = 0; v < synth.getNumVoices(); ++v)
                anyHeldWhilePlaying = anyHeldWhilePlaying || (b < 150 && synth.getVoice (v)->isKeyDown());
    }

    EXPECT_TRUE (anyHeldWhilePlaying);

    for (auto& synth : p.engine.synths)
        for (int v = 0; v < synth.getNumVoices(); ++v)
            EXPECT_FALSE (synth.getVoice (v)->isKeyDown());

    p.setPlayHead (nullptr);
}

// Another groove takes over at the next bar line; a fill takes the phrase's last bar
// and the groove goes on after it.
TEST (Grooves, AChangeOfGrooveLandsAtTheBarLineAndAFillEndsThePhrase)
{
    constexpr double rate = 44100.0, bpm = 120.0;
    const auto qps = bpm / 60.0 / rate;
    const auto main = grooveIndex ("Rumba/Main"), variation = grooveIndex ("Rumba/Variation"), fill = grooveIndex ("Rumba/Fill");
    const auto quarter = (juce::int64) (1.0 / qps);

    GroovePlayer player;
    player.choose (main);
    player.setFree (true);
    player.setFreeTempo (bpm);
    player.play();

    // The variation asked for in beat 2 of bar 1, the fill in beat 3 of bar 3.
    const auto events = run (player, 16 * quarter, 256, rate, noHost(), [&] (juce::int64 start) {
        if (start <= (juce::int64) (1.3 * quarter) && start + 256 > (juce::int64) (1.3 * quarter))
            player.choose (variation);
        if (start <= (juce::int64) (10.5 * quarter) && start + 256 > (juce::int64) (10.5 * quarter))
            player.choose (fill);
    });

    // Which groove each stretch of the timeline must sound, and where that groove is.
    const auto expected = [&] (int index, double from, double to, double origin) {
        const auto& g = zembatrix::grooves::groove (index);
        std::multiset<std::pair<long, int>> hits;
        for (int cycle = 0; cycle < 4; ++cycle)
            for (int i = 0; i < g.numHits; ++i)
            {
                if (! g.hits[i].playsAt (zembatrix::grooves::defaultIntensity))
                    continue; // the player plays the grooves as written unless told otherwise

                const auto t = origin + cycle * g.lengthQuarters() + (double) g.hits[i].tick / zembatrix::grooves::ticksPerQuarter;
                if (t >= from && t < to)
                    hits.insert ({ std::lround (t * 100.0), zembatrix::defaultNotes[g.hits[i].track] });
            }
        return hits;
    };

    const auto played = [&] (double from, double to) {
        std::multiset<std::pair<long, int>> hits;
        for (const auto& e : events)
        {
            const auto t = (double) e.sample * qps;
            if (e.on && t >= from - 1.0e-6 && t < to - 1.0e-6)
                hits.insert ({ std::lround (t * 100.0), e.note });
        }
        return hits;
    };

    EXPECT_EQ (played (0.0, 4.0), expected (main, 0.0, 4.0, 0.0));        // bar 1: the main groove to its end
    EXPECT_EQ (played (4.0, 12.0), expected (variation, 4.0, 12.0, 0.0)); // then the variation, on its own bar 2
    EXPECT_EQ (played (12.0, 16.0), expected (fill, 12.0, 16.0, 12.0));   // the fill in the phrase's last bar
    EXPECT_NE (expected (fill, 12.0, 16.0, 12.0), expected (variation, 12.0, 16.0, 0.0));
}

// The MIDI file a user drags into a host holds the notes the player plays.
TEST (Grooves, TheExportedMidiFileReadsBackAsThePlayersNotes)
{
    constexpr double rate = 48000.0, bpm = 96.0;
    const auto index = grooveIndex ("Samba/Variation");
    const auto& g = zembatrix::grooves::groove (index);
    const int bars = 4;

    std::array<int, 8> notes;
    std::copy (zembatrix::defaultNotes.begin(), zembatrix::defaultNotes.end(), notes.begin());

    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream out (bytes, false);
        ASSERT_TRUE (zembatrix::grooves::toMidiFile (index, bars, bpm, notes).writeTo (out));
    }

    juce::MidiFile read;
    juce::MemoryInputStream in (bytes, false);
    ASSERT_TRUE (read.readFrom (in));
    read.convertTimestampTicksToSeconds();

    std::vector<Event> fromFile;
    for (int t = 0; t < read.getNumTracks(); ++t)
        for (const auto* holder : *read.getTrack (t))
            if (holder->message.isNoteOnOrOff())
                fromFile.push_back ({ std::llround (holder->message.getTimeStamp() * rate), holder->message.isNoteOn(),
                                      holder->message.getNoteNumber(), holder->message.getVelocity() });

    GroovePlayer player;
    player.choose (index);
    player.setFree (true);
    player.setFreeTempo (bpm);
    player.play();
    const auto length = (juce::int64) std::llround (bars * g.barQuarters() * 60.0 / bpm * rate);
    auto fromPlayer = run (player, length, 512, rate, noHost());

    // The player holds its last hits past the end; the file ends them a step later.
    fromPlayer.erase (std::remove_if (fromPlayer.begin(), fromPlayer.end(), [length] (auto& e) { return ! e.on && e.sample >= length; }),
                      fromPlayer.end());
    fromFile.erase (std::remove_if (fromFile.begin(), fromFile.end(), [length] (auto& e) { return ! e.on && e.sample >= length; }), fromFile.end());

    const auto key = [] (const Event& e) { return std::make_tuple (e.sample, e.note, e.on, e.on ? e.velocity : 0); };
    std::vector<std::tuple<juce::int64, int, bool, int>> a, b;
    for (const auto& e : fromFile)
        a.push_back (key (e));
    for (const auto& e : fromPlayer)
        b.push_back (key (e));
    std::sort (a.begin(), a.end());
    std::sort (b.begin(), b.end());

    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_LE (std::abs (std::get<0> (a[i]) - std::get<0> (b[i])), 1) << i;
        EXPECT_EQ (std::get<1> (a[i]), std::get<1> (b[i])) << i;
        EXPECT_EQ (std::get<2> (a[i]), std::get<2> (b[i])) << i;
        EXPECT_EQ (std::get<3> (a[i]), std::get<3> (b[i])) << i;
    }
}

//==============================================================================
// In the processor: the groove plays without any MIDI in, on the tracks' current notes,
// through their volume and mute.
TEST (Grooves, AGroovePlaysThroughTheTracksWithoutAnyMidiIn)
{
    constexpr double rate = 44100.0;
    ProcessorFixture f;
    auto& p = *f.processor;
    p.chooseGroove (grooveIndex ("Bossa Nova/Main"));
    p.setGrooveFree (true);
    p.setGrooveTempo (90.0);
    p.groovePlayer.play();

    // Only track 2 (the rim, on the bossa clave) sounds, moved to another note.
    p.session.applyFactoryKitChoice (9);
    p.session.applyNoteMenuChoice (2, noteItemOf (60));
    for (const auto t : { 1, 3, 4, 5, 6, 7, 8 })
        setParameter (p, "ismu" + juce::String (t), 1.0f);

    const auto bar = 4.0 * 60.0 / 90.0 * rate;
    const auto out = renderOffline (p, {}, (int) (2 * bar), rate, 512);

    // An onset wherever the rim's clave strokes fall, and silence before the first.
    const auto clave = { 0.0, 1.5, 3.0, 5.0, 6.5 }; // quarters: steps 0, 6, 12, 20, 26
    for (const auto quarter : clave)
    {
        const auto at = (int) std::llround (quarter * 60.0 / 90.0 * rate);
        EXPECT_GT (peakOf (out, 0, at, at + 64), 0.01f) << quarter;
        if (at > 200)
        {
            EXPECT_LT (peakOf (out, 0, at - 100, at), peakOf (out, 0, at, at + 64) * 0.5f) << quarter;
        }
    }
}

TEST (Grooves, TheStateKeepsTheGrooveItsModeTempoAndPlayingOnlyWhenSet)
{
    ProcessorFixture a;
    auto& p = *a.processor;
    juce::MemoryBlock plain;
    p.getStateInformation (plain);
    const auto plainText = juce::AudioProcessor::getXmlFromBinary (plain.getData(), (int) plain.getSize())->toString();
    EXPECT_FALSE (plainText.contains ("groove"));

    p.chooseGroove (grooveIndex ("Samba Reggae/Variation"));
    p.setGrooveFree (true);
    p.setGrooveTempo (97.0);
    setParameter (p, "intensity", 80.0f);
    setParameter (p, "feel", 150.0f);
    setParameter (p, "grooveplay", 0.0f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    EXPECT_EQ (xml->getStringAttribute ("groove"), juce::String ("Samba Reggae/Variation"));
    EXPECT_EQ (xml->getStringAttribute ("grooveMode"), juce::String ("free"));
    EXPECT_EQ (xml->getStringAttribute ("grooveTempo"), juce::String ("97"));

    // How it plays, where not the default; the groove's number and Fill never (the groove
    // above says the one, the other is a moment).
    for (const auto& [id, value] : { std::pair<const char*, double> { "intensity", 80.0 }, { "feel", 150.0 }, { "grooveplay", 0.0 } })
    {
        auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_EQ (param->getDoubleAttribute ("value"), value) << id;
    }

    for (const auto* id : { "humanise", "groove", "groovefill" })
        EXPECT_EQ (xml->getChildByAttribute ("id", id), nullptr) << id;

    ProcessorFixture b;
    auto& q = *b.processor;
    q.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (q.groovePlayer.chosen(), grooveIndex ("Samba Reggae/Variation"));
    EXPECT_TRUE (q.groovePlayer.isFree());
    EXPECT_EQ (q.groovePlayer.freeTempo(), 97.0);
    EXPECT_EQ (q.pluginParameters.grooveIntensity.load(), 80.0f);
    EXPECT_EQ (q.pluginParameters.grooveFeel.load(), 150.0f);
    EXPECT_FALSE (q.pluginParameters.groovePlay.load());
    EXPECT_EQ (q.pluginParameters.grooveChoice.load(), zembatrix::grooves::placeInStyle (grooveIndex ("Samba Reggae/Variation")));

    // Back to the defaults: the document is what it was, byte for byte.
    p.chooseGroove (-1);
    p.setGrooveFree (false);
    p.setGrooveTempo (120.0);
    setParameter (p, "intensity", 50.0f);
    setParameter (p, "feel", 100.0f);
    setParameter (p, "grooveplay", 1.0f);
    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, plain);

    // Values no version writes read as the defaults.
    for (const auto* attributes : { R"(groove="Polka/Main" grooveMode="loose" grooveTempo="300")", R"(groove="" grooveMode="" grooveTempo="1e2")",
                                    R"(groove="Samba/Main " grooveMode="Free" grooveTempo="-90")" })
    {
        SCOPED_TRACE (attributes);
        const auto text = juce::String ("<Zembatrix inst0=\"Surdo\" note0=\"36\" ") + attributes + "/>";
        juce::MemoryBlock odd;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), odd);
        q.setStateInformation (odd.getData(), (int) odd.getSize());
        EXPECT_EQ (q.groovePlayer.chosen(), -1);
        EXPECT_FALSE (q.groovePlayer.isFree());
        EXPECT_EQ (q.groovePlayer.freeTempo(), 120.0);
    }
}

//==============================================================================
// The groove control in the editor: its menu, Play/Stop, the mode and tempo, export.
TEST (Grooves, TheEditorsGrooveControlChoosesPlaysAndExports)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.applyFactoryKitChoice (4); // "Samba Reggae"
    std::unique_ptr<ZembatrixEditor> editor (dynamic_cast<ZembatrixEditor*> (p.createEditor()));
    auto& control = editor->grooveControl;

    // Inside the panel, between the logo and the kit display, clear of every other control.
    const auto bounds = control.getBoundsInParent();
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 720, 480).contains (bounds));
    EXPECT_LE (bounds.getRight(), 362);
    for (auto* other : editor->panel.getChildren())
    {
        if (other != &control && other->isVisible() && ! dynamic_cast<juce::Label*> (other))
        {
            EXPECT_FALSE (other->getBoundsInParent().intersects (bounds)) << other->getBoundsInParent().toString();
        }
    }

    // The menu: this kit's style first, every other style in a submenu, then none, the bars
    // to export and the export.
    juce::StringArray top;
    int submenus = 0;
    const auto menu = control.grooveMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        top.add (it.getItem().text);
        submenus += it.getItem().subMenu != nullptr ? 1 : 0;
    }
    EXPECT_EQ (top[0], juce::String ("Samba Reggae"));
    EXPECT_TRUE (top[1].startsWith ("Main"));
    EXPECT_EQ (submenus, 15 + 1);
    EXPECT_TRUE (top.contains ("No groove") && top.contains ("Export MIDI..."));

    // Choosing from it.
    std::function<void (int)> answer;
    control.showMenu = [&answer] (const juce::PopupMenu&, std::function<void (int)> onChosen) { answer = std::move (onChosen); };
    control.nameButton.onClick();
    ASSERT_TRUE (answer != nullptr);
    answer (GrooveControl::grooveItemBase + grooveIndex ("Samba Reggae/Variation"));
    EXPECT_EQ (p.groovePlayer.chosen(), grooveIndex ("Samba Reggae/Variation"));
    EXPECT_EQ (control.nameButton.getButtonText(), juce::String ("Variation"));

    // Free, at its own tempo; Play starts it, Stop stops it.
    EXPECT_FALSE (control.tempoSlider.isVisible());
    control.modeButton.setToggleState (true, juce::sendNotificationSync);
    control.modeButton.onClick();
    EXPECT_TRUE (p.groovePlayer.isFree());
    EXPECT_TRUE (control.tempoSlider.isVisible());
    control.tempoSlider.setValue (92.0, juce::sendNotificationSync);
    EXPECT_EQ (p.groovePlayer.freeTempo(), 92.0);

    EXPECT_EQ (control.playButton.getButtonText(), juce::String ("Play"));
    control.playButton.onClick();
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
        p.processBlock (buffer, midi);
    control.refresh();
    EXPECT_EQ (control.playButton.getButtonText(), juce::String ("Stop"));
    control.playButton.onClick();
    p.processBlock (buffer, midi);
    control.refresh();
    EXPECT_EQ (control.playButton.getButtonText(), juce::String ("Play"));

    // "Export MIDI..." writes the chosen bars of the groove, at the free tempo.
    TempSettingsFolder folder;
    const auto file = folder.folder.getChildFile ("out.mid");
    control.chooseFileToSave = [&file] (const juce::String& suggested, std::function<void (const juce::File&)> onChosen) {
        EXPECT_EQ (suggested, juce::String ("Samba Reggae - Variation.mid"));
        onChosen (file);
    };
    control.applyGrooveMenuChoice (GrooveControl::barsItemBase + 8);
    control.applyGrooveMenuChoice (GrooveControl::exportItemId);

    juce::MidiFile read;
    juce::FileInputStream in (file);
    ASSERT_TRUE (read.readFrom (in));
    read.convertTimestampTicksToSeconds();
    double lastNoteOn = 0.0;
    for (const auto* holder : *read.getTrack (1))
    {
        if (holder->message.isNoteOn())
            lastNoteOn = holder->message.getTimeStamp();
    }
    const auto eightBars = 8 * 4 * 60.0 / 92.0;
    EXPECT_GT (lastNoteOn, eightBars - 2 * 60.0 / 92.0);
    EXPECT_LT (lastNoteOn, eightBars);

    // No groove: nothing to export, and Play plays the kit's own style.
    control.applyGrooveMenuChoice (GrooveControl::noGrooveItemId);
    EXPECT_EQ (p.groovePlayer.chosen(), -1);
    EXPECT_FALSE (control.writeMidiFile (file));
    control.playButton.onClick();
    EXPECT_EQ (p.groovePlayer.chosen(), grooveIndex ("Samba Reggae/Main"));
}

// A player that offers only a sample count (the stand-alone app's) is no transport to
// follow: the groove then runs free from Play.
TEST (Grooves, APlayHeadWithoutTempoOrPositionIsNoTransport)
{
    struct SampleCountOnly : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples (12345);
            return info;
        }
    } head;

    ProcessorFixture f;
    auto& p = *f.processor;
    p.setPlayHead (&head);
    p.chooseGroove (grooveIndex ("Samba/Main"));
    p.groovePlayer.play();

    const auto out = renderOffline (p, {}, 44100, 44100.0, 512);
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.01f);
    EXPECT_GE (p.groovePlayer.sounding(), 0);
    p.setPlayHead (nullptr);
}

// An ending stops a free-running player until the next Play. A Play pressed on the
// message thread while the audio thread renders the block in which the ending finishes
// must not be lost: the groove starts again with the next block.
TEST (Grooves, PlayPressedWhileAnEndingFinishesStartsTheGrooveAgain)
{
    constexpr double rate = 44100.0;
    const auto ending = grooveIndex ("Samba Reggae/Ending");
    const auto length = (int) std::lround (zembatrix::grooves::groove (ending).lengthQuarters() * 60.0 / GroovePlayer::maxTempo * rate);
    std::array<std::atomic<int>, 8> notes;
    setDefaultNotes (notes);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);

    const auto block = [&] (GroovePlayer& player, int n) {
        midi.clear();
        player.addEvents (midi, n, rate, std::nullopt, notes, 64 * 1024);
        return midi.getNumEvents();
    };
    // A player whose ending started a little while ago: the next block of `rest`
    // samples holds the rest of it, and the ending finishes there. A Play that arrives
    // before that block starts the ending again, which then runs on past the block.
    constexpr int head = 1000;
    const int rest = length - head + 500;
    const auto started = [&] (GroovePlayer& player) {
        player.choose (ending);
        player.setFree (true);
        player.setFreeTempo (GroovePlayer::maxTempo);
        player.play();
        block (player, head);
    };

    {
        GroovePlayer player;
        started (player);
        block (player, rest);
        EXPECT_FALSE (player.isPlaying());
        EXPECT_EQ (player.sounding(), -1);

        player.play();
        EXPECT_TRUE (player.isPlaying());
        EXPECT_GT (block (player, 512), 0);
        EXPECT_EQ (player.sounding(), ending);
    }

    // How long that block takes, to press Play at any moment of it.
    juce::int64 blockTicks = 0;
    for (int i = 0; i < 20; ++i)
    {
        GroovePlayer player;
        started (player);
        const auto before = juce::Time::getHighResolutionTicks();
        block (player, rest);
        blockTicks = juce::jmax (blockTicks, juce::Time::getHighResolutionTicks() - before);
    }

    juce::Random random (29);
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        GroovePlayer player;
        started (player);

        std::atomic<bool> go { false };
        const auto delay = (juce::int64) (random.nextDouble() * 1.2 * (double) blockTicks);
        std::thread messageThread ([&] {
            while (! go.load())
                ;
            const auto due = juce::Time::getHighResolutionTicks() + delay;
            while (juce::Time::getHighResolutionTicks() < due)
                ;
            player.play();
        });

        go = true;
        block (player, rest);
        messageThread.join();

        // Short enough that an ending started again at the top of the last block (a Play
        // that came before it) has not finished yet: rest + 256 < length.
        block (player, 256);

        ASSERT_TRUE (player.isPlaying()) << "attempt " << attempt;
        ASSERT_EQ (player.sounding(), ending) << "attempt " << attempt;
    }
}

// Intensity: the strokes of a lower intensity are among those of every higher one, and at
// the default every groove plays exactly the notes it was written with (kept in a
// snapshot taken before intensity existed). The exported notes show it, as the player
// plays them.
TEST (Grooves, IntensitiesNestAndTheDefaultPlaysTheGroovesAsWritten)
{
    using zembatrix::grooves::Playing;
    std::array<int, 8> notes;
    std::copy (zembatrix::defaultNotes.begin(), zembatrix::defaultNotes.end(), notes.begin());

    const auto strokes = [&notes] (int index, float intensity) {
        std::set<std::tuple<long, int, int>> set;
        for (const auto& n : zembatrix::grooves::notesOf (index, zembatrix::grooves::groove (index).bars, notes, Playing { intensity }))
            set.insert ({ std::lround (n.start * 9600.0), n.track, n.velocity });
        return set;
    };

    juce::StringArray atDefault;

    for (int index = 0; index < zembatrix::grooves::numGrooves(); ++index)
    {
        const auto& g = zembatrix::grooves::groove (index);
        SCOPED_TRACE (juce::String (g.style) + "/" + g.name);
        const auto none = strokes (index, 0.0f), written = strokes (index, 50.0f), full = strokes (index, 100.0f);

        EXPECT_FALSE (none.empty());
        EXPECT_TRUE (std::includes (written.begin(), written.end(), none.begin(), none.end()));
        EXPECT_TRUE (std::includes (full.begin(), full.end(), written.begin(), written.end()));
        EXPECT_EQ (strokes (index, 37.0f).size(), (size_t) std::count_if (g.hits, g.hits + g.numHits, [] (const auto& h) { return h.playsAt (37); }));

        for (int i = 0; i < g.numHits; ++i)
            if (g.hits[i].playsAt (zembatrix::grooves::defaultIntensity))
                atDefault.add (juce::String (g.style) + "/" + g.name + " " + juce::String (g.hits[i].tick) + " " + juce::String (g.hits[i].track + 1)
                               + " " + juce::String (g.hits[i].velocity));
    }

    juce::StringArray snapshot;
    snapshot.addLines (juce::File (ZEMBATRIX_TEST_DATA).getChildFile ("grooves-at-default-intensity.txt").loadFileAsString());
    snapshot.removeEmptyStrings();
    EXPECT_EQ (atDefault, snapshot);
}

// Humanise moves each hit and changes its velocity within bounds (a third as much on an
// accent as on the softest stroke), the same way at the same place of the timeline every
// time, and differently from one pass to the next; the player plays what the export
// writes.
TEST (Grooves, HumaniseRepeatsAndStaysWithinItsBounds)
{
    using namespace zembatrix::grooves;
    const Playing exact { 50.0f, 0.0f, 100.0f }, loose { 50.0f, 100.0f, 100.0f };
    int moved = 0, differentPasses = 0;

    for (int index = 0; index < numGrooves(); ++index)
    {
        const auto& g = groove (index);

        for (int i = 0; i < g.numHits; ++i)
        {
            const auto& hit = g.hits[i];
            const auto written = place (g, i, 0, exact);

            if (! written)
                continue;

            const auto weight = 1.0 / 3.0 + 2.0 / 3.0 * (1.0 - (hit.velocity - 1) / 126.0);

            for (const std::int64_t pass : { (std::int64_t) 0, (std::int64_t) g.lengthTicks, (std::int64_t) 7 * g.lengthTicks })
            {
                const auto a = place (g, i, pass, loose), b = place (g, i, pass, loose);
                ASSERT_TRUE (a && b);
                EXPECT_EQ (a->tick, b->tick);
                EXPECT_EQ (a->velocity, b->velocity);

                auto shift = std::fmod (a->tick - written->tick + 1.5 * g.lengthTicks, (double) g.lengthTicks) - 0.5 * g.lengthTicks;
                EXPECT_LE (std::abs (shift), humaniseStepShare * hit.stepTicks * weight + 0.5) << g.name << " hit " << i; // whole ticks
                EXPECT_LE (std::abs (a->velocity - written->velocity), humaniseVelocity * weight + 0.5) << g.name << " hit " << i;
                moved += std::abs (shift) > 1.0 ? 1 : 0;
            }

            differentPasses += place (g, i, 0, loose)->tick != place (g, i, g.lengthTicks, loose)->tick ? 1 : 0;
        }
    }

    EXPECT_GT (moved, 1000);
    EXPECT_GT (differentPasses, 1000);

    // The player, run twice, plays the same notes both times, and (within a sample) those the
    // export writes.
    constexpr double rate = 44100.0, bpm = 100.0;
    const auto index = grooveIndex ("Samba/Main");
    const auto& g = groove (index);
    const auto samplesPerQuarter = 60.0 / bpm * rate;
    const auto total = (juce::int64) (2 * g.lengthQuarters() * samplesPerQuarter);
    std::vector<std::pair<juce::int64, int>> played[2];

    for (int r = 0; r < 2; ++r)
    {
        GroovePlayer player;
        player.choose (index);
        for (const auto& e : run (player, total, 256, rate, steadyHost (bpm, rate), {}, loose))
            if (e.on)
                played[r].push_back ({ e.sample, e.velocity });
        std::sort (played[r].begin(), played[r].end());
    }

    EXPECT_EQ (played[0], played[1]);

    std::array<int, 8> notes;
    std::copy (zembatrix::defaultNotes.begin(), zembatrix::defaultNotes.end(), notes.begin());
    std::vector<std::pair<juce::int64, int>> exported;
    for (const auto& n : notesOf (index, 2 * g.bars, notes, loose))
        exported.push_back ({ (juce::int64) std::floor (n.start * samplesPerQuarter + 0.5), n.velocity });
    std::sort (exported.begin(), exported.end());

    ASSERT_EQ (played[0].size(), exported.size());
    for (size_t i = 0; i < exported.size(); ++i)
    {
        EXPECT_LE (std::abs (played[0][i].first - exported[i].first), 1) << i;
        EXPECT_EQ (played[0][i].second, exported[i].second) << i;
    }
}

// Feel 0 plays every hit on its grid step (within one sample); 200 moves each twice as far
// from it as written.
TEST (Grooves, FeelScalesTheStylesMicroTiming)
{
    using namespace zembatrix::grooves;
    constexpr double rate = 48000.0, bpm = 104.0;
    const auto index = grooveIndex ("Samba Reggae/Main"); // with the pushed sixteenths of its feel
    const auto& g = groove (index);
    const auto samplesPerQuarter = 60.0 / bpm * rate;
    const auto total = (juce::int64) (2 * g.lengthQuarters() * samplesPerQuarter);

    for (const float feel : { 0.0f, 200.0f })
    {
        SCOPED_TRACE (feel);
        std::vector<std::pair<juce::int64, int>> grid;

        for (int cycle = 0; cycle < 2; ++cycle)
            for (int i = 0; i < g.numHits; ++i)
            {
                const auto& hit = g.hits[i];
                if (! hit.playsAt (defaultIntensity))
                    continue;

                const auto moved = std::clamp (hit.feelTicks * feel / 100.0, -maxStepShare * hit.stepTicks, maxStepShare * hit.stepTicks);
                const auto tick = std::fmod (hit.tick - hit.feelTicks + moved + g.lengthTicks, (double) g.lengthTicks);
                const auto quarters = cycle * g.lengthQuarters() + tick / ticksPerQuarter;
                grid.push_back ({ (juce::int64) std::llround (quarters * samplesPerQuarter), zembatrix::defaultNotes[hit.track] });
            }

        EXPECT_TRUE (std::any_of (g.hits, g.hits + g.numHits, [] (const Hit& h) { return h.feelTicks != 0; }));

        GroovePlayer player;
        player.choose (index);
        expectOnGrid (onsetsOf (run (player, total, 333, rate, steadyHost (bpm, rate), {}, Playing { 50.0f, 0.0f, feel })), grid);
    }
}

// The host's Groove parameter, moved in the middle of a bar, changes the groove at the
// next bar line, through the plug-in's parameters; Fill plays the style's fill in the
// phrase's last bar without changing the groove chosen.
TEST (Grooves, TheGrooveParameterChangesTheGrooveAtTheNextBarLine)
{
    constexpr double rate = 44100.0, bpm = 120.0;
    const auto samplesPerQuarter = 60.0 / bpm * rate;
    const auto bar = (int) (4 * samplesPerQuarter);

    // Renders four bars of Rumba's main groove, free; `change` runs before the block in
    // which the timeline reaches `at` quarters.
    const auto render = [&] (double at, const std::function<void (ZembatrixProcessor&)>& change) {
        ProcessorFixture f;
        auto& p = *f.processor;
        p.session.applyFactoryKitChoice (13);
        p.chooseGroove (grooveIndex ("Rumba/Main"));
        p.setGrooveFree (true);
        p.setGrooveTempo (bpm);
        p.groovePlayer.play();

        OfflineRenderer renderer (p, rate, 256);
        juce::AudioBuffer<float> out (2, 4 * bar);
        out.clear();
        bool changed = false;

        for (int start = 0; start < out.getNumSamples(); start += 256)
        {
            if (! changed && start + 256 > at * samplesPerQuarter && change != nullptr)
            {
                change (p);
                changed = true;
            }

            renderer.render (out, start, juce::jmin (256, out.getNumSamples() - start));
        }

        return std::pair<juce::AudioBuffer<float>, int> { out, p.groovePlayer.chosen() };
    };

    const auto firstDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (0, i) != b.getSample (0, i))
                return i;
        return -1;
    };

    const auto [plain, plainChosen] = render (0.0, nullptr);
    EXPECT_EQ (plainChosen, grooveIndex ("Rumba/Main"));

    // Groove 2 of the style (its variation) asked for in beat 2 of bar 1.
    const auto [automated, chosen] = render (1.3, [] (ZembatrixProcessor& p) { setParameter (p, "groove", 2.0f); });
    EXPECT_EQ (chosen, grooveIndex ("Rumba/Variation"));
    const auto changedAt = firstDifference (plain, automated);
    EXPECT_GE (changedAt, bar);
    EXPECT_LT (changedAt, 2 * bar);

    // The host sees the number as the style's groove.
    {
        ProcessorFixture f;
        f.processor->session.applyFactoryKitChoice (13);
        auto* groove = f.processor->valueTreeState.getParameter ("groove");
        EXPECT_EQ (groove->getText (groove->convertTo0to1 (2.0f), 100), "Variation");
        EXPECT_EQ (groove->getText (groove->convertTo0to1 (0.0f), 100), "none");
    }

    // Fill in beat 3 of bar 3: the phrase's last bar (bar 4) is the fill; the groove stays.
    const auto [filled, stillChosen] = render (10.5, [] (ZembatrixProcessor& p) { setParameter (p, "groovefill", 1.0f); });
    EXPECT_EQ (stillChosen, grooveIndex ("Rumba/Main"));
    const auto fillAt = firstDifference (plain, filled);
    EXPECT_GE (fillAt, 3 * bar);
    EXPECT_LT (fillAt, 4 * bar);

    // None: nothing more is struck from the moment it is asked for.
    const auto [quiet, none] = render (1.3, [] (ZembatrixProcessor& p) { setParameter (p, "groove", 0.0f); });
    EXPECT_EQ (none, -1);
    EXPECT_LT (peakOf (quiet, 0, 3 * bar, 4 * bar), 1.0e-3f);
}
