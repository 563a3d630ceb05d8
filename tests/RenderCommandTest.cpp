#include "render/RenderCommand.h"
#include "render/WavWriter.h"
#include "support/TestSupport.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

namespace
{
    struct RenderRun
    {
        int exitCode;
        juce::String out, err;
    };

    RenderRun run (juce::StringArray args, const std::function<void (ZembatrixProcessor&)>& beforeRender = {})
    {
        juce::MemoryOutputStream out, err;
        const auto code = runRenderCommand (args, out, err, false, beforeRender);
        return { code, out.toString(), err.toString() };
    }

    juce::AudioBuffer<float> readWav (const juce::File& file);

    // Sixteenth notes at 120 BPM on the eight default notes for `seconds`, with
    // velocities that vary: a dense groove.
    juce::File writeDenseGroove (const juce::File& folder, const juce::String& name, int seconds)
    {
        juce::MidiMessageSequence notes;
        for (int step = 0; step < seconds * 8; ++step)
            for (int i = 0; i < 8; ++i)
                notes.addEvent (juce::MidiMessage::noteOn (1 + i % 4, std::array<int, 8> { 36, 38, 40, 41, 43, 45, 47, 48 }[(size_t) i],
                                                           (juce::uint8) (40 + (step * 7 + i * 13) % 87)),
                                step * 120);

        return saveMidiFile (folder.getChildFile (name), { notes });
    }

    // 480 ticks a beat; 120 BPM for the first two beats, then 60 BPM. Note 40 (track 3,
    // a short tamborim) on beats 0, 1, 2 and 3 on channels 1, 2, 10 and 16, in track 1
    // of a type-1 file whose track 0 holds the tempo map.
    juce::File writeMidiFile (const juce::File& folder)
    {
        juce::MidiMessageSequence tempo, notes;
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 960);

        const int channels[] { 1, 2, 10, 16 };
        for (int beat = 0; beat < 4; ++beat)
        {
            notes.addEvent (juce::MidiMessage::noteOn (channels[beat], 40, (juce::uint8) 110), beat * 480);
            notes.addEvent (juce::MidiMessage::noteOff (channels[beat], 40), beat * 480 + 120);
        }

        return saveMidiFile (folder.getChildFile ("groove.mid"), { tempo, notes });
    }

    std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        auto reader = openWav (file);
        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }
} // namespace

TEST (RenderCommand, BouncesAMidiFileWithItsTempoMapAndAllChannels)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);
    const auto wav = folder.folder.getChildFile ("out.wav");

    const auto result = run ({ "--rate", "48000", "--block", "256", "--format", "24", midi.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (result.out.contains ("Wrote"));

    auto reader = openWav (wav);
    ASSERT_NE (reader, nullptr);
    EXPECT_DOUBLE_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    // Onsets: a sound after at least 0.1 s of silence.
    juce::Array<int> onsets;
    int silentRun = 1 << 20;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const bool sounding = std::abs (audio.getSample (0, i)) > 0.0f;
        if (sounding && silentRun > 4800)
            onsets.add (i);
        silentRun = sounding ? 0 : silentRun + 1;
    }

    // The recording's 1 ms fade-in starts with a few samples that round to zero, so the
    // first hit is heard a few samples in; the others follow at the tempo map's times.
    const int expected[] { 0, 24000, 48000, 96000 };
    ASSERT_EQ (onsets.size(), 4);
    EXPECT_LT (onsets[0], 48);
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR (onsets[i] - onsets[0], expected[i], 3) << i;

    // The tail is kept, then the file stops within a second of silence.
    EXPECT_GT (audio.getNumSamples(), 96000 + 48000 / 10);
    EXPECT_LT (audio.getNumSamples(), 96000 + 2 * 48000);
    EXPECT_FALSE (folder.folder.getChildFile (".out.wav.partial").exists());
}

