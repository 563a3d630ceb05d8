#include "kitimport/KitImport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ki = zembatrix::kitimport;

namespace
{
    // A folder of this test's own, removed afterwards. Samples are tiny placeholder
    // files: the reader only checks that they exist.
    class TempFolder
    {
    public:
        TempFolder() : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zembatrix-kitimport", {}, false))
        {
            root.createDirectory();
        }

        ~TempFolder() { root.deleteRecursively(); }

        juce::File operator/ (const juce::String& relative) const { return root.getChildFile (relative); }

        juce::File write (const juce::String& relative, const std::string& bytes) const
        {
            const auto file = root.getChildFile (relative);
            file.getParentDirectory().createDirectory();

            if (bytes.empty()) // replaceWithData would delete the file instead
            {
                file.deleteFile();
                file.create();
            }
            else
            {
                file.replaceWithData (bytes.data(), bytes.size());
            }

            return file;
        }

        void touch (std::initializer_list<const char*> names) const
        {
            for (auto* name : names)
                write (name, "RIFF");
        }

        const juce::File root;
    };

    // Everything a kit says, as text, with file names relative to the kit's folder, so
    // that two kits read from different places can be compared.
    std::string describe (const ki::Kit& kit, const juce::File& folder)
    {
        std::ostringstream out;
        out << kit.name << '\n';

        for (const auto& instrument : kit.instruments)
        {
            out << instrument.name << " note " << instrument.midiNote << " gain " << instrument.gain << " pan " << instrument.pan << " choke "
                << instrument.chokeGroup << '\n';

            for (const auto& layer : instrument.layers)
            {
                out << "  " << layer.loVel << '-' << layer.hiVel << '\n';

                for (const auto& take : layer.takes)
                    out << "    " << take.file.getRelativePathFrom (folder) << " dB " << take.gainDb << " cents " << take.pitchCents << " from "
                        << take.offset << " to " << take.end << '\n';
            }
        }

        return out.str();
    }

    std::string joined (const juce::StringArray& lines) { return lines.joinIntoString ("\n").toStdString(); }

    bool mentions (const juce::StringArray& lines, const juce::String& text)
    {
        for (const auto& line : lines)
            if (line.contains (text))
                return true;

        return false;
    }

    std::vector<juce::String> takeNames (const ki::Layer& layer)
    {
        std::vector<juce::String> names;

        for (const auto& take : layer.takes)
            names.push_back (take.file.getFileName());

        return names;
    }

    std::string drumkitXml (const std::string& instruments, const std::string& name = "Test Kit")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">\n <name>" + name
               + "</name>\n <instrumentList>\n" + instruments + " </instrumentList>\n</drumkit_info>\n";
    }

    //==============================================================================
    // Tar archives written byte by byte, so that any entry can be made, hostile or not.
    std::string tarHeader (const std::string& name, char type, size_t size, const std::string& link = {}, bool breakChecksum = false)
    {
        std::string h (512, '\0');
        std::memcpy (&h[0], name.data(), std::min<size_t> (name.size(), 100));
        std::snprintf (&h[100], 8, "%07o", 0644u);
        std::snprintf (&h[108], 8, "%07o", 0u);
        std::snprintf (&h[116], 8, "%07o", 0u);
        std::snprintf (&h[124], 12, "%011llo", (unsigned long long) size);
        std::snprintf (&h[136], 12, "%011o", 0u);
        std::memset (&h[148], ' ', 8);
        h[156] = type;
        std::memcpy (&h[157], link.data(), std::min<size_t> (link.size(), 100));
        std::memcpy (&h[257],
                     "ustar\0"
                     "00",
                     8);

        unsigned sum = 0;

        for (auto c : h)
            sum += (unsigned char) c;

        std::snprintf (&h[148], 8, "%06o", sum + (breakChecksum ? 1u : 0u));
        h[155] = ' ';
        return h;
    }

    std::string tarEntry (const std::string& name, char type, const std::string& data = {}, const std::string& link = {})
    {
        auto entry = tarHeader (name, type, data.size(), link) + data;
        entry.append ((512 - data.size() % 512) % 512, '\0');
        return entry;
    }

    std::string tarFile (const std::string& name, const std::string& data) { return tarEntry (name, '0', data); }
    std::string tarEnd() { return std::string (1024, '\0'); }

    std::string gzip (const std::string& bytes)
    {
        juce::MemoryOutputStream out;

        {
            juce::GZIPCompressorOutputStream zip (out, 9, 15 + 16); // gzip framing
            zip.write (bytes.data(), bytes.size());
        }

        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }

    // A pax record: "<length> key=value\n", the length counting itself.
    std::string paxRecord (const std::string& key, const std::string& value)
    {
        const auto body = " " + key + "=" + value + "\n";
        auto length = body.size() + 1;

        while (std::to_string (length).size() + body.size() != length)
            ++length;

        return std::to_string (length) + body;
    }

    std::string repeated (const std::string& text, int times)
    {
        std::string out;

        for (int i = 0; i < times; ++i)
            out += text;

        return out;
    }

    std::string noise (size_t size, unsigned seed)
    {
        std::string bytes (size, '\0');

        for (auto& b : bytes)
        {
            seed = seed * 1103515245u + 12345u;
            b = (char) (seed >> 16);
        }

        return bytes;
    }

    bool hasTar() { return std::system ("tar --version > /dev/null 2>&1") == 0; }

    //==============================================================================
    // A Hydrogen kit in the newer layout: layers inside instrument components.
    const char* const newerKit = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a small kit for the reader's tests -->
<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
 <name>Test &amp; Kit</name>
 <author>Nobody</author>
 <componentList>
  <drumkitComponent><id>0</id><name>Main</name><volume>1</volume></drumkitComponent>
 </componentList>
 <instrumentList>
  <instrument>
   <id>0</id>
   <name>Kick</name>
   <volume>0.8</volume>
   <gain>0.5</gain>
   <pan>-0.5</pan>
   <muteGroup>-1</muteGroup>
   <midiOutNote>36</midiOutNote>
   <instrumentComponent>
    <component_id>0</component_id>
    <gain>1</gain>
    <layer><filename>kick_hard.wav</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
    <layer><filename>kick_soft.wav</filename><min>0</min><max>0.5</max><gain>0.5</gain><pitch>-1.5</pitch></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>1</id>
   <name>Closed HH</name>
   <muteGroup>0</muteGroup>
   <midiOutNote>42</midiOutNote>
   <pitchOffset>2</pitchOffset>
   <instrumentComponent>
    <component_id>0</component_id>
    <gain>0.5</gain>
    <layer><filename>hh_closed.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>0.5</pitch></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>2</id>
   <name>Open HH</name>
   <muteGroup>0</muteGroup>
   <instrumentComponent>
    <component_id>0</component_id>
    <layer><filename>cymbals\hh_open.wav</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>3</id>
   <name>Snare</name>
   <muteGroup>3</muteGroup>
   <instrumentComponent><component_id>0</component_id>
    <layer><filename>snare_1.wav</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
   <instrumentComponent><component_id>1</component_id>
    <layer><filename>snare_2.wav</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
  </instrument>
 </instrumentList>
</drumkit_info>
)";

    void writeNewerKit (const TempFolder& kit, const juce::String& subfolder = {})
    {
        const auto prefix = subfolder.isEmpty() ? juce::String() : subfolder + "/";
        kit.write (prefix + "drumkit.xml", newerKit);

        for (auto* name : { "kick_hard.wav", "kick_soft.wav", "hh_closed.wav", "cymbals/hh_open.wav", "snare_1.wav", "snare_2.wav" })
            kit.write (prefix + name, "RIFF");
    }
} // namespace

