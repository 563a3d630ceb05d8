#include "render/RenderCommand.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

// Kits of other programs on the tracks: layers chosen by velocity and takes in turn,
// measured from the audio; chokes and mixer settings; states and user kits that keep
// the imported takes; bad kits; the renderer's options.
namespace
{
    constexpr double rate = 44100.0;

    // A short decaying tone whose pitch tells which take played.
    juce::File writeTone (const juce::File& file, double hz, double seconds = 0.4)
    {
        const auto n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (1, n);
        for (int i = 0; i < n; ++i)
            audio.setSample (0, i, 0.6f * (float) (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate) * std::exp (-i / (0.15 * rate))));

        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, n);
        return file;
    }

    // The pitch of a rendered hit, from its zero crossings over its first 0.1 s.
    double frequencyOf (const juce::AudioBuffer<float>& out, int start)
    {
        return risingCrossingFrequency (out, rate, start, start + (int) (0.1 * rate));
    }

    // Hits on one note at the given velocities, half a second apart; the frequency of each.
    std::vector<double> pitchesOfHits (ZembatrixProcessor& p, int note, std::initializer_list<int> velocities)
    {
        juce::MidiBuffer midi;
        int i = 0;
        for (const auto v : velocities)
            addNoteOn (midi, (int) (0.5 * rate) * i++, note, v);

        const auto out = renderOffline (p, midi, (int) (0.5 * rate) * i + 2000, rate);
        std::vector<double> pitches;
        for (int k = 0; k < i; ++k)
            pitches.push_back (frequencyOf (out, (int) (0.5 * rate) * k));
        return pitches;
    }

    // A Hydrogen kit: a kick with two velocity layers (a soft 200 Hz take, a loud 400 Hz
    // one), a snare, and a closed and an open hi-hat in one mute group.
    juce::File writeHydrogenKit (const juce::File& folder)
    {
        writeTone (folder.getChildFile ("kick-soft.wav"), 200.0);
        writeTone (folder.getChildFile ("kick-hard.wav"), 400.0);
        writeTone (folder.getChildFile ("snare.wav"), 600.0);
        writeTone (folder.getChildFile ("hat-closed.wav"), 800.0);
        writeTone (folder.getChildFile ("hat-open.wav"), 900.0, 1.5);

        const auto instrument = [] (int id, const char* name, int note, int muteGroup, const char* layers, float volume = 1.0f, float pan = 0.0f) {
            return juce::String ("<instrument><id>") + juce::String (id) + "</id><name>" + name + "</name><volume>" + juce::String (volume)
                   + "</volume><pan>" + juce::String (pan) + "</pan><muteGroup>" + juce::String (muteGroup) + "</muteGroup><midiOutNote>"
                   + juce::String (note) + "</midiOutNote><instrumentComponent><component_id>0</component_id><gain>1</gain>" + layers
                   + "</instrumentComponent></instrument>";
        };
        const auto layer = [] (const char* file, float min, float max) {
            return juce::String ("<layer><filename>") + file + "</filename><min>" + juce::String (min) + "</min><max>" + juce::String (max)
                   + "</max><gain>1</gain><pitch>0</pitch></layer>";
        };

        const auto xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info><name>Tones</name><instrumentList>"
            + instrument (0, "Kick", 36, -1, (layer ("kick-soft.wav", 0.0f, 0.5f) + layer ("kick-hard.wav", 0.5f, 1.0f)).toRawUTF8(), 0.5f, -1.0f)
            + instrument (1, "Snare", 38, -1, layer ("snare.wav", 0.0f, 1.0f).toRawUTF8())
            + instrument (2, "Hat Closed", 42, 0, layer ("hat-closed.wav", 0.0f, 1.0f).toRawUTF8())
            + instrument (3, "Hat Open", 46, 0, layer ("hat-open.wav", 0.0f, 1.0f).toRawUTF8()) + "</instrumentList></drumkit_info>\n";

        const auto file = folder.getChildFile ("drumkit.xml");
        file.replaceWithText (xml);
        return file;
    }

    bool near (double a, double b) { return std::abs (a - b) < b * 0.03; }
} // namespace

