#include "kitimport/KitImport.h"
#include "render/OfflineRenderer.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

// SFZ kits laid out as their authors publish them (Programs/*.sfz, mappings, Samples/<mic>/),
// read the way SFZ players read them, measured from the audio the tracks play.
namespace
{
    namespace ki = zembatrix::kitimport;
    constexpr double rate = 44100.0;
    constexpr double toneSeconds = 0.4;

    // A decaying tone: what each microphone of each take records, told apart by pitch.
    float toneAt (double hz, int i)
    {
        return 0.5f * (float) (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate) * std::exp (-i / (0.2 * rate)));
    }

    void writeTone (const juce::File& file, double hz)
    {
        const auto n = (int) (toneSeconds * rate);
        juce::AudioBuffer<float> audio (1, n);
        for (int i = 0; i < n; ++i)
            audio.setSample (0, i, toneAt (hz, i));

        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, n);
    }

    struct KitFolder
    {
        KitFolder() { root.createDirectory(); }
        ~KitFolder() { root.deleteRecursively(); }

        juce::File write (const juce::String& path, const juce::String& text) const
        {
            const auto file = root.getChildFile (path);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
            return file;
        }

        juce::File root { juce::File::createTempFile ("zembatrix-sfz") };
    };

    // The microphones, each take's pitch on each, and their levels at the kit's defaults:
    // close at full (set_cc100=127), overhead at 64/127 (set_cc101=64), room at -6 dB
    // with its fader full (set_cc102=127).
    const char* const mics[] { "Close", "OH", "Room" };
    const double micGains[] { 1.0, 64.0 / 127.0, std::pow (10.0, -6.0 / 20.0) };

    double kickHz (int layer, int take, int mic) { return 150.0 + 100.0 * layer + 40.0 * take + 300.0 * mic; }

    // A three-microphone kit in the published layout: a kick of two velocity layers and
    // two round-robin takes, each sounding on every microphone; a hi-hat whose openness
    // a controller chooses; a crash that a *silence region chokes.
    juce::File writeMultiMicKit (const KitFolder& kit, int hatOpenness = 0)
    {
        juce::String kick;
        for (int layer = 0; layer < 2; ++layer)
        {
            kick << "<group> key=36 lovel=" << (layer == 0 ? 1 : 65) << " hivel=" << (layer == 0 ? 64 : 127) << " seq_length=2\n";

            for (int take = 0; take < 2; ++take)
                for (int mic = 0; mic < 3; ++mic)
                {
                    const auto name =
                        juce::String ("Samples/") + mics[mic] + "/kick_v" + juce::String (layer + 1) + "_rr" + juce::String (take + 1) + ".wav";
                    writeTone (kit.root.getChildFile (name), kickHz (layer, take, mic));
                    kick << "<region> seq_position=" << (take + 1) << " sample=../" << name << " amplitude_cc" << (100 + mic) << "=100"
                         << (mic == 2 ? " volume=-6" : "") << "\n";
                }
        }

        kit.write ("Programs/mappings/kick.sfz", kick);

        for (const auto& [name, hz] : { std::pair<const char*, double> { "hh_closed", 800.0 }, { "hh_open", 1250.0 }, { "crash", 500.0 } })
            for (auto* mic : mics)
                writeTone (kit.root.getChildFile (juce::String ("Samples/") + mic + "/" + name + ".wav"), hz);

        kit.write ("Programs/mappings/hihat.sfz",
                   "<group> key=42 locc4=0 hicc4=63 group=1\n"
                   "<region> sample=../Samples/Close/hh_closed.wav amplitude_cc100=100\n"
                   "<region> sample=../Samples/OH/hh_closed.wav amplitude_cc101=100\n"
                   "<group> key=42 locc4=64 hicc4=127 group=1\n"
                   "<region> sample=../Samples/Close/hh_open.wav amplitude_cc100=100\n"
                   "<region> sample=../Samples/OH/hh_open.wav amplitude_cc101=100\n");
        kit.write ("Programs/mappings/crash.sfz",
                   "<group> key=49 off_by=3\n"
                   "<region> sample=../Samples/Close/crash.wav amplitude_cc100=100\n"
                   "<region> sample=../Samples/Room/crash.wav amplitude_cc102=100 volume=-6\n"
                   "<group> key=50 group=3 region_label=Crash Choke\n"
                   "<region> sample=*silence\n");

        return kit.write ("Programs/Multi Kit.sfz", "<control>\nset_cc100=127 set_cc101=64 set_cc102=127 set_cc4=" + juce::String (hatOpenness)
                                                          + "\nlabel_cc100=Close Mic label_cc101=Overhead Mic\n"
                                                            "#include \"mappings/kick.sfz\"\n#include \"mappings/hihat.sfz\"\n"
                                                            "#include \"mappings/crash.sfz\"\n");
    }

    int instrumentOn (const ki::Kit& kit, int note)
    {
        for (size_t i = 0; i < kit.instruments.size(); ++i)
            if (kit.instruments[i].midiNote == note)
                return (int) i;
        return -1;
    }

    // Hits on track 1 (note 36) at the given samples and velocities.
    juce::AudioBuffer<float> renderHits (ZembatrixProcessor& p, std::initializer_list<std::pair<int, int>> hits, int length, int note = 36)
    {
        juce::MidiBuffer midi;
        for (const auto& [at, velocity] : hits)
            addNoteOn (midi, at, note, velocity);
        return renderOffline (p, midi, length, rate);
    }

    // How far `out` (channel 0, from `start`) is from a scaled copy of the expected sum of
    // takes: the relative error of the best fit, and the scale.
    std::pair<double, double> fitTo (const juce::AudioBuffer<float>& out, int start, int length, const std::function<double (int)>& expected)
    {
        double oe = 0.0, ee = 0.0, oo = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double o = out.getSample (0, start + i), e = expected (i);
            oe += o * e;
            ee += e * e;
            oo += o * o;
        }

        const auto k = oe / ee;
        double residual = 0.0;
        for (int i = 0; i < length; ++i)
            residual += std::pow (out.getSample (0, start + i) - k * expected (i), 2.0);

        return { std::sqrt (residual / oo), k };
    }
} // namespace