//==============================================================================
TEST (KitImportHydrogen, NewerLayoutGivesLayersTakesMixerAndMuteGroups)
{
    TempFolder folder;
    writeNewerKit (folder);

    const auto kit = ki::readHydrogenKit (folder / "drumkit.xml");

    EXPECT_TRUE (kit.skipped.isEmpty()) << joined (kit.skipped);
    EXPECT_EQ (kit.name, "Test & Kit");
    ASSERT_EQ (kit.instruments.size(), 4u);

    // Two velocity layers, softest first, whatever their order in the file; the
    // boundaries are Hydrogen's 0..1 fractions of the MIDI range.
    const auto& kick = kit.instruments[0];
    EXPECT_EQ (kick.name, "Kick");
    EXPECT_EQ (kick.midiNote, 36);
    EXPECT_FLOAT_EQ (kick.gain, 0.4f); // volume x gain
    EXPECT_FLOAT_EQ (kick.pan, 0.25f);
    EXPECT_EQ (kick.chokeGroup, 0);
    ASSERT_EQ (kick.layers.size(), 2u);
    EXPECT_EQ (kick.layers[0].loVel, 1);
    EXPECT_EQ (kick.layers[0].hiVel, 64);
    EXPECT_EQ (kick.layers[1].loVel, 64);
    EXPECT_EQ (kick.layers[1].hiVel, 127);
    ASSERT_EQ (kick.layers[0].takes.size(), 1u);
    EXPECT_EQ (kick.layers[0].takes[0].file, folder / "kick_soft.wav");
    EXPECT_NEAR (kick.layers[0].takes[0].gainDb, -6.0206f, 0.001f);
    EXPECT_FLOAT_EQ (kick.layers[0].takes[0].pitchCents, -150.0f);
    EXPECT_FLOAT_EQ (kick.layers[1].takes[0].gainDb, 0.0f);
    EXPECT_EQ (kick.layers[1].takes[0].offset, 0);
    EXPECT_EQ (kick.layers[1].takes[0].end, -1);

    // The component's gain and the instrument's pitch offset reach the take.
    const auto& closed = kit.instruments[1];
    ASSERT_EQ (closed.layers.size(), 1u);
    EXPECT_NEAR (closed.layers[0].takes[0].gainDb, -6.0206f, 0.001f);
    EXPECT_FLOAT_EQ (closed.layers[0].takes[0].pitchCents, 250.0f);
    EXPECT_FLOAT_EQ (closed.gain, 1.0f);
    EXPECT_FLOAT_EQ (closed.pan, 0.5f);

    // Mute group 0 is choke group 1, shared by both hats; no midiOutNote gives -1; a
    // Windows-style path finds the file in its folder.
    const auto& open = kit.instruments[2];
    EXPECT_EQ (closed.chokeGroup, 1);
    EXPECT_EQ (open.chokeGroup, 1);
    EXPECT_EQ (open.midiNote, -1);
    EXPECT_EQ (open.layers[0].takes[0].file, folder / "cymbals/hh_open.wav");

    // Two components sound together: one layer, whose take mixes the first
    // component's with the second's.
    const auto& snare = kit.instruments[3];
    EXPECT_EQ (snare.chokeGroup, 4);
    ASSERT_EQ (snare.layers.size(), 1u);
    EXPECT_EQ (snare.layers[0].loVel, 1);
    EXPECT_EQ (snare.layers[0].hiVel, 127);
    EXPECT_EQ (takeNames (snare.layers[0]), (std::vector<juce::String> { "snare_1.wav" }));
    ASSERT_EQ (snare.layers[0].takes[0].alsoSounding.size(), 1u);
    EXPECT_EQ (snare.layers[0].takes[0].alsoSounding[0].file.getFileName(), "snare_2.wav");
}

TEST (KitImportHydrogen, OlderLayoutsReadLikeTheNewer)
{
    // The same two-layer instrument with its layers in a component, and directly in
    // the instrument as older kits have them.
    const std::string layers =
        "<layer><filename>tom_hard.wav</filename><min>0.6</min><max>1</max><gain>2</gain><pitch>1</pitch></layer>"
        "<layer><filename>tom_soft.wav</filename><min>0</min><max>0.6</max><gain>0.25</gain></layer>";
    const std::string head = "<instrument><name>Tom</name><volume>0.5</volume><midiOutNote>45</midiOutNote><muteGroup>2</muteGroup>";

    TempFolder newer, older;
    newer.touch ({ "tom_hard.wav", "tom_soft.wav" });
    older.touch ({ "tom_hard.wav", "tom_soft.wav" });
    newer.write ("drumkit.xml", drumkitXml (head + "<pan>0</pan><instrumentComponent>" + layers + "</instrumentComponent></instrument>\n"));
    older.write ("drumkit.xml", drumkitXml (head + "<pan_L>1</pan_L><pan_R>1</pan_R>" + layers + "</instrument>\n"));

    const auto fromNewer = ki::readHydrogenKit (newer / "drumkit.xml");
    const auto fromOlder = ki::readHydrogenKit (older / "drumkit.xml");
    ASSERT_EQ (fromNewer.instruments.size(), 1u);
    EXPECT_EQ (fromNewer.instruments[0].layers.size(), 2u);
    EXPECT_EQ (describe (fromOlder, older.root), describe (fromNewer, newer.root));

    // The oldest kits name one file in the instrument: one layer over every velocity.
    // The instrument's own gain stays the mixer's and is not applied to the take too.
    TempFolder oldest;
    oldest.touch ({ "clap.wav" });
    oldest.write ("drumkit.xml", drumkitXml ("<instrument><name>Clap</name><filename>clap.wav</filename><volume>0.5</volume><gain>0.5</gain>"
                                             "<pitch>3</pitch></instrument>\n"));

    const auto fromOldest = ki::readHydrogenKit (oldest / "drumkit.xml");
    ASSERT_EQ (fromOldest.instruments.size(), 1u);
    const auto& clap = fromOldest.instruments[0];
    EXPECT_FLOAT_EQ (clap.gain, 0.25f);
    ASSERT_EQ (clap.layers.size(), 1u);
    EXPECT_EQ (clap.layers[0].loVel, 1);
    EXPECT_EQ (clap.layers[0].hiVel, 127);
    ASSERT_EQ (clap.layers[0].takes.size(), 1u);
    EXPECT_EQ (clap.layers[0].takes[0].file, oldest / "clap.wav");
    EXPECT_FLOAT_EQ (clap.layers[0].takes[0].gainDb, 0.0f);
    EXPECT_FLOAT_EQ (clap.layers[0].takes[0].pitchCents, 0.0f);
}