//==============================================================================
TEST (ImportedKits, AHydrogenKitTakesTheTracksWithItsLayersAndMuteGroup)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);

    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.applyNoteMenuChoice (6, noteItemOf (70)); // the tracks past the kit's four stay as they are
    ASSERT_TRUE (p.session.importKitNow (folder, false));

    EXPECT_EQ (p.session.shown().kitName, juce::String ("Tones"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Kick"));
    EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Snare"));
    EXPECT_EQ (p.session.tracks.instrumentNames[2], juce::String ("Hat Closed"));
    EXPECT_EQ (p.session.tracks.instrumentNames[3], juce::String ("Hat Open"));
    EXPECT_EQ (p.session.tracks.instrumentNames[4], juce::String ("PanHi"));
    EXPECT_EQ (p.session.tracks.selectedNotes[5], 70);

    // The layer comes from the velocity after the track's volume (0.8): 60 -> 48, soft;
    // 100 -> 80, loud. Hydrogen's boundary 0.5 is velocity 64.
    const auto pitches = pitchesOfHits (p, 36, { 60, 100, 79, 81 });
    EXPECT_TRUE (near (pitches[0], 200.0)) << pitches[0];
    EXPECT_TRUE (near (pitches[1], 400.0)) << pitches[1];
    EXPECT_TRUE (near (pitches[2], 200.0)) << pitches[2]; // 63
    EXPECT_TRUE (near (pitches[3], 400.0)) << pitches[3]; // 64 and up

    // The two hats share a choke group; the others have none.
    EXPECT_NE (p.engine.chokeGroups[2].load(), 0);
    EXPECT_EQ (p.engine.chokeGroups[2].load(), p.engine.chokeGroups[3].load());
    EXPECT_EQ (p.engine.chokeGroups[0].load(), 0);

    // Without "with mixer settings" the kick's half volume and hard-left pan stay out.
    EXPECT_FLOAT_EQ (p.pluginParameters.trackVolume[0].load(), 0.8f);
    EXPECT_FLOAT_EQ (p.pluginParameters.trackPan[0].load(), 0.5f);

    // The kit is kept as a user kit under its name.
    p.session.prepareUserKitMenu();
    EXPECT_TRUE (p.session.kits.shownKitNames().contains ("Tones"));
}

TEST (ImportedKits, MixerSettingsApplyOnlyWhenChosenAndTheArchiveReadsLikeTheFolder)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);

    // The same kit as a .h2drumkit: a gzip'd tar of its folder.
    const auto archive = files.folder.getChildFile ("Tones.h2drumkit");
    juce::ChildProcess tar;
    ASSERT_TRUE (tar.start (juce::StringArray { "tar", "czf", archive.getFullPathName(), "-C", files.folder.getFullPathName(), "Tones" }));
    tar.waitForProcessToFinish (10000);
    ASSERT_TRUE (archive.existsAsFile());

    ProcessorFixture fromFolder, fromArchive;
    ASSERT_TRUE (fromFolder.processor->session.importKitNow (folder, true));
    ASSERT_TRUE (fromArchive.processor->session.importKitNow (archive, true));

    for (auto* p : { fromFolder.processor.get(), fromArchive.processor.get() })
    {
        EXPECT_FLOAT_EQ (p->pluginParameters.trackVolume[0].load(), 0.4f); // the kit's 0.5 of its unity, 0.8
        EXPECT_FLOAT_EQ (p->pluginParameters.trackPan[0].load(), 0.0f);
        EXPECT_FLOAT_EQ (p->pluginParameters.trackVolume[1].load(), 0.8f);
    }

    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (fromFolder.processor->session.tracks.customSamples[(size_t) t]->hash,
                   fromArchive.processor->session.tracks.customSamples[(size_t) t]->hash);
}

