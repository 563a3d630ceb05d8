#include "catalogue/InstrumentCatalogue.h"
#include "editor/ZembatrixEditor.h"
#include "render/RenderCommand.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr double toneHz = 441.0;

    // A decaying tone of `seconds` at `rate`, written with the format's own writer.
    juce::File writeTone (const juce::File& file, juce::AudioFormat& format, double rate, double seconds, int channels = 1, int bits = 16)
    {
        const auto n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (channels, n);

        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                audio.setSample (ch, i,
                                 0.5f * (float) (std::sin (juce::MathConstants<double>::twoPi * toneHz * i / rate) * std::exp (-i / (0.2 * rate))));

        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) channels,
                                                                                 bits, {}, format.getQualityOptions().isEmpty() ? 0 : 5));
        writer->writeFromAudioSampleBuffer (audio, 0, n);
        return file;
    }

    // The pitch of a rendered tone, from its zero crossings in the first 0.2 s.
    double frequencyOf (const juce::AudioBuffer<float>& out, double rate) { return risingCrossingFrequency (out, rate, 0, (int) (0.2 * rate)); }

    juce::AudioBuffer<float> hitOn (ZembatrixProcessor& p, int note, double rate = 44100.0)
    {
        juce::MidiBuffer midi;
        addNoteOn (midi, 0, note, 127);
        return renderOffline (p, midi, (int) rate, rate);
    }

    bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumSamples() != b.getNumSamples())
            return false;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (ch, i) != b.getSample (ch, i))
                    return false;

        return true;
    }

    juce::MemoryBlock stateOf (ZembatrixProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }
} // namespace

TEST (OwnSamples, EveryFormatLoadsAndPlaysAtItsOwnPitch)
{
    TempSettingsFolder files;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        double rate;
        int channels;
        int bits;
    };
    const Case cases[] { { &wav, "tone.wav", 44100.0, 1, 16 },
                         { &aiff, "tone.aiff", 48000.0, 2, 24 },
                         { &flac, "tone.flac", 22050.0, 1, 16 },
                         { &ogg, "tone.ogg", 44100.0, 2, 16 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorFixture f;
        auto& p = *f.processor;
        setParameter (p, "vol3", 0.5f);
        p.session.applyNoteMenuChoice (3, noteItemOf (60));

        const auto file = writeTone (files.folder.getChildFile (c.name), *c.format, c.rate, 1.0, c.channels, c.bits);
        ASSERT_TRUE (p.session.loadCustomSample (3, file)) << p.session.shown().trackMessage;

        // The track keeps its note and settings, and shows the file's name.
        EXPECT_EQ (p.session.tracks.instrumentNames[2], juce::String ("tone"));
        EXPECT_EQ (p.session.shown().trackLabels[2], juce::String ("tone"));
        EXPECT_EQ (p.engine.activeNotes[2].load(), 60);
        EXPECT_FLOAT_EQ (p.pluginParameters.trackVolume[2].load(), 0.5f);
        EXPECT_EQ (p.session.tracks.customSamples[2]->audio->data.getNumChannels(), c.channels);
        EXPECT_EQ (p.session.shown().trackMessage, juce::String());

        // Whatever its rate, it sounds at its own pitch at the root, and five semitones up
        // at pitch +5.
        EXPECT_NEAR (frequencyOf (hitOn (p, 60), 44100.0), toneHz, 2.0);
        setParameter (p, "pitch3", 5.0f);
        EXPECT_NEAR (frequencyOf (hitOn (p, 60), 44100.0), toneHz * std::pow (2.0, 5.0 / 12.0), 3.0);
    }
}

TEST (OwnSamples, ALongFileIsCutToTenSecondsAndTheUserIsTold)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    juce::WavAudioFormat wav;
    const auto file = writeTone (f.settings.folder.getChildFile ("long.wav"), wav, 48000.0, 20.0);

    ASSERT_TRUE (p.session.loadCustomSample (1, file));
    EXPECT_EQ (p.session.tracks.customSamples[0]->audio->length, 480000);
    EXPECT_TRUE (p.session.shown().trackMessage.contains ("first 10 s")) << p.session.shown().trackMessage;
}