TEST (KitImportHydrogen, PanAndVelocityValuesAreConvertedAndClamped)
{
    TempFolder folder;
    folder.touch ({ "a.wav" });

    struct PanCase
    {
        const char* tags;
        float pan;
    };

    const PanCase pans[] {
        { "<pan_L>1</pan_L><pan_R>1</pan_R>", 0.5f },
        { "<pan_L>1</pan_L><pan_R>0</pan_R>", 0.0f },
        { "<pan_L>0</pan_L><pan_R>1</pan_R>", 1.0f },
        { "<pan_L>0.5</pan_L><pan_R>1</pan_R>", 2.0f / 3.0f },
        { "<pan_L>0</pan_L><pan_R>0</pan_R>", 0.5f },
        { "<pan>-1</pan>", 0.0f },
        { "<pan>1</pan>", 1.0f },
        { "<pan>7</pan>", 1.0f },
        { "<pan>nan</pan>", 0.5f },
        { "", 0.5f },
    };

    for (const auto& c : pans)
    {
        const auto kit = ki::readHydrogenText (
            drumkitXml (std::string ("<instrument><name>A</name>") + c.tags + "<filename>a.wav</filename></instrument>"), folder.root);
        ASSERT_EQ (kit.instruments.size(), 1u) << c.tags;
        EXPECT_NEAR (kit.instruments[0].pan, c.pan, 1.0e-5f) << c.tags;
    }

    struct LayerCase
    {
        const char* values;
        int lo, hi;
        float gainDb;
    };

    const LayerCase layers[] {
        { "<min>0.2</min><max>0.4</max>", 25, 51, 0.0f },
        { "<min>-5</min><max>40</max>", 1, 127, 0.0f },    // out of range: clamped
        { "<min>0.8</min><max>0.2</max>", 25, 102, 0.0f }, // the wrong way round: swapped
        { "<min>0</min><max>0</max>", 1, 1, 0.0f },        // never below velocity 1
        { "<min>x</min><max>1e999</max>", 1, 127, 0.0f },  // unreadable: the defaults
        { "<gain>nan</gain>", 1, 127, 0.0f },              // not a number: unity
        { "<gain>0</gain>", 1, 127, -100.0f },             // silence, as far as a decibel goes
        { "<gain>1000</gain>", 1, 127, 24.0824f },         // clamped to +24 dB
        { "<min>0,5</min><max>1</max>", 64, 127, 0.0f },   // a comma for the decimal point
    };

    for (const auto& c : layers)
    {
        const auto kit = ki::readHydrogenText (
            drumkitXml (std::string ("<instrument><name>A</name><layer><filename>a.wav</filename>") + c.values + "</layer></instrument>"),
            folder.root);
        ASSERT_EQ (kit.instruments.size(), 1u) << c.values;
        const auto& layer = kit.instruments[0].layers.at (0);
        EXPECT_EQ (layer.loVel, c.lo) << c.values;
        EXPECT_EQ (layer.hiVel, c.hi) << c.values;
        EXPECT_NEAR (layer.takes.at (0).gainDb, c.gainDb, 0.001f) << c.values;
        EXPECT_TRUE (std::isfinite (kit.instruments[0].gain));
    }
}

TEST (KitImportHydrogen, ArchiveReadsLikeTheFolder)
{
    if (! hasTar())
        GTEST_SKIP() << "no tar program";

    TempFolder work;
    writeNewerKit (work, "kits/Rock Kit");
    const auto folderKit = ki::readKit (work / "kits/Rock Kit", work / "scratch");
    ASSERT_EQ (folderKit.instruments.size(), 4u);
    const auto expected = describe (folderKit, work / "kits/Rock Kit");

    // As Hydrogen exports them (the kit in a folder of its own) and with drumkit.xml
    // at the top of the archive.
    const auto kits = (work / "kits").getFullPathName().quoted().toStdString();
    ASSERT_EQ (std::system (("tar -C " + kits + " -czf " + kits + "/rock.h2drumkit 'Rock Kit'").c_str()), 0);
    ASSERT_EQ (std::system (("tar -C " + kits + "/'Rock Kit' -czf " + kits + "/flat.h2drumkit .").c_str()), 0);

    for (auto* archive : { "kits/rock.h2drumkit", "kits/flat.h2drumkit", "kits/rock.h2drumkit" })
    {
        const auto kit = ki::readKit (work / archive, work / "scratch");
        EXPECT_TRUE (kit.skipped.isEmpty()) << archive << '\n' << joined (kit.skipped);

        const auto xml = kit.instruments.empty() ? juce::File() : kit.instruments[0].layers[0].takes[0].file.getParentDirectory();
        EXPECT_EQ (describe (kit, xml), expected) << archive;

        for (const auto& instrument : kit.instruments)
            for (const auto& layer : instrument.layers)
                for (const auto& take : layer.takes)
                    EXPECT_TRUE (take.file.isAChildOf (work / "scratch")) << take.file.getFullPathName();
    }

    // Each archive was unpacked into a new folder of its own, never over another.
    EXPECT_EQ ((work / "scratch").getNumberOfChildFiles (juce::File::findDirectories), 3);
}