// One hit sounds every microphone's take of its layer at the microphone's level, and the
// next hit the next take of every microphone; the controllers' defaults set the levels.
TEST (SfzKits, AHitSoundsEveryMicrophoneAtItsLevelAndTheNextHitTheNextTake)
{
    KitFolder kit;
    const auto sfz = writeMultiMicKit (kit);

    const auto read = ki::readSfz (sfz);
    const auto kickIndex = instrumentOn (read, 36);
    ASSERT_GE (kickIndex, 0) << read.skipped.joinIntoString ("\n");
    const auto& kick = read.instruments[(size_t) kickIndex];
    ASSERT_EQ (kick.layers.size(), 2u);
    ASSERT_EQ (kick.layers[1].takes.size(), 2u);
    EXPECT_EQ (kick.layers[1].takes[0].alsoSounding.size(), 2u);

    ProcessorFixture f;
    auto& p = *f.processor;
    zembatrix::kitimporter::TrackChoice choice;
    choice.fill (-1);
    choice[0] = kickIndex;
    ASSERT_TRUE (p.session.importKitNow (sfz, false, choice));

    const int gap = (int) (0.5 * rate), window = (int) (0.3 * rate);
    const auto out = renderHits (p, { { 0, 127 }, { gap, 127 }, { 2 * gap, 127 } }, 3 * gap);

    for (int hit = 0; hit < 3; ++hit)
    {
        const int take = hit % 2;
        const auto [error, scale] = fitTo (out, hit * gap, window, [take] (int i) {
            double sum = 0.0;
            for (int mic = 0; mic < 3; ++mic)
                sum += micGains[mic] * toneAt (kickHz (1, take, mic), i);
            return sum;
        });

        EXPECT_LT (error, 2.0e-3) << "hit " << hit;
        EXPECT_GT (scale, 0.1) << "hit " << hit;

        // The other take's sum does not fit: each hit plays its own take on every mic.
        const auto other = fitTo (out, hit * gap, window, [take] (int i) {
            double sum = 0.0;
            for (int mic = 0; mic < 3; ++mic)
                sum += micGains[mic] * toneAt (kickHz (1, 1 - take, mic), i);
            return sum;
        });
        EXPECT_GT (other.first, 0.5) << "hit " << hit;
    }

    // The soft layer sounds its own takes.
    const auto soft = renderHits (p, { { 0, 40 } }, gap);
    EXPECT_LT (fitTo (soft, 0, window,
                      [] (int i) {
                          double sum = 0.0;
                          for (int mic = 0; mic < 3; ++mic)
                              sum += micGains[mic] * toneAt (kickHz (0, 0, mic), i);
                          return sum;
                      })
                   .first,
               2.0e-3);
}