TEST (RenderCommand, StateAndKitShapeTheRender)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);

    // A state with track 3 muted renders silence for note 40; a kit keeps the mute.
    juce::MemoryBlock state;
    {
        ZembatrixProcessor p (folder.folder);
        auto* mute = p.valueTreeState.getParameter ("ismu3");
        mute->setValueNotifyingHost (1.0f);
        p.getStateInformation (state);
    }
    const auto stateFile = folder.folder.getChildFile ("muted.state");
    stateFile.replaceWithData (state.getData(), state.getSize());

    const auto wav = folder.folder.getChildFile ("muted.wav");
    const auto result =
        run ({ "--state", stateFile.getFullPathName(), "--kit", "salsa", "--format", "float", midi.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    auto reader = openWav (wav);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);

    // --set comes last: it unmutes what the state muted.
    const auto unmuted =
        run ({ "--state", stateFile.getFullPathName(), "--set", "ismu3=0", "--format", "float", midi.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (unmuted.exitCode, 0) << unmuted.err;
    const auto loud = readWav (wav);
    EXPECT_GT (loud.getMagnitude (0, loud.getNumSamples()), 0.1f);

    // --expressive plays other takes, and the state it saves keeps the switch.
    const auto saved = folder.folder.getChildFile ("expressive.state");
    const auto expressive = run ({ "--state", stateFile.getFullPathName(), "--set", "ismu3=0", "--expressive", "on", "--save-state",
                                   saved.getFullPathName(), "--format", "float", midi.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (expressive.exitCode, 0) << expressive.err;
    const auto varied = readWav (wav);
    ASSERT_EQ (varied.getNumSamples(), loud.getNumSamples());
    bool differs = false;
    for (int i = 0; i < loud.getNumSamples() && ! differs; ++i)
        differs = varied.getSample (0, i) != loud.getSample (0, i);
    EXPECT_TRUE (differs);
    ZembatrixProcessor restored (folder.folder);
    juce::MemoryBlock savedState;
    ASSERT_TRUE (saved.loadFileAsData (savedState));
    restored.setStateInformation (savedState.getData(), (int) savedState.getSize());
    EXPECT_TRUE (restored.session.expressiveHits());
}

TEST (RenderCommand, AStateWithNonFiniteValuesRendersFiniteAudio)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);

    // Track 3 (note 40) through both filters and the reverb, with the master level and
    // every filter and reverb setting of the document not a number.
    juce::MemoryBlock state;
    {
        ZembatrixProcessor p (folder.folder);
        for (auto id : { "ef3", "hpf", "lpf", "rev" })
            p.valueTreeState.getParameter (id)->setValueNotifyingHost (1.0f);
        p.getStateInformation (state);
    }

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    const juce::StringArray poisoned { "level", "high", "notch", "reverb", "vol3", "pan3" };
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (poisoned.contains (param->getStringAttribute ("id")))
            param->setAttribute ("value", param->getStringAttribute ("id") == "notch" ? "inf" : "nan");

    juce::MemoryBlock poisonedState;
    juce::AudioProcessor::copyXmlToBinary (*xml, poisonedState);
    const auto stateFile = folder.folder.getChildFile ("nan.state");
    stateFile.replaceWithData (poisonedState.getData(), poisonedState.getSize());

    const auto wav = folder.folder.getChildFile ("nan.wav");
    const auto result = run ({ "--state", stateFile.getFullPathName(), "--format", "float", midi.getFullPathName(), wav.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    auto reader = openWav (wav);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << ch << " " << i;

    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}

TEST (RenderCommand, BadInputGivesAOneLineErrorAndNoOutputFile)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);
    const auto wav = folder.folder.getChildFile ("never.wav");
    const auto garbage = folder.folder.getChildFile ("garbage.mid");
    garbage.replaceWithText ("MThd but not really");
    const auto notState = folder.folder.getChildFile ("not.state");
    notState.replaceWithText ("<Zembatrix/>");

    const juce::StringArray cases[] {
        { folder.folder.getChildFile ("missing.mid").getFullPathName(), wav.getFullPathName() },
        { garbage.getFullPathName(), wav.getFullPathName() },
        { "--kit", "Polka", midi.getFullPathName(), wav.getFullPathName() },
        { "--state", folder.folder.getChildFile ("nope.state").getFullPathName(), midi.getFullPathName(), wav.getFullPathName() },
        { "--state", notState.getFullPathName(), midi.getFullPathName(), wav.getFullPathName() },
        { midi.getFullPathName(), folder.folder.getChildFile ("no/such/folder/out.wav").getFullPathName() },
        { "--rate", "fast", midi.getFullPathName(), wav.getFullPathName() },
        { "--format", "8", midi.getFullPathName(), wav.getFullPathName() },
        { "--block", "0", midi.getFullPathName(), wav.getFullPathName() },
        { "--bogus", midi.getFullPathName(), wav.getFullPathName() },
        { "--set", "nope=1", midi.getFullPathName(), wav.getFullPathName() },
        { "--set", "level", midi.getFullPathName(), wav.getFullPathName() },
        { "--set", "level=loud", midi.getFullPathName(), wav.getFullPathName() },
        { "--expressive", "yes", midi.getFullPathName(), wav.getFullPathName() },
        { midi.getFullPathName() },
    };

    for (const auto& args : cases)
    {
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (result.err.startsWith ("zembatrix-render: ")) << result.err;
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        EXPECT_FALSE (wav.exists());
    }

    EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    EXPECT_EQ (run ({ "--help" }).exitCode, 0);
}

// --version prints the project's version (CMakeLists.txt) and does nothing else, whatever
// else is on the line.
TEST (RenderCommand, VersionPrintsTheProjectVersionAndRendersNothing)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);
    const auto wav = folder.folder.getChildFile ("never.wav");

    const juce::StringArray cases[] {
        { "--version" },
        { "--version", midi.getFullPathName(), wav.getFullPathName() },
        { midi.getFullPathName(), wav.getFullPathName(), "--kit", "Salsa", "--version" },
    };

    for (const auto& args : cases)
    {
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 0) << args.joinIntoString (" ");
        EXPECT_EQ (result.out, juce::String ("zembatrix-render " ZEMBATRIX_PROJECT_VERSION "\n")) << args.joinIntoString (" ");
        EXPECT_TRUE (result.err.isEmpty()) << result.err;
        EXPECT_FALSE (wav.exists());
    }
}