//==============================================================================
TEST (KitImportSfz, LayersRoundRobinInheritanceMacrosAndChokes)
{
    TempFolder folder;

    for (auto* name : { "kick soft 1.wav", "kick soft 2.wav", "kick hard.wav", "snare 1.wav", "snare 2.wav", "hh closed.wav", "hh pedal.wav",
                        "hh open.wav", "crash.wav", "bongo.wav", "tamb.wav" })
        folder.write (juce::String ("Samples/Drums/") + name, "RIFF");

    folder.write ("hats.sfz",
                  "<group> group=1\r\n"
                  "<region> sample=hh closed.wav key=42\r\n"
                  "<region> sample=hh pedal.wav key=44\r\n"
                  "<group> group=2 off_by=1 <region> sample=hh open.wav key=46\r\n"
                  "<group> group=5\r\n"
                  "<region> sample=crash.wav key=49\r\n");

    const auto sfz = folder.write ("My Drums.sfz", R"(// A kit to read back
/* A block comment over two lines
   <region> sample=never.wav key=70 */
#define $KICK 36
#define $SNARE d2
<control>
default_path=Samples\Drums\
<global> volume=-3 amp_veltrack=80
<master> master_label=Big Kick
<group> lovel=1 hivel=64 loop_mode=one_shot
<region> sample=kick soft 1.wav key=$KICK seq_length=2 seq_position=2
<region> sample=kick soft 2.wav key=$KICK seq_length=2 seq_position=1
<group> lovel=65 hivel=127 amp_veltrack=80
<region> sample=kick hard.wav key=$KICK volume=2 tune=-20 offset=100 end=5000
<master>
<group> seq_length=2 pitch_keycenter=40 transpose=1 tune=10
<region> sample=snare 2.wav key=$SNARE lorand=0.5 hirand=1 pitch_keycenter=40
<region> sample=snare 1.wav key=$SNARE lorand=0 hirand=0.5 pitch_keycenter=40
#include "hats.sfz"
<group> group_label=Bongo lokey=60 hikey=62 pitch_keycenter=c4
<region> sample=bongo.wav
<master>
<region> lokey=60 hikey=62 key=f#3 sample=tamb.wav
)");

    const auto kit = ki::readSfz (sfz);

    EXPECT_EQ (kit.name, "My Drums");
    EXPECT_TRUE (kit.skipped.isEmpty()) << joined (kit.skipped);
    EXPECT_TRUE (kit.ignoredOpcodes.isEmpty()) << kit.ignoredOpcodes.joinIntoString (", "); // amp_veltrack applies; loop_mode changes nothing

    // One instrument per key, in key order; named by a label, else by General MIDI.
    std::vector<std::pair<juce::String, int>> names;

    for (const auto& instrument : kit.instruments)
        names.emplace_back (instrument.name, instrument.midiNote);

    const std::vector<std::pair<juce::String, int>> expectedNames {
        { "Big Kick", 36 },         { "Acoustic Snare (38)", 38 }, { "Closed Hi-Hat (42)", 42 }, { "Pedal Hi-Hat (44)", 44 },
        { "Open Hi-Hat (46)", 46 }, { "Crash Cymbal 1 (49)", 49 }, { "Tambourine (54)", 54 },    { "Bongo (60)", 60 },
        { "Bongo (61)", 61 },       { "Bongo (62)", 62 },
    };
    ASSERT_EQ (names, expectedNames);

    // Velocity layers from the groups; takes in seq_position order; the global volume
    // reaches every region unless one sets its own.
    const auto& kick = kit.instruments[0];
    ASSERT_EQ (kick.layers.size(), 2u);
    EXPECT_EQ (kick.layers[0].loVel, 1);
    EXPECT_EQ (kick.layers[0].hiVel, 64);
    EXPECT_EQ (takeNames (kick.layers[0]), (std::vector<juce::String> { "kick soft 2.wav", "kick soft 1.wav" }));
    EXPECT_FLOAT_EQ (kick.layers[0].takes[0].gainDb, -3.0f);
    EXPECT_EQ (kick.layers[0].takes[0].file, folder / "Samples/Drums/kick soft 2.wav");
    EXPECT_EQ (kick.layers[1].loVel, 65);
    EXPECT_EQ (kick.layers[1].hiVel, 127);
    ASSERT_EQ (kick.layers[1].takes.size(), 1u);
    const auto& hard = kick.layers[1].takes[0];
    EXPECT_FLOAT_EQ (hard.gainDb, 2.0f);
    EXPECT_FLOAT_EQ (hard.pitchCents, -20.0f);
    EXPECT_EQ (hard.offset, 100);
    EXPECT_EQ (hard.end, 5000);

    // Random round robin in lorand order; pitch from the key centre, tune and transpose.
    const auto& snare = kit.instruments[1];
    ASSERT_EQ (snare.layers.size(), 1u);
    EXPECT_EQ (takeNames (snare.layers[0]), (std::vector<juce::String> { "snare 1.wav", "snare 2.wav" }));
    EXPECT_FLOAT_EQ (snare.layers[0].takes[0].pitchCents, (38 - 40) * 100 + 10 + 100);

    // A region over three keys plays on each, pitched from its key centre (c4 = 60).
    EXPECT_FLOAT_EQ (kit.instruments[8].layers[0].takes[0].pitchCents, 100.0f);
    EXPECT_FLOAT_EQ (kit.instruments[9].layers[0].takes[0].pitchCents, 200.0f);

    // The open hat is silenced by group 1 (closed and pedal): one choke group for the
    // three. The crash's group is nobody's off_by: no choke.
    const int hats = kit.instruments[2].chokeGroup;
    EXPECT_GT (hats, 0);
    EXPECT_EQ (kit.instruments[3].chokeGroup, hats);
    EXPECT_EQ (kit.instruments[4].chokeGroup, hats);
    EXPECT_EQ (kit.instruments[5].chokeGroup, 0);
    EXPECT_EQ (kick.chokeGroup, 0);
}

TEST (KitImportSfz, KeysMayBeNoteNames)
{
    TempFolder folder;
    folder.touch ({ "a.wav" });

    struct Case
    {
        const char* key;
        int note; // -1: unreadable
    };

    const Case
        cases[] {
            { "60", 60 },  { "c4", 60 }, { "C4", 60 },  { "c#4", 61 },          { "db4", 61 }, { "eb2", 39 },
            { "f#3", 54 }, { "c-1", 0 }, { "g9", 127 }, { "b3", 59 },           { "h3", -1 },  { "c", -1 },
            { "c#", -1 },  { "x", -1 },  { "4c", -1 },  { "1e3333333333", -1 }, // an exponent beyond any number: no number, not an overflow
            { "6e1", 60 },
        };

    for (const auto& c : cases)
    {
        const auto kit = ki::readSfzText (juce::String ("<region> sample=a.wav lokey=1 hikey=1 pitch_keycenter=0 key=") + c.key, folder.root, "k");

        if (c.note < 0)
        {
            // The key is left out and the region keeps its other keys.
            EXPECT_TRUE (mentions (kit.skipped, "unreadable key=")) << c.key;
            ASSERT_EQ (kit.instruments.size(), 1u) << c.key;
            EXPECT_EQ (kit.instruments[0].midiNote, 1) << c.key;
            EXPECT_FLOAT_EQ (kit.instruments[0].layers[0].takes[0].pitchCents, 100.0f) << c.key;
        }
        else
        {
            ASSERT_EQ (kit.instruments.size(), 1u) << c.key;
            EXPECT_EQ (kit.instruments[0].midiNote, c.note) << c.key;
            EXPECT_FLOAT_EQ (kit.instruments[0].layers[0].takes[0].pitchCents, 0.0f) << c.key;
        }
    }
}

TEST (KitImportSfz, OffByLinksInstrumentsIntoChokeGroups)
{
    TempFolder folder;
    folder.touch ({ "a.wav" });

    struct Case
    {
        const char* name;
        const char* regions;
        std::vector<std::vector<int>> linked; // keys sharing one choke group each
        std::vector<int> free;                // keys with none
    };

    const Case cases[] {
        { "closed silences open", "<region> key=42 group=1 <region> key=46 group=2 off_by=1", { { 42, 46 } }, {} },
        { "silenced by itself", "<region> key=46 group=2 off_by=2", { { 46 } }, {} },
        { "off_by of a group nobody has", "<region> key=38 off_by=9 <region> key=40 group=3", {}, { 38, 40 } },
        { "groups nobody switches off", "<region> key=49 group=4 <region> key=57 group=4", {}, { 49, 57 } },
        { "two separate sets",
          "<region> key=42 group=1 <region> key=46 group=2 off_by=1 <region> key=49 group=3 <region> key=57 group=5 off_by=3",
          { { 42, 46 }, { 49, 57 } },
          {} },
        { "a chain joins into one",
          "<region> key=42 group=1 <region> key=44 group=2 off_by=1 <region> key=46 group=3 off_by=2",
          { { 42, 44, 46 } },
          {} },
    };

    for (const auto& c : cases)
    {
        const auto kit = ki::readSfzText (juce::String ("<group> sample=a.wav ") + c.regions, folder.root, "k");
        std::map<int, int> chokeOf;

        for (const auto& instrument : kit.instruments)
            chokeOf[instrument.midiNote] = instrument.chokeGroup;

        std::set<int> numbers;

        for (const auto& set : c.linked)
        {
            const int number = chokeOf[set.front()];
            EXPECT_GT (number, 0) << c.name;
            EXPECT_TRUE (numbers.insert (number).second) << c.name << ": sets share a number";

            for (auto key : set)
                EXPECT_EQ (chokeOf[key], number) << c.name << ", key " << key;
        }

        for (auto key : c.free)
            EXPECT_EQ (chokeOf.at (key), 0) << c.name << ", key " << key;
    }
}