// An SFZ file with velocity layers, round robin, headers, a macro and a default path.
TEST (ImportedKits, AnSfzInstrumentPlaysItsLayersAndTakesInTurn)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("kit");
    writeTone (folder.getChildFile ("samples/soft1.wav"), 300.0);
    writeTone (folder.getChildFile ("samples/soft2.wav"), 350.0);
    writeTone (folder.getChildFile ("samples/loud.wav"), 700.0);
    const auto sfz = folder.getChildFile ("Drum.sfz");
    sfz.replaceWithText (
        "// two soft takes in turn, one loud layer\n"
        "#define $KICK 36\n"
        "<control> default_path=samples/\n"
        "<global> volume=0\n"
        "<group> key=$KICK lovel=1 hivel=64 seq_length=2\n"
        "<region> sample=soft1.wav seq_position=1\n"
        "<region> sample=soft2.wav seq_position=2\n"
        "<group> key=$KICK lovel=65 hivel=127 cutoff=2000\n"
        "<region> sample=loud.wav\n");

    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.importKitNow (sfz, false));
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Drum"));
    EXPECT_TRUE (p.session.shown().trackMessage.contains ("cutoff")) << p.session.shown().trackMessage; // an opcode left out is said

    const auto pitches = pitchesOfHits (p, 36, { 50, 50, 50, 120 });
    EXPECT_TRUE (near (pitches[0], 300.0)) << pitches[0];
    EXPECT_TRUE (near (pitches[1], 350.0)) << pitches[1];
    EXPECT_TRUE (near (pitches[2], 300.0)) << pitches[2];
    EXPECT_TRUE (near (pitches[3], 700.0)) << pitches[3];
}

// The state carries every take: with the kit's files gone, a new processor restored from
// it renders the same, and its own state is the same bytes.
TEST (ImportedKits, AStateKeepsTheImportedTakesAfterTheFilesAreGone)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);

    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
        addNoteOn (midi, i * 6000, i % 2 == 0 ? 36 : 42, 30 + 12 * i);

    juce::MemoryBlock state;
    juce::AudioBuffer<float> before;
    {
        ProcessorFixture f;
        ASSERT_TRUE (f.processor->session.importKitNow (folder, false));
        f.processor->getStateInformation (state);
        before = renderOffline (*f.processor, midi, 60000, rate);
    }

    folder.deleteRecursively();

    ProcessorFixture g;
    g.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (g.processor->session.lastRestoreProblems().empty());
    EXPECT_EQ (g.processor->session.tracks.sampleLayers[0]->layers.size(), 2u);
    const auto after = renderOffline (*g.processor, midi, 60000, rate);

    ASSERT_EQ (after.getNumSamples(), before.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < after.getNumSamples(); ++i)
            ASSERT_EQ (after.getSample (ch, i), before.getSample (ch, i)) << ch << " " << i;

    juce::MemoryBlock again;
    g.processor->getStateInformation (again);
    EXPECT_EQ (again, state);

    // A reader that knows no layers finds one sample per track and skips the other takes.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    int tracksSamples = 0, takes = 0;
    for (auto* e : xml->getChildWithTagNameIterator ("SAMPLE"))
        (e->hasAttribute ("track") ? tracksSamples : takes) += 1;
    EXPECT_EQ (tracksSamples, 4);
    EXPECT_EQ (takes, 1); // the kick's soft layer
}

// A user kit keeps every take in the Samples folder and plays the same after a restart.
TEST (ImportedKits, AUserKitKeepsTheImportedLayers)
{
    TempSettingsFolder settings, files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);

    std::vector<double> expected;
    {
        ZembatrixProcessor p (settings.folder);
        ASSERT_TRUE (p.session.importKitNow (folder, false));
        expected = pitchesOfHits (p, 36, { 40, 120 });
    }

    folder.deleteRecursively();
    ZembatrixProcessor p (settings.folder);
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Tones"));
    EXPECT_EQ (p.session.shown().trackMessage, juce::String());
    const auto pitches = pitchesOfHits (p, 36, { 40, 120 });
    EXPECT_TRUE (near (pitches[0], expected[0]) && near (pitches[1], expected[1]));
    EXPECT_TRUE (near (pitches[0], 200.0) && near (pitches[1], 400.0));
}