// The hi-hat plays the regions its controller's default selects; a *silence region
// plays nothing but chokes what it is the off_by of.
TEST (SfzKits, TheHiHatFollowsItsControllersDefaultAndSilenceChokes)
{
    for (const auto& [openness, hz] : { std::pair<int, double> { 0, 800.0 }, { 127, 1250.0 } })
    {
        KitFolder kit;
        const auto sfz = writeMultiMicKit (kit, openness);
        const auto read = ki::readSfz (sfz);
        const auto hat = instrumentOn (read, 42);
        ASSERT_GE (hat, 0);
        ASSERT_EQ (read.instruments[(size_t) hat].layers.size(), 1u);
        EXPECT_EQ (read.instruments[(size_t) hat].layers[0].takes[0].alsoSounding.size(), 1u);

        ProcessorFixture f;
        zembatrix::kitimporter::TrackChoice choice;
        choice.fill (-1);
        choice[0] = hat;
        ASSERT_TRUE (f.processor->session.importKitNow (sfz, false, choice));
        const auto out = renderHits (*f.processor, { { 0, 120 } }, (int) (0.3 * rate));
        EXPECT_NEAR (risingCrossingFrequency (out, rate, 0, (int) (0.2 * rate)), hz, hz * 0.02) << "set_cc4=" << openness;
    }

    KitFolder kit;
    const auto sfz = writeMultiMicKit (kit);
    const auto read = ki::readSfz (sfz);
    const auto crash = instrumentOn (read, 49), choke = instrumentOn (read, 50);
    ASSERT_GE (crash, 0);
    ASSERT_GE (choke, 0);
    EXPECT_EQ (read.instruments[(size_t) choke].name, "Crash Choke");
    EXPECT_NE (read.instruments[(size_t) crash].chokeGroup, 0);
    EXPECT_EQ (read.instruments[(size_t) crash].chokeGroup, read.instruments[(size_t) choke].chokeGroup);

    ProcessorFixture f;
    auto& p = *f.processor;
    zembatrix::kitimporter::TrackChoice choice;
    choice.fill (-1);
    choice[6] = crash;
    choice[7] = choke;
    ASSERT_TRUE (p.session.importKitNow (sfz, false, choice));

    const int quarter = (int) (0.25 * rate), length = (int) (0.5 * rate);
    juce::MidiBuffer alone, choked;
    addNoteOn (alone, 0, zembatrix::defaultNotes[6], 120);
    addNoteOn (choked, 0, zembatrix::defaultNotes[6], 120);
    addNoteOn (choked, quarter, zembatrix::defaultNotes[7], 120);
    const auto ringing = renderOffline (p, alone, length, rate);
    const auto stopped = renderOffline (p, choked, length, rate);

    EXPECT_GT (peakOf (ringing, 0, quarter + 2000, length), 0.01f);
    EXPECT_LT (peakOf (stopped, 0, quarter + 2000, length), 1.0e-4f);
    EXPECT_GT (peakOf (stopped, 0, 0, quarter), 0.01f); // the choke itself makes no sound before it
}

// Kits that lean on the macro language: several #defines on a line, a variable
// redefined before each #include, variables inside opcode names and joined together,
// two #includes on a line or after a header, labels with spaces.
TEST (SfzKits, MacroHeavyKitsReadAsTheirAuthorsMeantThem)
{
    KitFolder kit;
    for (auto* name : { "kick_close", "kick_oh", "snare_close", "snare_oh", "tom_close" })
        writeTone (kit.root.getChildFile (juce::String ("Samples/") + name + ".wav"), 300.0);

    kit.write ("Programs/mappings/kick_close.sfz", "<region> sample=../Samples/kick_close.wav\n");
    kit.write ("Programs/mappings/kick_oh.sfz", "<region> sample=../Samples/kick_oh.wav\n");
    kit.write ("Programs/mappings/snare_close.sfz", "<region> sample=../Samples/snare_close.wav\n");
    kit.write ("Programs/mappings/snare_oh.sfz", "<region> sample=../Samples/snare_oh.wav\n");

    const auto sfz = kit.write ("Programs/Macro Kit.sfz",
                                "#define $KICK 36      #define $SNARE 38\n"
                                "#define $a 4   #define $b 1\n"
                                "#define $v 64\n"
                                "<control> set_cc4=10 label_cc4=Hat Pedal Position\n"
                                "<global> amp_velcurve_$v=0.5 amp_velcurve_127=1\n"
                                "#define $mic close\n"
                                "<group> key=$KICK #include \"mappings/kick_$mic.sfz\"\n"
                                "#define $mic oh\n"
                                "<group> key=$KICK #include \"mappings/kick_$mic.sfz\"\n"
                                "#define $mic close\n"
                                "<group> key=$SNARE #include \"mappings/snare_$mic.sfz\" #include \"mappings/snare_oh.sfz\"\n"
                                "#define $bleed 4\n"
                                "<group> key=$a$b locc$bleed=0 hicc$bleed=20\n"
                                "<region> sample=../Samples/tom_close.wav\n"
                                "<group> key=$a$b locc$bleed=21 hicc$bleed=127\n"
                                "<region> sample=../Samples/never.wav\n");
    // Only the region the pedal's default selects is read; the other is said once.
    const auto read = ki::readSfz (sfz);
    EXPECT_EQ (read.skipped,
               juce::StringArray ({ "1 region is not played with the controllers at their defaults (locc/hicc), e.g. Macro Kit.sfz line 16" }));

    std::vector<int> keys;
    for (const auto& instrument : read.instruments)
        keys.push_back (instrument.midiNote);
    ASSERT_EQ (keys, (std::vector<int> { 36, 38, 41 }));

    for (size_t i = 0; i < 2; ++i)
    {
        const auto& take = read.instruments[i].layers.at (0).takes.at (0);
        ASSERT_EQ (take.alsoSounding.size(), 1u) << i;
        EXPECT_TRUE (take.file.getFileName().endsWith ("_close.wav")) << take.file.getFullPathName();
        EXPECT_TRUE (take.alsoSounding[0].file.getFileName().endsWith ("_oh.wav"));
    }

    EXPECT_EQ (read.instruments[2].layers.at (0).takes.at (0).file.getFileName(), "tom_close.wav");
    EXPECT_TRUE (read.ignoredOpcodes.isEmpty()) << read.ignoredOpcodes.joinIntoString (", ");
}