namespace
{
    // Takes read access to a file away from this thread, as FolderWithoutWriteAccess does
    // for writing.
    struct UnreadableFile
    {
        explicit UnreadableFile (const juce::File& f) : file (f)
        {
            ::chmod (file.getFullPathName().toRawUTF8(), 0);
            if (::geteuid() == 0)
                previous = ::setfsuid (65534);
        }

        ~UnreadableFile()
        {
            if (previous >= 0)
                ::setfsuid ((uid_t) previous);
            ::chmod (file.getFullPathName().toRawUTF8(), 0644);
        }

        bool holds() const { return file.createInputStream() == nullptr; }

        juce::File file;
        int previous = -1;
    };
} // namespace

TEST (OwnSamples, ABadFileLeavesTheTrackAsItWasAndSaysWhy)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto folder = f.settings.folder;
    juce::WavAudioFormat wav;

    const auto good = writeTone (folder.getChildFile ("good.wav"), wav, 44100.0, 0.5);
    juce::MemoryBlock goodBytes;
    good.loadFileAsData (goodBytes);

    // Made from a good file: its header alone, cut in the middle of its audio, and a
    // header that promises no audio at all.
    folder.getChildFile ("notes.txt").replaceWithText ("these are not samples");
    folder.getChildFile ("empty.wav").create();
    folder.getChildFile ("header.wav").replaceWithData (goodBytes.getData(), 30);
    folder.getChildFile ("cut.wav").replaceWithData (goodBytes.getData(), goodBytes.getSize() / 2);
    const auto silent = writeTone (folder.getChildFile ("nothing.wav"), wav, 44100.0, 0.0);
    const auto unreadable = writeTone (folder.getChildFile ("locked.wav"), wav, 44100.0, 0.5);

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    const Case cases[] {
        { folder.getChildFile ("notes.txt"), "not an audio file" },
        { folder.getChildFile ("empty.wav"), "empty" },
        { folder.getChildFile ("header.wav"), "not an audio file" },
        { folder.getChildFile ("cut.wav"), "cut short" },
        { silent, "no audio" },
        { folder.getChildFile ("gone.wav"), "not there" }, // chosen, then moved away before loading
    };

    const auto before = hitOn (p, 40);
    const auto* soundBefore = p.engine.sounds[2].get();

    const auto expectUnchanged = [&] (const char* what, const char* reason) {
        SCOPED_TRACE (what);
        EXPECT_EQ (p.session.tracks.instrumentNames[2], juce::String ("Tamb"));
        EXPECT_EQ (p.session.shown().trackLabels[2], juce::String ("Tamb"));
        EXPECT_EQ (p.session.tracks.customSamples[2], nullptr);
        EXPECT_EQ (p.engine.sounds[2].get(), soundBefore);
        EXPECT_TRUE (p.session.shown().trackMessage.startsWith ("Track 3: ")) << p.session.shown().trackMessage;
        EXPECT_TRUE (p.session.shown().trackMessage.contains (reason)) << p.session.shown().trackMessage;
        EXPECT_TRUE (sameAudio (hitOn (p, 40), before));
    };

    for (const auto& c : cases)
    {
        p.session.showTrackMessage ({});
        EXPECT_FALSE (p.session.loadCustomSample (3, c.file));
        expectUnchanged (c.file.getFileName().toRawUTF8(), c.reason);
    }

    {
        UnreadableFile locked (unreadable);
        if (locked.holds())
        {
            EXPECT_FALSE (p.session.loadCustomSample (3, unreadable));
            expectUnchanged ("locked.wav", "cannot be read");
        }
    }
}