// Bad kits: what can be read is, every skipped piece is named, nothing crashes; when
// nothing can be read the tracks stay as they were.
TEST (ImportedKits, BadKitsLoadWhatTheyCanAndSayWhatTheySkipped)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);
    folder.getChildFile ("snare.wav").deleteFile();
    folder.getChildFile ("hat-open.wav").replaceWithText ("not audio");

    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.importKitNow (folder, false));
    const auto message = p.session.shown().trackMessage;
    EXPECT_TRUE (message.contains ("snare.wav")) << message;
    EXPECT_TRUE (message.contains ("hat-open.wav")) << message;
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Kick"));

    // Nothing usable: a malformed file, a truncated archive, a kit whose samples are all
    // gone, a path that is not a kit.
    const auto garbage = files.folder.getChildFile ("broken/drumkit.xml");
    garbage.getParentDirectory().createDirectory();
    garbage.replaceWithText ("<drumkit_info><instrumentList><instrument><name>X");

    const auto truncated = files.folder.getChildFile ("cut.h2drumkit");
    {
        juce::ChildProcess tar;
        const auto whole = files.folder.getChildFile ("whole.h2drumkit");
        ASSERT_TRUE (tar.start (juce::StringArray { "tar", "czf", whole.getFullPathName(), "-C", files.folder.getFullPathName(), "Tones" }));
        tar.waitForProcessToFinish (10000);
        juce::MemoryBlock bytes;
        whole.loadFileAsData (bytes);
        truncated.replaceWithData (bytes.getData(), bytes.getSize() / 3);
    }

    const auto empty = files.folder.getChildFile ("empty");
    empty.createDirectory();
    empty.getChildFile ("drumkit.xml")
        .replaceWithText (
            "<drumkit_info><name>Gone</name><instrumentList><instrument><name>A</name><layer><filename>../../etc/passwd</filename></layer>"
            "</instrument><instrument><name>B</name><layer><filename>nothere.wav</filename></layer></instrument></instrumentList></drumkit_info>");

    for (const auto& bad : { garbage, truncated, empty, files.folder.getChildFile ("nowhere.sfz"), files.folder.getChildFile ("Tones/snare.wav") })
    {
        SCOPED_TRACE (bad.getFullPathName());
        ProcessorFixture g;
        auto& q = *g.processor;
        const auto names = q.session.tracks.instrumentNames;
        EXPECT_FALSE (q.session.importKitNow (bad, false) && bad != truncated);
        if (bad != truncated)
        {
            EXPECT_EQ (q.session.tracks.instrumentNames, names);
            EXPECT_EQ (q.session.shown().kitName, juce::String ("Samba Lento"));
            EXPECT_TRUE (q.session.shown().trackMessage.startsWith ("Nothing could be imported")) << q.session.shown().trackMessage;
        }
    }
}