// Kits made on other systems name their files in another case than the disk has, with
// backslashes.
TEST (SfzKits, NamesInAnotherCaseAndBackslashesFindTheirFiles)
{
    KitFolder kit;
    writeTone (kit.root.getChildFile ("Samples/Snares/Snare Hit.WAV"), 400.0);
    writeTone (kit.root.getChildFile ("Samples/Kick.wav"), 100.0);
    const auto sfz = kit.write ("Programs/Case.sfz",
                                "<control> default_path=..\\SAMPLES\\\n"
                                "<region> key=38 sample=snares\\snare hit.wav\n"
                                "<region> key=36 sample=KICK.wav\n");
    const auto read = ki::readSfz (sfz);
    ASSERT_EQ (read.instruments.size(), 2u) << read.skipped.joinIntoString ("\n");
    EXPECT_EQ (read.instruments[1].layers[0].takes[0].file, kit.root.getChildFile ("Samples/Snares/Snare Hit.WAV"));
    EXPECT_EQ (read.instruments[0].layers[0].takes[0].file, kit.root.getChildFile ("Samples/Kick.wav"));
}

// Paths that must never be read: each is refused at once with a clear line, and
// nothing hangs (a FIFO would block an open for ever).
TEST (SfzKits, HostilePathsAreRefusedQuickly)
{
    KitFolder kit;
    writeTone (kit.root.getChildFile ("Samples/kick.wav"), 100.0);
    const auto fifo = kit.root.getChildFile ("Samples/fifo.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (kit.root.getChildFile ("Samples/folder").createDirectory());
    ASSERT_EQ (symlink (kit.root.getChildFile ("Samples/folder").getFullPathName().toRawUTF8(),
                        kit.root.getChildFile ("Samples/link.wav").getFullPathName().toRawUTF8()),
               0);
    ASSERT_EQ (symlink (kit.root.getChildFile ("Samples/kick.wav").getFullPathName().toRawUTF8(),
                        kit.root.getChildFile ("Samples/kick-link.wav").getFullPathName().toRawUTF8()),
               0);
    const auto huge = kit.root.getChildFile ("Samples/huge.sfz");
    ASSERT_TRUE (huge.create());
    ASSERT_EQ (truncate (huge.getFullPathName().toRawUTF8(), (off_t) 20 << 30), 0); // 20 GB, sparse
    ASSERT_EQ (mkfifo (fifo.getSiblingFile ("fifo.sfz").getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::String line, reported;
    };

    const Case cases[] {
        { "<region> key=40 sample=../Samples/fifo.wav", "not a regular file: ../Samples/fifo.wav" },
        { "<region> key=41 sample=/dev/zero", "not a regular file: /dev/zero" },
        { "<region> key=42 sample=../Samples/link.wav", "a folder, not a file: ../Samples/link.wav" },
        { "#include \"../Samples/fifo.sfz\"", "not a regular file" },
        { "#include \"../Samples/huge.sfz\"", "too large to be a kit file" },
    };

    for (const auto& c : cases)
    {
        const auto sfz = kit.write ("Programs/hostile.sfz", "<region> key=36 sample=../Samples/kick-link.wav\n" + c.line + "\n");
        const auto read = ki::readSfz (sfz);
        const auto report = read.skipped.joinIntoString ("\n");
        ASSERT_EQ (read.instruments.size(), 1u) << c.line << "\n" << report;
        EXPECT_TRUE (report.contains (c.reported)) << c.line << "\n" << report;
    }

    // A sample that is a huge file is refused by the decoder at once, unread.
    const auto sfz = kit.write ("Programs/huge.sfz", "<region> key=36 sample=../Samples/kick.wav\n<region> key=38 sample=../Samples/huge.sfz\n");
    ProcessorFixture f;
    zembatrix::kitimporter::TrackChoice choice;
    choice.fill (-1);
    choice[0] = 0;
    choice[1] = 1;
    ASSERT_TRUE (f.processor->session.importKitNow (sfz, false, choice));
    EXPECT_TRUE (f.processor->session.shown().trackMessage.contains ("huge.sfz is too large to be a sample"))
        << f.processor->session.shown().trackMessage;
}

// The report groups what was left out by reason, with a count and the first example,
// instead of a line for every region.
TEST (SfzKits, TheReportGroupsWhatWasLeftOut)
{
    KitFolder kit;
    writeTone (kit.root.getChildFile ("Samples/kick.wav"), 100.0);
    juce::String text = "<region> key=36 sample=../Samples/kick.wav\n";
    for (int i = 0; i < 96; ++i)
        text << "<region> key=" << (40 + i % 20) << " sample=*sine\n";
    for (int i = 0; i < 30; ++i)
        text << "<region> key=" << (70 + i % 10) << " sample=../Samples/gone_" << i << ".wav\n";

    const auto read = ki::readSfz (kit.write ("Programs/Report.sfz", text));
    EXPECT_EQ (read.instruments.size(), 1u);
    EXPECT_EQ (read.skipped.size(), 2) << read.skipped.joinIntoString ("\n");
    EXPECT_TRUE (read.skipped.joinIntoString ("\n").contains ("96 regions use built-in sounds (*sine), left out, e.g. Report.sfz line 2"))
        << read.skipped.joinIntoString ("\n");
    EXPECT_TRUE (
        read.skipped.joinIntoString ("\n").contains ("30 regions name sample files that cannot be read, e.g. missing: ../Samples/gone_0.wav"))
        << read.skipped.joinIntoString ("\n");
}

// A hit's loudness follows the kit's velocity curve, as SFZ players play it: by default
// the square of the velocity, amp_veltrack scales how much velocity matters, and
// amp_velcurve_N draws the curve. A session keeps the curve.
TEST (SfzKits, HitsFollowTheKitsVelocityCurveAndSessionsKeepIt)
{
    KitFolder kit;
    writeTone (kit.root.getChildFile ("Samples/kick.wav"), 100.0);

    struct Case
    {
        const char* opcodes;
        double expectedRatio; // the peak of a hit at velocity 64 over one at 127
    };

    const Case cases[] {
        { "", (64.0 / 127.0) * (64.0 / 127.0) }, { "amp_veltrack=0", 1.0 },   { "amp_veltrack=50", 0.5 + 0.5 * (64.0 / 127.0) * (64.0 / 127.0) },
        { "amp_velcurve_64=0.8", 0.8 },          { "amp_velcurve_1=1", 1.0 },
    };

    const int gap = (int) (0.5 * rate);
    const auto ratioOf = [gap] (ZembatrixProcessor& p) {
        setParameter (p, "vol1", 1.0f);
        const auto out = renderHits (p, { { 0, 127 }, { gap, 64 } }, 2 * gap);
        return (double) peakOf (out, 0, gap, 2 * gap) / (double) peakOf (out, 0, 0, gap);
    };

    for (const auto& c : cases)
    {
        const auto sfz = kit.write ("Programs/Velocity.sfz", juce::String ("<region> key=36 sample=../Samples/kick.wav ") + c.opcodes + "\n");
        ProcessorFixture f;
        ASSERT_TRUE (f.processor->session.importKitNow (sfz, false));
        EXPECT_NEAR (ratioOf (*f.processor), c.expectedRatio, 0.01) << c.opcodes;

        juce::MemoryBlock state;
        f.processor->getStateInformation (state);
        ProcessorFixture restored;
        restored.processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_NEAR (ratioOf (*restored.processor), c.expectedRatio, 0.01) << c.opcodes << ", restored";
    }
}

// Takes with random ranges (lorand, hirand) share a turn: each hit draws a random value
// and plays the take whose range holds it, not the next in order. The draws repeat from
// each new sound, so a render is the same twice, and a restored session draws the same.
TEST (SfzKits, RandomRangesChooseATakePerHitTheSameWayEveryTime)
{
    KitFolder kit;
    writeTone (kit.root.getChildFile ("Samples/low.wav"), 200.0);
    writeTone (kit.root.getChildFile ("Samples/high.wav"), 400.0);
    const auto sfz = kit.write ("Programs/Random.sfz",
                                "<region> key=36 sample=../Samples/low.wav lorand=0 hirand=0.5\n"
                                "<region> key=36 sample=../Samples/high.wav lorand=0.5 hirand=1\n");

    constexpr int hits = 40;
    const int gap = (int) (0.15 * rate);
    const auto takesPlayed = [gap] (ZembatrixProcessor& p) {
        juce::MidiBuffer midi;
        for (int i = 0; i < hits; ++i)
            addNoteOn (midi, i * gap, 36, 127);
        const auto out = renderOffline (p, midi, hits * gap, rate);

        std::vector<int> takes;
        for (int i = 0; i < hits; ++i)
            takes.push_back (risingCrossingFrequency (out, rate, i * gap, i * gap + (int) (0.1 * rate)) > 300.0 ? 1 : 0);
        return takes;
    };

    ProcessorFixture f;
    ASSERT_TRUE (f.processor->session.importKitNow (sfz, false));
    const auto first = takesPlayed (*f.processor);

    int high = 0, repeats = 0;
    for (int i = 0; i < hits; ++i)
    {
        high += first[(size_t) i];
        repeats += i > 0 && first[(size_t) i] == first[(size_t) i - 1] ? 1 : 0;
    }

    EXPECT_GT (high, hits / 5);
    EXPECT_LT (high, hits - hits / 5);
    EXPECT_GT (repeats, 0); // not taken in turn

    // The same draws from the same kit imported again, and from a restored session.
    ProcessorFixture again;
    ASSERT_TRUE (again.processor->session.importKitNow (sfz, false));
    EXPECT_EQ (takesPlayed (*again.processor), first);

    juce::MemoryBlock state;
    f.processor->getStateInformation (state);
    ProcessorFixture restored;
    restored.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (takesPlayed (*restored.processor), first);
}

// note_polyphony and polyphony limit how many hits of an instrument sound at once: a
// further hit stops the oldest, which fades as off_mode says (fast; normal: over its
// ampeg_release; time: over off_time). A session keeps both. Measured on a recording of
// constant level, so that hits add up exactly.
TEST (SfzKits, PolyphonyStopsTheOldestHitAsOffModeSays)
{
    KitFolder kit;
    {
        const auto n = (int) rate;
        juce::AudioBuffer<float> level (1, n);
        juce::FloatVectorOperations::fill (level.getWritePointer (0), 0.25f, n);
        const auto file = kit.root.getChildFile ("Samples/level.wav");
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (level, 0, n);
    }

    struct Case
    {
        const char* opcodes;
        double at20ms, at150ms; // the level 20 and 150 ms after the second hit, in hits
    };

    // Without a limit both hits sound (the first fading over two seconds); a fast stop
    // is over within milliseconds; a 0.1 s fade is a fifth of the way down at 20 ms.
    const Case cases[] {
        { "", 1.99, 1.93 },
        { "note_polyphony=1", 1.0, 1.0 },
        { "polyphony=1", 1.0, 1.0 },
        { "note_polyphony=1 off_mode=time off_time=0.1", 1.8, 1.0 },
        { "note_polyphony=1 off_mode=normal ampeg_release=0.1", 1.8, 1.0 },
        { "note_polyphony=2", 1.99, 1.93 },
    };

    const int gap = (int) (0.3 * rate);
    const auto levelsOf = [gap] (ZembatrixProcessor& p) {
        setParameter (p, "vol1", 1.0f);
        const auto out = renderHits (p, { { 0, 127 }, { gap, 127 } }, gap + (int) (0.2 * rate));
        const auto one = out.getSample (0, gap / 2);
        return std::pair<double, double> { out.getSample (0, gap + (int) (0.02 * rate)) / one, out.getSample (0, gap + (int) (0.15 * rate)) / one };
    };

    for (const auto& c : cases)
    {
        const auto sfz =
            kit.write ("Programs/Polyphony.sfz", juce::String ("<group> ") + c.opcodes + "\n<region> key=36 sample=../Samples/level.wav\n");
        ProcessorFixture f;
        ASSERT_TRUE (f.processor->session.importKitNow (sfz, false));
        const auto [at20, at150] = levelsOf (*f.processor);
        EXPECT_NEAR (at20, c.at20ms, 0.02) << c.opcodes;
        EXPECT_NEAR (at150, c.at150ms, 0.02) << c.opcodes;

        juce::MemoryBlock state;
        f.processor->getStateInformation (state);
        ProcessorFixture restored;
        restored.processor->setStateInformation (state.getData(), (int) state.getSize());
        const auto [again20, again150] = levelsOf (*restored.processor);
        EXPECT_NEAR (again20, at20, 1.0e-4) << c.opcodes << ", restored";
        EXPECT_NEAR (again150, at150, 1.0e-4) << c.opcodes << ", restored";
    }
}

// A recording embedded in the SFZ text as base64 (<sample> name=... encoding=base64
// data=...) plays like a file beside it, wherever the <sample> block stands; the data may
// hold "//", which is no comment there. Other encodings, and reading without a folder to
// unpack into, leave it out with a line in the report.
TEST (SfzKits, EmbeddedSamplesPlay)
{
    KitFolder kit;
    const auto wavFile = kit.root.getChildFile ("source.wav");
    writeTone (wavFile, 440.0);

    // A run of samples at -1 (0xFFFF in 16 bits) makes "////" in the base64 text.
    {
        juce::AudioBuffer<float> audio (1, (int) (toneSeconds * rate));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, i < 300 ? -1.0f / 32768.0f : toneAt (440.0, i));
        wavFile.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (wavFile.createOutputStream().release(), rate, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (wavFile.loadFileAsData (bytes));
    auto base64 = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (base64.contains ("//"));

    juce::String wrapped; // broken into lines, as files carry it
    int dataLines = 0;
    for (int i = 0; i < base64.length(); i += 76, ++dataLines)
        wrapped << base64.substring (i, i + 76) << "\n";

    const auto sfz = kit.write ("Programs/Embedded.sfz", "<region> key=36 sample=Kick.wav\n<region> key=38 sample=other.wav\n"
                                                         "<sample> name=kick.wav encoding=base64 data=\n"
                                                             + wrapped
                                                             + "<sample> name=other.wav data=|spp\n"
                                                               "<region> key=40 sample=kick.wav // after the data\n");

    ProcessorFixture f;
    ASSERT_TRUE (f.processor->session.importKitNow (sfz, false));
    setParameter (*f.processor, "vol1", 1.0f);
    const auto out = renderHits (*f.processor, { { 0, 127 } }, (int) (0.3 * rate));
    EXPECT_NEAR (risingCrossingFrequency (out, rate, 1000, (int) (0.2 * rate)), 440.0, 5.0);

    const juce::File scratch (kit.root.getChildFile ("scratch"));
    const auto read = ki::readSfz (sfz, scratch);
    EXPECT_EQ (instrumentOn (read, 38), -1);
    ASSERT_NE (instrumentOn (read, 40), -1); // the lines after the data are read
    const auto report = read.skipped.joinIntoString ("\n");
    EXPECT_TRUE (report.contains ("Embedded.sfz line " + juce::String (4 + dataLines) + ": embedded sample other.wav is not in base64")) << report;

    const auto withoutScratch = ki::readSfz (sfz);
    EXPECT_EQ (instrumentOn (withoutScratch, 36), -1);
    EXPECT_TRUE (withoutScratch.skipped.joinIntoString ("\n").contains ("left out (no folder to unpack it into)"));
}

// A kit whose chosen instruments need more memory than imported kits may take, even with
// the takes that do not fit streamed from disk (the heads of seven takes are more than
// 200 kB), is not imported at all: no track keeps part of an instrument, and one line
// says why. The limit is a preference of the settings file, one of a few sizes, read by
// every instance; the panel's menu sets it.
TEST (SfzKits, AKitOverTheMemoryLimitIsNotImportedAtAllAndTheLimitIsAPreference)
{
    namespace kim = zembatrix::kitimporter;
    KitFolder kit;
    const auto sfz = writeMultiMicKit (kit);
    const auto scratch = kit.root.getChildFile ("scratch");

    const auto fits = kim::import (sfz, scratch, std::nullopt, nullptr, {}, (juce::int64) 64 << 20);
    EXPECT_FALSE (fits.tooLarge);
    EXPECT_NE (fits.instruments[0], nullptr);

    const auto tooLarge = kim::import (sfz, scratch.getSiblingFile ("scratch2"), std::nullopt, nullptr, {}, 200 * 1024);
    EXPECT_TRUE (tooLarge.tooLarge);
    for (size_t t = 0; t < tooLarge.instruments.size(); ++t)
    {
        EXPECT_EQ (tooLarge.instruments[t], nullptr) << t;
        EXPECT_EQ (tooLarge.choice[t], -1) << t;
    }
    ASSERT_EQ (tooLarge.report.size(), 1);
    EXPECT_EQ (tooLarge.report[0], kim::tooLargeMessage (200 * 1024));

    // The preference: the machine's share until one is chosen; only the offered sizes
    // count; kept for the next instance.
    TempSettingsFolder settings;
    {
        ZembatrixProcessor p (settings.folder);
        EXPECT_EQ (p.session.kitMemory(), KitStore::defaultKitMemory());
        EXPECT_FALSE (p.session.kits.setKitMemory (300));
        EXPECT_TRUE (p.session.kits.setKitMemory (2048));
    }

    ZembatrixProcessor later (settings.folder);
    EXPECT_EQ (later.session.kitMemory(), 2048);
    EXPECT_TRUE (settings.folder.getChildFile ("Zembatrix.settings").loadFileAsString().contains ("name=\"kitMemory\" val=\"2048\""));

    // A session import under the preference takes the whole kit.
    EXPECT_TRUE (later.session.importKitNow (sfz, false));
}

// A session may keep an imported kit by reference: its state then names the kit's file
// and each instrument's place in it instead of holding the takes, and is small. Restored
// where the kit is, it plays bit for bit as before; where the kit is missing, the track
// line names it, and the tracks keep their other settings and the sounds they had.
TEST (SfzKits, ASessionMayKeepItsKitByReference)
{
    KitFolder kit;
    const auto sfz = writeMultiMicKit (kit);
    const int length = (int) (0.5 * rate);

    ProcessorFixture f;
    ASSERT_TRUE (f.processor->session.importKitNow (sfz, false));
    setParameter (*f.processor, "vol1", 0.5f);
    const auto original = renderHits (*f.processor, { { 0, 127 }, { 4000, 80 } }, length);

    juce::MemoryBlock embedded, referenced;
    f.processor->getStateInformation (embedded);
    f.processor->session.setKeepKitsByReference (true);
    f.processor->getStateInformation (referenced);
    EXPECT_LT (referenced.getSize() * 20, embedded.getSize());

    const auto text = juce::AudioProcessor::getXmlFromBinary (referenced.getData(), (int) referenced.getSize())->toString();
    EXPECT_TRUE (text.contains ("kitRefs=\"1\""));
    EXPECT_TRUE (text.contains ("kit=\"" + sfz.getFullPathName() + "\""));

    {
        ProcessorFixture restored;
        restored.processor->setStateInformation (referenced.getData(), (int) referenced.getSize());
        EXPECT_TRUE (restored.processor->session.keepsKitsByReference());
        EXPECT_TRUE (restored.processor->session.shown().trackMessage.isEmpty()) << restored.processor->session.shown().trackMessage;
        const auto again = renderHits (*restored.processor, { { 0, 127 }, { 4000, 80 } }, length);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (original.getReadPointer (ch), again.getReadPointer (ch), sizeof (float) * (size_t) length), 0) << ch;
    }

    // The kit moved away: named, and the rest of the session kept.
    const auto moved = kit.root.getSiblingFile (kit.root.getFileName() + "-moved");
    ASSERT_TRUE (kit.root.moveFileTo (moved));
    ProcessorFixture missing;
    missing.processor->setStateInformation (referenced.getData(), (int) referenced.getSize());
    const auto message = missing.processor->session.shown().trackMessage;
    EXPECT_TRUE (message.startsWith ("Kit not found: " + sfz.getFullPathName())) << message;
    EXPECT_TRUE (message.contains ("keeps its other settings")) << message;
    EXPECT_FLOAT_EQ (missing.processor->pluginParameters.trackVolume[0].load(), 0.5f);
    EXPECT_GT (peakOf (renderHits (*missing.processor, { { 0, 127 } }, length), 0), 0.0f);
    ASSERT_TRUE (moved.moveFileTo (kit.root));

    // A kit that changed since (one microphone of one take recorded again) is not this one.
    writeTone (kit.root.getChildFile ("Samples/OH/kick_v2_rr1.wav"), 999.0);
    ProcessorFixture changed;
    changed.processor->setStateInformation (referenced.getData(), (int) referenced.getSize());
    EXPECT_TRUE (changed.processor->session.shown().trackMessage.startsWith ("Kit changed since the session was saved: " + sfz.getFullPathName()))
        << changed.processor->session.shown().trackMessage;
}