TEST (OwnSamples, ARestoredStatePlaysTheSameAfterTheFilesAreGone)
{
    TempSettingsFolder files;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto first = writeTone (files.folder.getChildFile ("first.wav"), wav, 48000.0, 2.0, 2, 24);
    const auto second = writeTone (files.folder.getChildFile ("second.flac"), flac, 44100.0, 1.0);

    juce::MidiBuffer midi;
    for (const auto note : { 36, 40, 41 })
        addNoteOn (midi, note * 10, note, 100);

    ProcessorFixture original;
    ASSERT_TRUE (original.processor->session.loadCustomSample (1, first));
    ASSERT_TRUE (original.processor->session.loadCustomSample (3, second));
    setParameter (*original.processor, "pitch3", -2.0f);
    const auto state = stateOf (*original.processor);
    const auto expected = renderOffline (*original.processor, midi, 3 * 44100);

    first.deleteFile();
    second.deleteFile();

    ProcessorFixture restored;
    restored.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.processor->session.tracks.instrumentNames[0], juce::String ("first"));
    EXPECT_EQ (restored.processor->session.tracks.instrumentNames[2], juce::String ("second"));
    EXPECT_TRUE (sameAudio (renderOffline (*restored.processor, midi, 3 * 44100), expected));

    // And its own state carries them on unchanged.
    EXPECT_EQ (stateOf (*restored.processor), state);
}

TEST (OwnSamples, DamagedEmbeddedSamplesLeaveTheirTrackAndTheRestApplies)
{
    TempSettingsFolder files;
    juce::WavAudioFormat wav;
    const auto file = writeTone (files.folder.getChildFile ("mine.wav"), wav, 44100.0, 0.5);

    ProcessorFixture source;
    ASSERT_TRUE (source.processor->session.loadCustomSample (2, file));
    ASSERT_TRUE (source.processor->session.loadCustomSample (4, file));
    setParameter (*source.processor, "level", 0.6f);
    const auto state = stateOf (*source.processor);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("disKit", "Damaged");

    // Each damage is done to track 2's sample; track 4's stays intact.
    const std::function<void (juce::XmlElement&)> damages[] {
        [] (juce::XmlElement& e) {
            e.deleteAllTextElements();
            e.addTextElement ("not*base64!");
        },
        [] (juce::XmlElement& e) { e.setAttribute ("hash", juce::String::repeatedString ("0", 32)); },
        [] (juce::XmlElement& e) {
            const juce::String garbage ("no flac here at all");
            e.setAttribute ("hash", CustomSample::hashOf (juce::MemoryBlock (garbage.toRawUTF8(), garbage.getNumBytesAsUTF8())));
            e.deleteAllTextElements();
            e.addTextElement (juce::Base64::toBase64 (garbage.toRawUTF8(), garbage.getNumBytesAsUTF8()));
        },
        [] (juce::XmlElement& e) { e.setAttribute ("length", "99999999999"); },
        [] (juce::XmlElement& e) { e.setAttribute ("channels", "64"); },
        [] (juce::XmlElement& e) { e.setAttribute ("length", e.getIntAttribute ("length") - 1); },
    };

    for (size_t d = 0; d < std::size (damages); ++d)
    {
        SCOPED_TRACE (d);
        auto copy = std::make_unique<juce::XmlElement> (*xml);

        for (auto* e : copy->getChildWithTagNameIterator ("SAMPLE"))
            if (e->getIntAttribute ("track") == 1)
                damages[d](*e);

        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*copy, damaged);

        ProcessorFixture f;
        auto& p = *f.processor;
        const auto* track2Before = p.session.tracks.recordings[1].data;
        p.setStateInformation (damaged.getData(), (int) damaged.getSize());

        EXPECT_EQ (p.session.tracks.customSamples[1], nullptr);
        EXPECT_EQ (p.session.tracks.recordings[1].data, track2Before); // still "Bdrum"
        ASSERT_NE (p.session.tracks.customSamples[3], nullptr);
        EXPECT_EQ (p.session.tracks.customSamples[3]->hash, source.processor->session.tracks.customSamples[3]->hash);
        EXPECT_EQ (p.session.shown().kitName, juce::String ("Damaged"));
        EXPECT_FLOAT_EQ (p.pluginParameters.masterLevel.load(), 0.6f);
    }
}