// The import runs on a thread of its own; the editor's kit area shows its progress, and
// the result reaches the tracks on the message thread.
TEST (ImportedKits, AnImportOnItsThreadReachesTheTracksOnTheMessageThread)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);

    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.startKitImport (folder.getChildFile ("drumkit.xml"), false);
    EXPECT_TRUE (p.session.isImportingKit());

    for (int i = 0; i < 200 && p.session.isImportingKit(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_FALSE (p.session.isImportingKit());
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Kick"));

    // Another of the kit's instruments for a track, from the track's menu.
    p.session.chooseImportedInstrument (5, 3);
    EXPECT_EQ (p.session.tracks.instrumentNames[4], juce::String ("Hat Open"));
    ASSERT_EQ (p.session.importedKit().instruments.size(), 4u);
}

// A second import replaces the first, which is told to stop and is not waited for; the
// tracks take the second kit. Closing the plug-in while an import runs stops it.
TEST (ImportedKits, ASecondImportOrClosingStopsTheFirstWithoutWaitingForIt)
{
    TempSettingsFolder files;
    const auto tones = files.folder.getChildFile ("Tones");
    writeHydrogenKit (tones);

    // A slow kit: eight instruments of forty velocity layers of a second each.
    const auto slow = files.folder.getChildFile ("Slow");
    juce::String list;
    for (int i = 0; i < 8; ++i)
    {
        juce::String layers;
        for (int l = 0; l < 40; ++l)
        {
            const auto name = "i" + juce::String (i) + "-" + juce::String (l) + ".wav";
            writeTone (slow.getChildFile (name), 100.0 + 10.0 * l, 1.0);
            layers << "<layer><filename>" << name << "</filename><min>" << l / 40.0 << "</min><max>" << (l + 1) / 40.0 << "</max></layer>";
        }
        list << "<instrument><id>" << i << "</id><name>Slow " << i << "</name>" << layers << "</instrument>";
    }
    slow.getChildFile ("drumkit.xml")
        .replaceWithText ("<?xml version=\"1.0\"?>\n<drumkit_info><name>Slow</name><instrumentList>" + list + "</instrumentList></drumkit_info>\n");

    {
        ProcessorFixture f;
        auto& p = *f.processor;
        p.session.startKitImport (slow.getChildFile ("drumkit.xml"), false);
        p.session.startKitImport (slow.getChildFile ("drumkit.xml"), false);
        p.session.startKitImport (tones.getChildFile ("drumkit.xml"), false);

        for (int i = 0; i < 500 && p.session.isImportingKit(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        EXPECT_FALSE (p.session.isImportingKit());
        EXPECT_EQ (p.session.importedKit().name, juce::String ("Tones"));
        EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Kick"));

        // The replaced imports wind down and are freed; nothing of theirs reaches the tracks.
        for (int i = 0; i < 50; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (p.session.importedKit().name, juce::String ("Tones"));
        for (const auto& name : p.session.tracks.instrumentNames)
            EXPECT_FALSE (name.startsWith ("Slow"));
    }

    // Closing during an import.
    for (int delayMs : { 0, 5, 50 })
    {
        ProcessorFixture f;
        f.processor->session.startKitImport (slow.getChildFile ("drumkit.xml"), false);
        juce::Thread::sleep (delayMs);
        f.processor.reset();
    }
}

TEST (ImportedKits, TheRendererImportsAndListsKits)
{
    TempSettingsFolder files;
    const auto folder = files.folder.getChildFile ("Tones");
    writeHydrogenKit (folder);

    juce::MemoryOutputStream out, err;
    ASSERT_EQ (runRenderCommand ({ "--list-kit", folder.getFullPathName() }, out, err, false), 0) << err.toString();
    const auto listing = out.toString();
    EXPECT_TRUE (listing.contains ("Kick") && listing.contains ("Hat Open")) << listing;
    EXPECT_TRUE (listing.contains ("track 1: Kick")) << listing;

    // Track 1 takes the snare instead; the render plays it on note 36.
    const auto midi = saveMidiFile (files.folder.getChildFile ("in.mid"), { [] {
                                        juce::MidiMessageSequence s;
                                        s.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
                                        return s;
                                    }() });
    const auto wav = files.folder.getChildFile ("out.wav");
    juce::MemoryOutputStream out2, err2;
    ASSERT_EQ (runRenderCommand ({ "--import-kit", folder.getFullPathName(), "--map", "1=Snare", midi.getFullPathName(), wav.getFullPathName() },
                                 out2, err2, false),
               0)
        << err2.toString();

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_TRUE (near (frequencyOf (audio, 0), 600.0)) << frequencyOf (audio, 0);

    juce::MemoryOutputStream out3, err3;
    EXPECT_EQ (runRenderCommand ({ "--import-kit", folder.getFullPathName(), "--map", "1=Cowbell", midi.getFullPathName(), wav.getFullPathName() },
                                 out3, err3, false),
               1);
    EXPECT_TRUE (err3.toString().contains ("Cowbell")) << err3.toString();
}