TEST (RenderCommand, AMinuteRendersTheSameAloneAndAsTheStartOfALongerSong)
{
    TempSettingsFolder folder;
    const auto minute = writeDenseGroove (folder.folder, "minute.mid", 60);
    const auto longer = writeDenseGroove (folder.folder, "longer.mid", 150);

    for (const auto& [input, output] : { std::pair { minute, "minute.wav" }, std::pair { longer, "longer.wav" } })
    {
        const auto result = run ({ "--format", "float", input.getFullPathName(), folder.folder.getChildFile (output).getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.err;
    }

    const auto alone = readWav (folder.folder.getChildFile ("minute.wav"));
    const auto start = readWav (folder.folder.getChildFile ("longer.wav"));
    ASSERT_GT (alone.getNumSamples(), 60 * 44100);
    ASSERT_GT (start.getNumSamples(), 150 * 44100);

    // The last hit of the minute is at 59.875 s; up to the next one the two agree.
    const auto shared = (int) (59.99 * 44100);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < shared; ++i)
            ASSERT_EQ (alone.getSample (ch, i), start.getSample (ch, i)) << ch << " " << i;
}

TEST (RenderCommand, ClippingInAFixedPointFileIsReported)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);

    // Track 3 panned hard left through the reverb's dry gain, at the highest master level.
    const auto loud = [] (ZembatrixProcessor& p) {
        for (const auto& [id, value] : { std::pair { "pan3", 0.0f }, std::pair { "level", 1.5f }, std::pair { "ef3", 1.0f },
                                         std::pair { "rev", 1.0f }, std::pair { "vol3", 1.0f } })
            setParameter (p, id, value);
    };

    const auto clipped = run ({ "--format", "16", midi.getFullPathName(), folder.folder.getChildFile ("loud.wav").getFullPathName() }, loud);
    ASSERT_EQ (clipped.exitCode, 0) << clipped.err;
    EXPECT_TRUE (clipped.out.contains ("samples clipped")) << clipped.out;
    EXPECT_TRUE (clipped.out.contains ("--format float")) << clipped.out;

    const auto floating = run ({ "--format", "float", midi.getFullPathName(), folder.folder.getChildFile ("loud.wav").getFullPathName() }, loud);
    ASSERT_EQ (floating.exitCode, 0) << floating.err;
    EXPECT_FALSE (floating.out.contains ("clipped")) << floating.out;
    EXPECT_GT (readWav (folder.folder.getChildFile ("loud.wav")).getMagnitude (0, 0, 44100 * 3), 1.0f);

    const auto quiet = run ({ "--format", "24", midi.getFullPathName(), folder.folder.getChildFile ("quiet.wav").getFullPathName() });
    EXPECT_FALSE (quiet.out.contains ("clipped")) << quiet.out;
}