// An own sample whose file is named like a catalogue instrument shows that name; a
// document the processor rejects must still leave it playing, not the catalogue's sound.
TEST (OwnSamples, ARejectedDocumentLeavesAnOwnSampleNamedLikeAnInstrument)
{
    TempSettingsFolder files;
    juce::WavAudioFormat wav;
    const auto file = writeTone (files.folder.getChildFile ("Surdo.wav"), wav, 44100.0, 0.5);

    ProcessorFixture f;
    auto& p = *f.processor;
    ASSERT_TRUE (p.session.loadCustomSample (2, file));
    ASSERT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Surdo"));
    const auto expected = hitOn (p, 38);
    const auto* sample = p.session.tracks.customSamples[1].get();

    const juce::String plainXml ("<Zembatrix inst0=\"Bdrum\"/>");
    juce::MemoryBlock wrongTag;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), wrongTag);
    const juce::MemoryBlock rejected[] { juce::MemoryBlock (plainXml.toRawUTF8(), plainXml.getNumBytesAsUTF8()), wrongTag, juce::MemoryBlock (9) };

    for (const auto& document : rejected)
    {
        p.setStateInformation (document.getData(), (int) document.getSize());
        EXPECT_EQ (p.session.tracks.customSamples[1].get(), sample);
        EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
        EXPECT_TRUE (sameAudio (hitOn (p, 38), expected));
    }
}

// The track line says what is true now: a kit recalled with a missing sample says so,
// and whatever replaces that kit (a factory kit, another user kit, a state) clears it.
TEST (OwnSamples, AMissingSampleMessageLastsOnlyAsLongAsItIsTrue)
{
    TempSettingsFolder settings, files;
    juce::WavAudioFormat wav;
    const auto file = writeTone (files.folder.getChildFile ("kick.wav"), wav, 44100.0, 0.5);

    ZembatrixProcessor p (settings.folder);
    ASSERT_TRUE (p.session.loadCustomSample (2, file));
    p.session.setKitNameDraft ("Own");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
    p.session.applyFactoryKitChoice (1);
    p.session.setKitNameDraft ("Plain");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);

    juce::MemoryBlock plainState;
    p.getStateInformation (plainState);

    for (const auto& sampleFile : settings.folder.getChildFile ("Samples").findChildFiles (juce::File::findFiles, false, "*.flac"))
        sampleFile.deleteFile();

    const auto recallOwn = [&p] {
        p.session.prepareUserKitMenu();
        ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
        ASSERT_TRUE (p.session.shown().trackMessage.contains ("missing on track 2")) << p.session.shown().trackMessage;
    };

    recallOwn();
    p.session.applyFactoryKitChoice (3);
    EXPECT_EQ (p.session.shown().trackMessage, juce::String());

    recallOwn();
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (2), Session::KitResult::done);
    EXPECT_EQ (p.session.shown().trackMessage, juce::String());

    recallOwn();
    p.setStateInformation (plainState.getData(), (int) plainState.getSize());
    EXPECT_EQ (p.session.shown().trackMessage, juce::String());
}