TEST (KitImportSfz, WideRegionsPlayOnlyOnTheirOwnKeyWhereItIsFree)
{
    TempFolder folder;
    folder.touch ({ "bass.wav", "kick.wav" });

    // Alone, a melodic sample over the keyboard is one instrument on its key centre.
    const auto alone = ki::readSfzText ("<region> sample=bass.wav lokey=0 hikey=127 pitch_keycenter=48", folder.root, "k");
    ASSERT_EQ (alone.instruments.size(), 1u);
    EXPECT_EQ (alone.instruments[0].midiNote, 48);
    EXPECT_FLOAT_EQ (alone.instruments[0].layers[0].takes[0].pitchCents, 0.0f);

    // Where a drum has that key, the drum keeps it alone and the wide region is named.
    const auto taken =
        ki::readSfzText ("<region> sample=bass.wav lokey=0 hikey=127 pitch_keycenter=36\n<region> sample=kick.wav key=36", folder.root, "k");
    ASSERT_EQ (taken.instruments.size(), 1u);
    EXPECT_EQ (takeNames (taken.instruments[0].layers.at (0)), (std::vector<juce::String> { "kick.wav" }));
    EXPECT_TRUE (mentions (taken.skipped, "spans 128 keys")) << joined (taken.skipped);
}

//==============================================================================
TEST (KitImportSafety, DamagedOrHostileHydrogenKitsKeepWhatIsUsable)
{
    TempFolder work;
    work.touch ({ "outside.wav", "kit/kick.wav", "kit/snare_1.wav", "kit/sub/tom.wav" });
    const auto kitFolder = work / "kit";
    const auto outside = (work / "outside.wav").getFullPathName().toStdString();

    const std::string kick = "<instrument><name>Kick</name><filename>kick.wav</filename></instrument>\n";

    struct Case
    {
        const char* name;
        std::string xml;
        size_t instruments;
        const char* reported;
    };

    auto layer = [] (const std::string& file) { return "<layer><filename>" + file + "</filename></layer>"; };

    const Case cases[] {
        { "a missing take", drumkitXml (kick + "<instrument><name>Snare</name>" + layer ("snare_1.wav") + layer ("snare_3.wav") + "</instrument>"), 2,
          "missing: snare_3.wav" },
        { "every take missing", drumkitXml (kick + "<instrument><name>Ghost</name>" + layer ("ghost.wav") + "</instrument>"), 1,
          "instrument \"Ghost\": no usable layer" },
        { "no layer at all", drumkitXml (kick + "<instrument><name>Empty</name></instrument>"), 1, "instrument \"Empty\": no usable layer" },
        { "climbing out", drumkitXml (kick + "<instrument><name>Out</name>" + layer ("../../outside.wav") + "</instrument>"), 1,
          "path leaves the kit's folder: ../../outside.wav" },
        { "climbing out halfway", drumkitXml (kick + "<instrument><name>Out</name>" + layer ("sub/../../outside.wav") + "</instrument>"), 1,
          "path leaves the kit's folder: sub/../../outside.wav" },
        { "climbing out with backslashes", drumkitXml (kick + "<instrument><name>Out</name>" + layer ("..\\outside.wav") + "</instrument>"), 1,
          "path leaves the kit's folder: ../outside.wav" },
        { "an absolute path", drumkitXml (kick + "<instrument><name>Abs</name>" + layer (outside) + "</instrument>"), 1,
          "path leaves the kit's folder: /" },
        { "a path that stays inside", drumkitXml (kick + "<instrument><name>Tom</name>" + layer ("sub/./x/../tom.wav") + "</instrument>"), 2,
          nullptr },
        { "cut off", drumkitXml (kick).substr (0, 150), 0, "not readable XML" },
        { "crossed tags", "<drumkit_info><name>x</instrumentList></name></drumkit_info>", 0, "not readable XML" },
        { "two roots", "<drumkit_info/><drumkit_info/>", 0, "not readable XML" },
        { "not a drumkit", "<song><name>x</name></song>", 0, "not a Hydrogen drumkit" },
        { "no instruments", drumkitXml (""), 0, "lists no instruments" },
        { "not XML", "\x89PNG\r\n\x1a\n garbage", 0, "not readable XML" },
        { "empty", "", 0, "not readable XML" },
        { "deep nesting", "<drumkit_info>" + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</drumkit_info>", 0, "not readable XML" },
        { "a tag that is no tag", "<drumkit_info><<name>x</name></drumkit_info>", 0, "not readable XML" },
        { "a processing instruction in an element", drumkitXml (kick + "<?pi x?>.5"), 1, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto file = work.write ("kit/drumkit.xml", c.xml);
        const auto kit = ki::readKit (file, work / "scratch");

        EXPECT_EQ (kit.instruments.size(), c.instruments) << c.name << '\n' << joined (kit.skipped);

        if (c.reported != nullptr)
        {
            EXPECT_TRUE (mentions (kit.skipped, c.reported)) << c.name << '\n' << joined (kit.skipped);
        }

        if (kit.instruments.empty())
        {
            EXPECT_FALSE (kit.skipped.isEmpty()) << c.name << ": an empty kit must say why";
        }

        for (const auto& instrument : kit.instruments)
            for (const auto& l : instrument.layers)
            {
                EXPECT_FALSE (l.takes.empty()) << c.name;

                for (const auto& take : l.takes)
                    EXPECT_TRUE (take.file.isAChildOf (kitFolder)) << c.name << ": " << take.file.getFullPathName();
            }
    }
}

TEST (KitImportSafety, DamagedOrHostileSfzFilesKeepWhatIsUsable)
{
    TempFolder work;
    work.touch ({ "outside.wav", "kit/kick.wav", "kit/snare.wav" });
    const auto kitFolder = work / "kit";
    const auto outside = (work / "outside.wav").getFullPathName().toStdString();
    work.write ("kit/self.sfz", "#include \"self.sfz\"\n<region> sample=snare.wav key=38\n");

    const std::string kick = "<region> sample=kick.wav key=36\n";

    struct Case
    {
        const char* name;
        std::string sfz;
        size_t instruments;
        const char* reported;
    };

    const Case cases[] {
        { "garbage", "@@@ ### !!! \x01\x02 <> ==", 0, "unreadable text" },
        { "an unclosed header", "<region sample=kick.wav key=36", 0, "header is not closed" },
        { "an unclosed header after a good region", kick + "<region sample=snare.wav key=38", 1, "header is not closed" },
        { "opcodes before any header", "sample=kick.wav key=36", 0, "before the first header" },
        { "an unclosed block comment", kick + "/* and then nothing", 1, "comment is not closed" },
        { "a missing sample", kick + "<region> sample=nothing.wav key=38", 1, "missing: nothing.wav" },
        { "no sample", kick + "<region> key=38", 1, "no sample" },
        { "a built-in sound", kick + "<region> sample=*sine key=38", 1, "built-in sound" },
        { "climbing too far", kick + "<region> sample=../../outside.wav key=38", 1, "missing: ../../outside.wav" },
        { "a folder for a sample", kick + "<region> sample=.. key=38", 1, "a folder, not a file: .." },
        { "a default_path for others", "<control> default_path=..\\ <region> sample=outside.wav key=38\n" + kick, 1, "missing: ../kick.wav" },
        { "end=0", kick + "<region> sample=snare.wav key=38 end=0", 1, "zero-length region (snare.wav)" },
        { "end before offset", kick + "<region> sample=snare.wav key=38 offset=500 end=400", 1, "zero-length region" },
        { "a key out of range", kick + "<region> sample=snare.wav key=200", 1, "keys outside 0 to 127" },
        { "a negative key", kick + "<region> sample=snare.wav lokey=-5 hikey=38", 1, "keys outside 0 to 127" },
        { "keys the wrong way round", kick + "<region> sample=snare.wav lokey=40 hikey=38", 1, "lokey above hikey" },
        { "velocities the wrong way round", kick + "<region> sample=snare.wav key=38 lovel=100 hivel=20", 1, "lovel above hivel" },
        { "unreadable numbers", kick + "<region> sample=snare.wav key=38 volume=loud tune=nan", 2, "unreadable volume=\"loud\"" },
        { "a missing include above", kick + "#include \"../outside.sfz\"", 1, "missing: ../outside.sfz" },
        { "an include of itself", "#include \"self.sfz\"", 1, "nested too deeply" },
        { "a missing include", kick + "#include \"none.sfz\"", 1, "missing: none.sfz" },
        { "an unknown directive", kick + "#pragma once", 1, "unknown directive" },
        { "a path thousands of folders deep", kick + "<region> sample=" + repeated ("a/", 20000) + "x.wav key=38", 1, "a file name too long" },
        { "nothing at all", "", 0, "no regions" },
    };

    for (const auto& c : cases)
    {
        const auto kit = ki::readKit (work.write ("kit/test.sfz", c.sfz), work / "scratch");

        EXPECT_EQ (kit.name, "test");
        EXPECT_EQ (kit.instruments.size(), c.instruments) << c.name << '\n' << joined (kit.skipped);
        EXPECT_TRUE (mentions (kit.skipped, c.reported)) << c.name << '\n' << joined (kit.skipped);

        for (const auto& instrument : kit.instruments)
            for (const auto& l : instrument.layers)
                for (const auto& take : l.takes)
                    EXPECT_TRUE (take.file.existsAsFile()) << c.name << ": " << take.file.getFullPathName();
    }

    // Paths as players read them: into a parent folder, or absolute.
    for (const auto& path : { std::string ("../outside.wav"), outside, std::string ("..\\outside.wav") })
    {
        const auto kit = ki::readKit (work.write ("kit/test.sfz", kick + "<region> sample=" + path + " key=38"), work / "scratch");
        ASSERT_EQ (kit.instruments.size(), 2u) << path << '\n' << joined (kit.skipped);
        EXPECT_EQ (kit.instruments[1].layers.at (0).takes.at (0).file, work / "outside.wav") << path;
    }

    // A name inside the kit that starts with '~' once its folders are resolved is a file
    // of the kit, however long; juce::File alone would take it for a home folder and
    // its parent check would never return.
    const auto tilde = "~" + std::string (200, 't') + ".wav";
    work.write ("kit/" + tilde, "RIFF");
    const auto sfz = "<region> sample=x/../" + tilde + " key=38\n<region> sample=x/../~" + std::string (200, 'n') + ".wav key=40\n";
    const auto kit = ki::readKit (work.write ("kit/tilde.sfz", sfz), work / "scratch");
    ASSERT_EQ (kit.instruments.size(), 1u) << joined (kit.skipped);
    EXPECT_EQ (kit.instruments[0].layers.at (0).takes.at (0).file, kitFolder.getChildFile ("./" + tilde));
    EXPECT_TRUE (mentions (kit.skipped, "missing: x/../~nnn")) << joined (kit.skipped);
}

TEST (KitImportSafety, AbsurdSfzNumbersAreClampedAndHugeInputsAreCapped)
{
    TempFolder folder;
    folder.touch ({ "a.wav", "b.wav" });

    // Velocities and levels out of range are pulled back into it.
    const auto clamped = ki::readSfzText (
        "<region> sample=a.wav key=36 lovel=-20 hivel=300 volume=500 tune=-99999 seq_length=99999999 "
        "seq_position=-4 offset=-10",
        folder.root, "k");
    ASSERT_EQ (clamped.instruments.size(), 1u);
    const auto& layer = clamped.instruments[0].layers.at (0);
    EXPECT_EQ (layer.loVel, 1);
    EXPECT_EQ (layer.hiVel, 127);
    EXPECT_FLOAT_EQ (layer.takes.at (0).gainDb, 24.0f);
    EXPECT_FLOAT_EQ (layer.takes.at (0).pitchCents, -9600.0f);
    EXPECT_EQ (layer.takes.at (0).offset, 0);

    // Thousands of takes on one key and layers on another: capped, and said so.
    std::string many;

    for (int i = 0; i < 200; ++i)
        many += "<region> sample=a.wav key=36 seq_position=" + std::to_string (i + 1)
                + "\n<region> sample=b.wav key=38 lovel=" + std::to_string (i % 127 + 1) + " hivel=" + std::to_string (i % 127 + 1) + "\n";

    const auto capped = ki::readSfzText (many, folder.root, "k");
    ASSERT_EQ (capped.instruments.size(), 2u);
    EXPECT_EQ (capped.instruments[0].layers.at (0).takes.size(), 64u);
    EXPECT_EQ (capped.instruments[1].layers.size(), 64u);
    EXPECT_TRUE (mentions (capped.skipped, "more than 64 takes"));
    EXPECT_TRUE (mentions (capped.skipped, "more than 64 velocity layers"));

    std::string regions;

    for (int i = 0; i < 5000; ++i)
        regions += "<region> sample=a.wav key=36 seq_position=1\n";

    const auto tooMany = ki::readSfzText (regions, folder.root, "k");
    EXPECT_TRUE (mentions (tooMany.skipped, "more than 4096 regions"));

    // Macros that multiply themselves and a flood of junk still end, and every line
    // of the report is there once.
    std::string flood = "#define $A $A$A$A$A$A$A$A$A\n";

    for (int i = 0; i < 12; ++i)
        flood += "#define $A $A$A$A$A$A$A$A$A\n";

    flood += "<region> sample=$A\n";

    for (int i = 0; i < 100000; ++i)
        flood += "junk" + std::to_string (i) + " ";

    const auto flooded = ki::readSfzText (flood, folder.root, "k");
    EXPECT_TRUE (flooded.instruments.empty());
    EXPECT_LE (flooded.skipped.size(), 300);
    auto unique = flooded.skipped;
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), flooded.skipped.size());
}