TEST (RenderCommand, ANonFiniteSampleFailsTheRenderAndWritesNothing)
{
    TempSettingsFolder folder;
    const auto midi = writeMidiFile (folder.folder);
    const auto wav = folder.folder.getChildFile ("never.wav");

    // Nothing a user can hand the renderer makes a NaN any more; a mirror forced by hand does.
    const auto result = run ({ midi.getFullPathName(), wav.getFullPathName() },
                             [] (ZembatrixProcessor& p) { p.pluginParameters.masterLevel.store (std::numeric_limits<float>::quiet_NaN()); });

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("non-finite sample")) << result.err;
    EXPECT_FALSE (wav.exists());
    EXPECT_FALSE (folder.folder.getChildFile (".never.wav.partial").exists());
}

// A groove renders without a MIDI file, on the tracks' notes as the kit and state leave
// them, and the same groove exported as MIDI renders the same; the list names them all.
TEST (RenderCommand, GroovesRenderExportAndList)
{
    TempSettingsFolder folder;
    const auto direct = folder.folder.getChildFile ("direct.wav"), viaMidi = folder.folder.getChildFile ("via.wav");
    const auto mid = folder.folder.getChildFile ("groove.mid");

    auto result = run ({ "--groove", "Rumba/Main", "--bars", "2", "--tempo", "100", "--kit", "Rumba", direct.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto audio = readWav (direct);
    const auto twoBars = (int) (8 * 60.0 / 100.0 * 44100.0);
    ASSERT_GT (audio.getNumSamples(), twoBars);
    EXPECT_GT (audio.getMagnitude (0, 0, twoBars), 0.05f);

    result = run ({ "--export-groove", "Rumba/Main", "--bars", "2", "--tempo", "100", mid.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    result = run ({ "--kit", "Rumba", mid.getFullPathName(), viaMidi.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (direct.hasIdenticalContentTo (viaMidi));

    // How it plays comes with --set: humanised, it renders the same twice, and its export
    // renders as it does; at intensity 0 it is another (sparser) render.
    const auto loose = folder.folder.getChildFile ("loose.wav"), looseAgain = folder.folder.getChildFile ("loose2.wav"),
               core = folder.folder.getChildFile ("core.wav"), looseMid = folder.folder.getChildFile ("loose.mid");
    for (const auto& file : { loose, looseAgain })
    {
        result = run ({ "--groove", "Rumba/Main", "--bars", "2", "--tempo", "100", "--kit", "Rumba", "--set", "humanise=60", "--set", "feel=150",
                        file.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.err;
    }

    EXPECT_TRUE (loose.hasIdenticalContentTo (looseAgain));
    EXPECT_FALSE (loose.hasIdenticalContentTo (direct));

    result = run ({ "--export-groove", "Rumba/Main", "--bars", "2", "--tempo", "100", "--set", "humanise=60", "--set", "feel=150",
                    looseMid.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    result = run ({ "--kit", "Rumba", looseMid.getFullPathName(), viaMidi.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (loose.hasIdenticalContentTo (viaMidi));

    result = run ({ "--groove", "Rumba/Main", "--bars", "2", "--tempo", "100", "--kit", "Rumba", "--set", "intensity=0", core.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_LT (readWav (core).getRMSLevel (0, 0, twoBars), audio.getRMSLevel (0, 0, twoBars));

    // Without --tempo, the style's own; a groove's notes follow a moved track note.
    const auto moved = folder.folder.getChildFile ("moved.state");
    {
        juce::MemoryBlock state;
        ProcessorFixture f;
        f.processor->session.applyNoteMenuChoice (5, noteItemOf (70)); // the clave's track
        f.processor->getStateInformation (state);
        moved.replaceWithData (state.getData(), state.getSize());
    }
    result = run ({ "--export-groove", "Rumba/Main", "--bars", "1", "--state", moved.getFullPathName(), mid.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    juce::MidiFile file;
    juce::FileInputStream in (mid);
    ASSERT_TRUE (file.readFrom (in));
    std::set<int> notes;
    for (const auto* holder : *file.getTrack (1))
        if (holder->message.isNoteOn())
            notes.insert (holder->message.getNoteNumber());
    EXPECT_TRUE (notes.count (70) == 1 && notes.count (43) == 0);
    EXPECT_TRUE (result.out.contains ("at 85 BPM")) << result.out; // the rumba's usual tempo (a yambú)

    result = run ({ "--list-grooves" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.out.contains ("Samba Reggae/Main") && result.out.contains ("Salsa/Ending")) << result.out;
    EXPECT_GE (juce::StringArray::fromLines (result.out.trim()).size(), 64);

    // Mistakes say what is wrong and write nothing.
    for (const auto& args : { juce::StringArray { "--groove", "Polka/Main", "--bars", "2", direct.getFullPathName() },
                              juce::StringArray { "--groove", "Rumba/Main", direct.getFullPathName() },
                              juce::StringArray { "--groove", "Rumba/Main", "--bars", "0", direct.getFullPathName() },
                              juce::StringArray { "--groove", "Rumba/Main", "--bars", "2", "--tempo", "300", direct.getFullPathName() },
                              juce::StringArray { "--groove", "Rumba/Main", "--bars", "2", mid.getFullPathName() } })
    {
        const auto before = mid.getLastModificationTime();
        result = run (args);
        EXPECT_EQ (result.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (result.err.startsWith ("zembatrix-render: ")) << result.err;
        EXPECT_EQ (mid.getLastModificationTime(), before);
    }
}

// The renderer's WAV writer makes the file the framework's writer makes of the same
// samples, byte for byte: header, rounding (halfway cases included), full scale and
// beyond, silence, odd lengths, in every format the renderer offers. From 4 GiB of
// audio on, its header is an RF64 one of the same size.
TEST (RenderCommand, TheWavWriterWritesWhatTheFrameworksWriterWrites)
{
    juce::Random random (26);
    std::vector<float> left, right;
    for (const auto v : { 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.99999994f, -0.99999994f, 0.5f, -0.5f, 1.0e-9f, -1.0e-9f })
    {
        left.push_back (v);
        right.push_back (-v);
    }
    // Halfway between two steps of each format: they round to the even step.
    for (const auto steps : { 32768.0, 8388608.0, 2147483647.0 })
        for (const auto k : { 1.5, 2.5, -1.5, -2.5, 1000.5 })
        {
            left.push_back ((float) (k / steps));
            right.push_back ((float) (-k / steps));
        }
    for (int i = 0; i < 2001; ++i)
    {
        left.push_back (random.nextFloat() * 2.2f - 1.1f);
        right.push_back (random.nextFloat() * 2.0f - 1.0f);
    }

    for (const auto bits : { 16, 24, 32 })
        for (const auto length : { 0, 1, 3, (int) left.size() })
        {
            SCOPED_TRACE (juce::String (bits) + " bits, " + juce::String (length) + " frames");
            const float* channels[] { left.data(), right.data() };

            juce::MemoryBlock theirs;
            {
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new juce::MemoryOutputStream (theirs, false), 48000.0, 2, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                writer->writeFromFloatArrays (channels, 2, length);
                writer->writeFromFloatArrays (channels, 2, 0);
                std::vector<float> zeros (37, 0.0f);
                const float* silence[] { zeros.data(), zeros.data() };
                writer->writeFromFloatArrays (silence, 2, 37);
            }

            juce::MemoryBlock ours;
            {
                WavWriter writer (std::make_unique<juce::MemoryOutputStream> (ours, false), 48000.0, 2, bits);
                ASSERT_TRUE (writer.ok());
                EXPECT_TRUE (writer.write (channels, length));
                EXPECT_TRUE (writer.writeSilence (37));
                EXPECT_TRUE (writer.finish());
            }

            EXPECT_EQ (ours, theirs);
        }

    // Past 4 GiB: RF64, the sizes in its ds64 chunk, the header as long as ever.
    const auto rf64 = WavWriter::header (44100.0, 2, 24, 0x123456789ull);
    ASSERT_EQ ((int) rf64.getSize(), WavWriter::headerBytes);
    const auto* bytes = static_cast<const char*> (rf64.getData());
    EXPECT_EQ (juce::String (bytes, 4), juce::String ("RF64"));
    EXPECT_EQ (juce::String (bytes + 12, 4), juce::String ("ds64"));
    juce::int64 dataSize = 0;
    std::memcpy (&dataSize, bytes + 28, 8);
    EXPECT_EQ (dataSize, 0x123456789ll);
    EXPECT_EQ (juce::String (bytes + 96, 4), juce::String ("data"));
}