TEST (OwnSamples, AUserKitKeepsItsSamplesAcrossARestartAndSaysWhichIsMissing)
{
    TempSettingsFolder settings, files;
    juce::WavAudioFormat wav;
    const auto file = writeTone (files.folder.getChildFile ("kick.wav"), wav, 44100.0, 0.5);

    juce::AudioBuffer<float> expected;
    {
        ZembatrixProcessor p (settings.folder);
        ASSERT_TRUE (p.session.loadCustomSample (2, file));
        p.session.setKitNameDraft ("Own");
        ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
        expected = hitOn (p, 38);
    }

    file.deleteFile();
    const auto sampleFiles = settings.folder.getChildFile ("Samples").findChildFiles (juce::File::findFiles, false, "*.flac");
    ASSERT_EQ (sampleFiles.size(), 1);

    {
        ZembatrixProcessor p (settings.folder);
        p.session.prepareUserKitMenu();
        ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
        EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("kick"));
        ASSERT_NE (p.session.tracks.customSamples[1], nullptr);
        EXPECT_TRUE (sameAudio (hitOn (p, 38), expected));
    }

    // Without its sample file, the kit recalls the rest, and the track keeps its sound.
    sampleFiles[0].deleteFile();
    ZembatrixProcessor p (settings.folder);
    p.session.applyFactoryKitChoice (16); // "Salsa": track 2 plays "Conga1"
    p.session.applyNoteMenuChoice (5, noteItemOf (70));
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);

    EXPECT_EQ (p.session.shown().kitName, juce::String ("Own"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
    EXPECT_EQ (p.session.tracks.selectedNotes[4], 43);
    EXPECT_EQ (p.session.tracks.customSamples[1], nullptr);
    EXPECT_EQ (p.session.tracks.recordings[1].data, zembatrix::findRecording ("Conga1")->data);
    EXPECT_TRUE (p.session.shown().trackMessage.contains ("missing on track 2")) << p.session.shown().trackMessage;
}

TEST (OwnSamples, KitsAndStatesWithoutOwnSamplesAreWrittenAsBefore)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.setKitNameDraft ("Plain");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);

    EXPECT_FALSE (f.settings.folder.getChildFile ("Zembatrix.settings").loadFileAsString().contains ("smp"));
    EXPECT_FALSE (f.settings.folder.getChildFile ("Samples").exists());
    EXPECT_FALSE (juce::String::fromUTF8 ((const char*) stateOf (p).getData() + 8).contains ("SAMPLE"));
}

TEST (OwnSamples, TheRendererLoadsSamplesAndItsSavedStateRendersTheSame)
{
    TempSettingsFolder folder;
    juce::WavAudioFormat wav;
    const auto sample = writeTone (folder.folder.getChildFile ("mine.wav"), wav, 44100.0, 0.5);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 110), 480);
    const auto midi = saveMidiFile (folder.folder.getChildFile ("in.mid"), { notes });

    const auto run = [] (juce::StringArray args) {
        juce::MemoryOutputStream out, err;
        const auto code = runRenderCommand (args, out, err, false);
        EXPECT_EQ (code, 0) << err.toString();
        return code;
    };

    const auto state = folder.folder.getChildFile ("S.state");
    const auto a = folder.folder.getChildFile ("a.wav"), b = folder.folder.getChildFile ("b.wav");
    run ({ "--sample", "1=" + sample.getFullPathName(), "--save-state", state.getFullPathName(), midi.getFullPathName(), a.getFullPathName() });
    sample.deleteFile();
    run ({ "--state", state.getFullPathName(), midi.getFullPathName(), b.getFullPathName() });

    ASSERT_TRUE (a.existsAsFile());
    EXPECT_TRUE (a.hasIdenticalContentTo (b));

    // A damaged sample in the state: the render goes on with the track's previous sound
    // and says which track, which file and why on standard error.
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (state.loadFileAsData (bytes));
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        ASSERT_NE (xml, nullptr);
        auto* element = xml->getChildByName ("SAMPLE");
        ASSERT_NE (element, nullptr);
        element->setAttribute ("hash", juce::String::repeatedString ("0", 32));
        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*xml, damaged);
        const auto damagedState = folder.folder.getChildFile ("damaged.state");
        damagedState.replaceWithData (damaged.getData(), damaged.getSize());

        juce::MemoryOutputStream out, err;
        EXPECT_EQ (runRenderCommand ({ "--state", damagedState.getFullPathName(), midi.getFullPathName(), b.getFullPathName() }, out, err, false), 0);
        const auto message = err.toString();
        EXPECT_TRUE (message.contains ("track 1") && message.contains ("mine.wav") && message.contains ("hash")) << message;
        EXPECT_TRUE (b.existsAsFile());
    }

    juce::MemoryOutputStream out, err;
    EXPECT_EQ (runRenderCommand ({ "--sample", "9=x.wav", midi.getFullPathName(), a.getFullPathName() }, out, err, false), 1);
    EXPECT_EQ (runRenderCommand ({ "--sample", "1=" + sample.getFullPathName(), midi.getFullPathName(), a.getFullPathName() }, out, err, false), 1);
    EXPECT_TRUE (err.toString().contains ("not there")) << err.toString();
}