TEST (KitImportSafety, HostileArchiveEntriesNeverLeaveTheDestination)
{
    TempFolder work;
    const auto destination = work / "out";
    const auto absoluteTarget = (work / "absolute.txt").getFullPathName().toStdString();
    const std::string longName = "kit/" + std::string (120, 'n') + ".wav";

    struct Entry
    {
        std::string bytes;
        const char* reported; // nullptr: unpacked
    };

    const Entry entries[] {
        { tarEntry ("kit/", '5'), nullptr },
        { tarFile ("kit/drumkit.xml", "<drumkit_info/>"), nullptr },
        { tarFile ("../evil.txt", "evil"), "a path with \"..\" left out: ../evil.txt" },
        { tarFile ("kit/../../evil2.txt", "evil"), "a path with \"..\" left out: kit/../../evil2.txt" },
        { tarFile ("kit\\..\\..\\evil3.txt", "evil"), "left out: kit\\..\\..\\evil3.txt" },
        { tarFile (absoluteTarget, "evil"), "an absolute path left out" },
        { tarEntry ("kit/link.wav", '2', {}, "/etc/passwd"), "a link left out: kit/link.wav" },
        { tarEntry ("kit/hard.wav", '1', {}, "kit/drumkit.xml"), "a link left out: kit/hard.wav" },
        { tarEntry ("kit/tty", '3'), "a device left out: kit/tty" },
        { tarEntry ("kit/fifo", '6'), "a device left out: kit/fifo" },
        { tarEntry ("././@LongLink", 'L', longName + '\0') + tarFile (longName.substr (0, 100), "long"), nullptr },
        { tarEntry ("kit/PaxHeader", 'x', paxRecord ("mtime", "1700000000.5") + paxRecord ("path", "kit/pax name \xc3\xa9.wav"))
              + tarFile ("kit/short", "pax"),
          nullptr },
        { tarFile ("./kit/./dotted.wav", "dots"), nullptr },
        { tarFile ("./~" + std::string (90, 't'), "tilde"), nullptr },
    };

    std::string tar;

    for (const auto& e : entries)
        tar += e.bytes;

    const auto archive = work.write ("hostile.h2drumkit", gzip (tar + tarEnd()));
    juce::StringArray problems;

    EXPECT_TRUE (ki::unpackArchive (archive, destination, problems));

    for (const auto& e : entries)
    {
        if (e.reported != nullptr)
        {
            EXPECT_TRUE (mentions (problems, e.reported)) << e.reported << '\n' << joined (problems);
        }
    }

    EXPECT_TRUE (destination.getChildFile ("kit/drumkit.xml").existsAsFile());
    EXPECT_EQ (destination.getChildFile (juce::String (longName)).loadFileAsString(), "long");
    EXPECT_EQ (destination.getChildFile (juce::String::fromUTF8 ("kit/pax name \xc3\xa9.wav")).loadFileAsString(), "pax");
    EXPECT_FALSE (destination.getChildFile ("kit/short").exists());
    EXPECT_TRUE (destination.getChildFile ("kit/dotted.wav").existsAsFile());
    EXPECT_EQ (destination.getChildFile ("./~" + std::string (90, 't')).loadFileAsString(), "tilde");

    // Nothing landed anywhere but below the destination, and nothing is a link.
    EXPECT_FALSE ((work / "evil.txt").exists());
    EXPECT_FALSE ((work / "evil2.txt").exists());
    EXPECT_FALSE ((work / "absolute.txt").exists());
    EXPECT_FALSE (work.root.getParentDirectory().getChildFile ("evil.txt").exists());

    for (const auto& f : work.root.findChildFiles (juce::File::findFilesAndDirectories, true))
    {
        EXPECT_FALSE (f.isSymbolicLink()) << f.getFullPathName();

        if (f != archive)
        {
            EXPECT_TRUE (f == destination || f.isAChildOf (destination)) << f.getFullPathName();
        }
    }

    // The destination must be new.
    juce::StringArray again;
    EXPECT_FALSE (ki::unpackArchive (archive, destination, again));
    EXPECT_TRUE (mentions (again, "exists already"));
}