TEST (OwnSamples, LoadCustomAndDroppedFilesLoadIntoTheirTracks)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    std::unique_ptr<ZembatrixEditor> editor (dynamic_cast<ZembatrixEditor*> (p.createEditor()));
    auto& e = *editor;

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto folder = f.settings.folder.getChildFile ("sounds");
    folder.createDirectory();
    const auto chosen = writeTone (folder.getChildFile ("chosen.wav"), wav, 44100.0, 0.3);

    // "Load Custom" in track 5's instrument menu opens the chooser for track 5.
    int chooserTrack = 0;
    e.showMenu = [] (const juce::PopupMenu&, std::function<void (int)> onChosen) { onChosen (81); };
    e.showFileChooser = [&] (int track, std::function<void (const juce::File&)> onChosen) {
        chooserTrack = track;
        onChosen (chosen);
    };
    e.trackNumberButtons[4].onClick();

    EXPECT_EQ (chooserTrack, 5);
    EXPECT_EQ (p.session.tracks.instrumentNames[4], juce::String ("chosen"));
    EXPECT_EQ (p.session.kits.lastSampleFolder(), folder);

    // Cancelling changes nothing.
    e.showFileChooser = [] (int, std::function<void (const juce::File&)> onChosen) { onChosen ({}); };
    e.trackNumberButtons[0].onClick();
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));

    // Three files dropped on track 7's fader: the audio ones fill tracks 7 and 8.
    const auto wet = writeTone (folder.getChildFile ("wet.flac"), flac, 44100.0, 0.3);
    folder.getChildFile ("readme.txt").replaceWithText ("x");
    const auto fader = e.volumeSliders[6].getBounds().getCentre();
    e.filesDropped ({ chosen.getFullPathName(), folder.getChildFile ("readme.txt").getFullPathName(), wet.getFullPathName() }, fader.x, fader.y);

    EXPECT_EQ (p.session.tracks.instrumentNames[6], juce::String ("chosen"));
    EXPECT_EQ (p.session.tracks.instrumentNames[7], juce::String ("wet"));
    EXPECT_TRUE (p.session.shown().trackMessage.contains ("readme.txt")) << p.session.shown().trackMessage;

    // Outside every column nothing happens.
    e.filesDropped ({ wet.getFullPathName() }, 690, 20);
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
    EXPECT_EQ (e.trackAt (e.instrumentButtons[2].getBounds().getCentre()), 3);
}

// What a track plays of a sample made here (an own sample, a mixed take) is exactly what
// its stored bytes decode to, wherever they are decoded again: a restored session
// sounds the same, bit for bit. Shown on audio that reaches full scale and beyond, and on
// every small value, in 16 and 24 bits, mono and stereo.
TEST (OwnSamples, WhatATrackPlaysIsWhatItsStoredBytesDecodeTo)
{
    juce::Random random (7);

    for (const auto bits : { 16, 24 })
        for (const auto channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (bits) + " bits, " + juce::String (channels) + " channels");
            juce::AudioBuffer<float> audio (channels, 20000);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i,
                                     i < 1000   ? (float) (i - 500) / 8388608.0f                     // every small step near zero
                                     : i < 1100 ? (i % 2 == 0 ? 1.0f : -1.0f) * (1.0f + i * 1.0e-3f) // full scale and beyond
                                                : (random.nextFloat() * 2.0f - 1.0f) * 0.9f);

            const auto made = CustomSample::fromAudio (audio, 48000.0, "made.wav", false, bits);
            ASSERT_NE (made.sample, nullptr) << made.problem;

            const auto again = CustomSample::fromFlac (made.sample->flac, "made.wav", made.sample->hash);
            ASSERT_NE (again, nullptr);

            const auto& a = made.sample->audio->data;
            const auto& b = again->audio->data;
            ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
            ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
            EXPECT_EQ (made.sample->audio->length, again->audio->length);

            for (int ch = 0; ch < a.getNumChannels(); ++ch)
                EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0) << ch;
        }
}