TEST (KitImportSafety, DamagedArchivesKeepTheCompleteFiles)
{
    const auto big = noise (65536, 7);
    const std::string goodStart = tarFile ("kit/a.wav", "RIFF") + tarFile ("kit/b.wav", "RIFF");
    const auto whole = gzip (goodStart + tarFile ("kit/big.wav", big) + tarFile ("kit/c.wav", "RIFF") + tarEnd());

    struct Case
    {
        const char* name;
        std::string bytes;
        juce::int64 maxBytes;
        bool unpacked;
        std::vector<const char*> present, absent;
        const char* reported;
    };

    const auto cutInBig = whole.substr (0, whole.size() - 20000);
    const auto damaged = goodStart + tarHeader ("kit/c.wav", '0', 4, {}, true) + std::string (512, 'x') + tarFile ("kit/d.wav", "RIFF") + tarEnd();
    const juce::int64 plenty = 1 << 20;
    const std::vector<const char*> ab { "kit/a.wav", "kit/b.wav" }, none;

    // clang-format off
    const Case cases[] {
        { "whole",                      whole,                plenty, true,  { "kit/a.wav", "kit/b.wav", "kit/big.wav", "kit/c.wav" }, none, nullptr },
        { "not compressed",             goodStart + tarEnd(), plenty, true,  ab,   none,                           nullptr },
        { "cut off inside a file",      cutInBig,             plenty, true,  ab,   { "kit/big.wav", "kit/c.wav" }, "cut off in \"kit/big.wav\"" },
        { "cut off between files",      goodStart,            plenty, true,  ab,   none,                           "cut off after \"kit/b.wav\"" },
        { "cut off in the gzip header", whole.substr (0, 5),  plenty, false, none, { "kit/a.wav" },                "cut off" },
        { "a damaged header",           damaged,              plenty, true,  ab,   { "kit/c.wav", "kit/d.wav" },   "damaged after \"kit/b.wav\"" },
        { "larger than allowed",        whole,                30000,  true,  ab,   { "kit/big.wav", "kit/c.wav" }, "more than the allowed size" },
        { "not an archive",             noise (3000, 3),      plenty, false, none, none,                           "nothing could be unpacked" },
        { "empty",                      std::string(),        plenty, false, none, none,                           "nothing could be unpacked" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        TempFolder work;
        const auto destination = work / "out";
        juce::StringArray problems;

        EXPECT_EQ (ki::unpackArchive (work.write ("a.h2drumkit", c.bytes), destination, problems, c.maxBytes), c.unpacked) << c.name;

        for (auto* name : c.present)
            EXPECT_EQ (destination.getChildFile (name).getSize(), juce::String (name) == "kit/big.wav" ? (juce::int64) big.size() : 4)
                << c.name << ": " << name;

        for (auto* name : c.absent)
            EXPECT_FALSE (destination.getChildFile (name).exists()) << c.name << ": " << name;

        if (c.reported != nullptr)
        {
            EXPECT_TRUE (mentions (problems, c.reported)) << c.name << '\n' << joined (problems);
        }
        else
        {
            EXPECT_TRUE (problems.isEmpty()) << c.name << '\n' << joined (problems);
        }
    }
}

TEST (KitImportSafety, CutOffKitArchiveReadsTheInstrumentsItStillHas)
{
    if (! hasTar())
        GTEST_SKIP() << "no tar program";

    TempFolder work;
    work.write ("Kit/drumkit.xml", drumkitXml ("<instrument><name>Kick</name><filename>a_kick.wav</filename></instrument>\n"
                                               "<instrument><name>Snare</name><filename>z_snare.wav</filename></instrument>\n"));
    work.write ("Kit/a_kick.wav", "RIFF");
    work.write ("Kit/z_snare.wav", noise (65536, 11));

    const auto dir = work.root.getFullPathName().quoted().toStdString();
    // The order in the archive is the order given, so the big sample comes last.
    ASSERT_EQ (std::system (("tar -C " + dir + " -czf " + dir + "/whole.h2drumkit Kit/drumkit.xml Kit/a_kick.wav Kit/z_snare.wav").c_str()), 0);

    juce::MemoryBlock whole;
    ASSERT_TRUE ((work / "whole.h2drumkit").loadFileAsData (whole));
    const auto cut = work.write ("cut.h2drumkit", std::string (static_cast<const char*> (whole.getData()), whole.getSize() - 30000));

    const auto kit = ki::readKit (cut, work / "scratch");
    ASSERT_EQ (kit.instruments.size(), 1u) << joined (kit.skipped);
    EXPECT_EQ (kit.instruments[0].name, "Kick");
    EXPECT_TRUE (mentions (kit.skipped, "cut off in \"Kit/z_snare.wav\"")) << joined (kit.skipped);
    EXPECT_TRUE (mentions (kit.skipped, "missing: z_snare.wav")) << joined (kit.skipped);

    // An archive with no kit in it says so.
    const auto empty = work.write ("empty.h2drumkit", gzip (tarFile ("readme.txt", "hello") + tarEnd()));
    const auto none = ki::readKit (empty, work / "scratch");
    EXPECT_TRUE (none.instruments.empty());
    EXPECT_TRUE (mentions (none.skipped, "no drumkit.xml")) << joined (none.skipped);
}

TEST (KitImportSafety, UnknownKindsOfPathGiveAnEmptyKitWithAReason)
{
    TempFolder work;
    work.write ("kit.zip", "PK");
    (work / "empty folder").createDirectory();

    struct Case
    {
        juce::File path;
        const char* reported;
    };

    const Case cases[] {
        { work / "kit.zip", "not a kit this program reads: kit.zip" },
        { work / "empty folder", "no drumkit.xml" },
        { work / "nowhere.sfz", "not found" },
        { work / "nowhere/drumkit.xml", "not found" },
    };

    for (const auto& c : cases)
    {
        const auto kit = ki::readKit (c.path, work / "scratch");
        EXPECT_TRUE (kit.instruments.empty()) << c.reported;
        EXPECT_TRUE (mentions (kit.skipped, c.reported)) << c.reported << '\n' << joined (kit.skipped);
    }
}

//==============================================================================
TEST (KitImportRoles, NameFirstThenGeneralMidiNote)
{
    struct Case
    {
        const char* name;
        int note;
        ki::Role role;
    };

    using R = ki::Role;

    // clang-format off
    const Case cases[] {
        // Names as kits write them.
        { "Kick", -1, R::kick },                  { "Bass Drum 1 (36)", 36, R::kick },    { "BD 2", -1, R::kick },
        { "KickDrum", -1, R::kick },              { "Snare Jazz", -1, R::snare },         { "SD", -1, R::snare },
        { "Bottom Snare", -1, R::snare },         { "Snare Rim", 38, R::rim },            { "Side Stick (37)", 37, R::rim },
        { "Stick", -1, R::rim },                  { "Hand Clap", -1, R::clap },           { "Closed HH", -1, R::closedHat },
        { "HiHat", -1, R::closedHat },            { "Open Hi-Hat", -1, R::openHat },      { "OpenHH", -1, R::openHat },
        { "Pedal HH", -1, R::pedalHat },          { "Hi-Hat Foot", -1, R::pedalHat },     { "Tom Hi", -1, R::highTom },
        { "HiTom", -1, R::highTom },              { "Tom Mid", -1, R::midTom },           { "Floor Tom", -1, R::lowTom },
        { "High Floor Tom (43)", 43, R::lowTom }, { "Hi-Mid Tom (48)", 48, R::highTom },  { "Low-Mid Tom (47)", 47, R::midTom },
        { "Tom 1", -1, R::highTom },              { "Tom 2", -1, R::midTom },             { "Tom 3", -1, R::lowTom },
        { "Tom", 50, R::highTom },                { "Tom", 41, R::lowTom },               { "Tom", -1, R::midTom },
        { "Crash Jazz", -1, R::crash },           { "China", -1, R::crash },              { "Splash Cymbal", -1, R::crash },
        { "Chinese Cymbal (52)", 52, R::crash },  { "Ride Bell", -1, R::ride },           { "Ride Cymbal 2 (59)", 59, R::ride },
        { "Cowbell", -1, R::cowbell },            { "Tambourine", -1, R::tambourine },    { "Maracas", -1, R::shaker },
        { "Cabasa", -1, R::shaker },              { "Shaker", -1, R::shaker },            { "Conga Hi", -1, R::percussion },
        { "Bongo", -1, R::percussion },           { "Timbale", -1, R::percussion },
        // Names that say nothing: the note decides, if there is one.
        { "Sample 7", 36, R::kick },              { "Thing", 37, R::rim },                { "Thing", 38, R::snare },
        { "Thing", 39, R::clap },                 { "Thing", 42, R::closedHat },          { "Thing", 44, R::pedalHat },
        { "Thing", 46, R::openHat },              { "Thing", 45, R::midTom },             { "Thing", 48, R::highTom },
        { "Thing", 57, R::crash },                { "Thing", 53, R::ride },               { "Thing", 54, R::tambourine },
        { "Thing", 56, R::cowbell },              { "Thing", 70, R::shaker },             { "Thing", 82, R::shaker },
        { "Thing", 75, R::percussion },           { "Thing", -1, R::other },              { "Thing", 100, R::other },
        // Words that only look like drums.
        { "Custom", -1, R::other },               { "Override", -1, R::other },           { "Atom", 36, R::kick },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        ki::Instrument instrument;
        instrument.name = c.name;
        instrument.midiNote = c.note;
        EXPECT_EQ (ki::roleOf (instrument), c.role) << c.name << " on " << c.note << ": " << ki::roleName (ki::roleOf (instrument));
    }
}

TEST (KitImportRoles, AutomaticMappingFillsTheEightTracks)
{
    auto kitOf = [] (std::initializer_list<const char*> names) {
        ki::Kit kit;

        for (auto* name : names)
        {
            ki::Instrument instrument;
            instrument.name = name;
            kit.instruments.push_back (instrument);
        }

        return kit;
    };

    struct Case
    {
        const char* name;
        ki::Kit kit;
        std::array<int, 8> mapping;
    };

    const Case cases[] {
        { "a full kit in another order",
          kitOf ({ "Ride", "Crash", "Low Tom", "High Tom", "Mid Tom", "Open HH", "Closed HH", "Snare", "Kick", "Cowbell" }),
          { 8, 7, 6, 5, 3, 2, 1, 0 } },
        { "no closed hat, a pedal hat for the open one, two middle toms",
          kitOf ({ "Kick", "Snare", "Tom A", "Tom B", "Pedal HH", "Clap" }),
          { 0, 1, 5, 4, 2, 3, -1, -1 } },
        { "the rest in kit order where nothing fits", kitOf ({ "Cowbell", "Kick", "Clap" }), { 1, 0, 2, -1, -1, -1, -1, -1 } },
        { "two kicks", kitOf ({ "Kick A", "Kick B", "Snare" }), { 0, 2, 1, -1, -1, -1, -1, -1 } },
        { "an empty kit", ki::Kit(), { -1, -1, -1, -1, -1, -1, -1, -1 } },
    };

    for (const auto& c : cases)
    {
        const auto mapping = ki::automaticMapping (c.kit);
        EXPECT_EQ (mapping, c.mapping) << c.name;

        std::set<int> chosen;

        for (auto index : mapping)
        {
            if (index >= 0)
            {
                EXPECT_TRUE (chosen.insert (index).second) << c.name << ": instrument " << index << " chosen twice";
            }
        }
    }

    // A General MIDI SFZ kit, read from a file, comes out in the usual places.
    TempFolder folder;
    folder.touch ({ "x.wav" });
    std::string sfz = "<group> sample=x.wav\n";

    for (int key = 35; key <= 59; ++key)
        sfz += "<region> key=" + std::to_string (key) + "\n";

    const auto gm = ki::readSfzText (sfz, folder.root, "gm");
    std::array<int, 8> notes;
    const auto mapping = ki::automaticMapping (gm);

    for (size_t i = 0; i < 8; ++i)
        notes[i] = mapping[i] < 0 ? -1 : gm.instruments[(size_t) mapping[i]].midiNote;

    EXPECT_EQ (notes, (std::array<int, 8> { 35, 38, 42, 46, 48, 41, 49, 51 }));
}
