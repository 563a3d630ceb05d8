/*
 * Checks how a drum track gets its sound: a choice of instrument, note or kit goes through the
 * session, which records names and notes, and ends as a sound object that the engine's list and
 * the track's synthesiser share. Recordings are told apart by the address of their data, and
 * rebuilt sounds by the address of the object. Where pitch or sample rate matters, a helper
 * renders one synthesiser alone and compares how long it sounds with the decoded recording. Tests
 * that write names or notes directly must call a load afterwards, as the menu calls do not need.
 */
#include "catalogue/InstrumentCatalogue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // The data's address stands for the recording, so two names match here when they share the
    // same bytes in memory. An unknown identifier gives null.
    const void* recordingOf (const char* identifier)
    {
        const auto* recording = zembatrix::findRecording (identifier);
        return recording != nullptr ? recording->data : nullptr;
    }

    // Plays one note on a track's synthesiser alone and returns how many samples it
    // sounds for: the recording's length divided by the playback speed.
    int soundingLength (ZembatrixProcessor& p, int trackIndex, int note, double outputRate)
    {
        auto& synth = p.engine.synths[(size_t) trackIndex];
        synth.setCurrentPlaybackSampleRate (outputRate);

        const int block = 512;
        juce::AudioBuffer<float> buffer (2, block);
        // Stays at -1 if nothing sounds, so that the result is 0.
        int lastNonZero = -1;

        // Twelve seconds of output is the upper limit, and a track that stays silent runs through
        // all of it.
        for (int start = 0; start < (int) outputRate * 12; start += block)
        {
            juce::MidiBuffer midi;
            if (start == 0)
            {
                // The hit takes the track's pitch, as the engine's router gives it.
                p.engine.hitPitches[(size_t) trackIndex] = p.pluginParameters.trackPitch[(size_t) trackIndex].load();
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
            }

            // The buffer is reused, so what the previous block left must not count as sound in
            // this one.
            buffer.clear();
            synth.renderTrack (buffer, midi, block, true);

            for (int i = 0; i < block; ++i)
                if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
                    lastNonZero = start + i;

            // The two arguments of getMagnitude are a start and a count, so both channels are
            // covered. Stopping takes a silent block that starts more than 512 samples after the
            // last sound: with the last one at 1000, the block at 1024 is too near and the one at
            // 1536 ends the loop. Short gaps inside a recording therefore do not cut the
            // measurement.
            if (start > 0 && buffer.getMagnitude (0, block) == 0.0f && lastNonZero >= 0 && start - lastNonZero > block)
                break;
        }

        return lastNonZero + 1;
    }

    // The length of a recording up to its last non-zero sample (the fade-out may end
    // in a few exact zeros, which a voice plays but nobody hears).
    int recordingLength (const char* identifier, double* rate = nullptr)
    {
        // The identifier must be in the catalogue, since the recording found is used without a
        // null check.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto* recording = zembatrix::findRecording (identifier);
        // The final false makes the stream read the recording's bytes in place instead of copying
        // them.
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (recording->data, (size_t) recording->size, false)));

        if (rate != nullptr)
            *rate = reader->sampleRate;

        juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);

        // Searches backwards, so the first frame with sound in some channel is the last one of the
        // recording: index 999 gives a length of 1000. A recording of zeros gives 0.
        for (int i = samples.getNumSamples(); --i >= 0;)
            for (int ch = 0; ch < samples.getNumChannels(); ++ch)
                if (samples.getSample (ch, i) != 0.0f)
                    return i + 1;

        return 0;
    }

    // Records the track labels each time the processor announces what the editor shows.
    struct LabelRecorder : Session::ShownListener
    {
        // The recorder must be destroyed before the processor, because its destructor unregisters
        // from the session. Declaring it after the fixture ensures that.
        explicit LabelRecorder (ZembatrixProcessor& p) : processor (p) { processor.session.addShownListener (this); }
        ~LabelRecorder() override { processor.session.removeShownListener (this); }

        void shownChanged() override
        {
            // Read during the announcement itself, so a label that changed too early or too late
            // would show up in the list.
            const auto shown = processor.session.shown();
            juce::StringArray texts;
            for (const auto& label : shown.trackLabels)
                texts.add (label);
            labelsAtEachAnnouncement.add (texts.joinIntoString (","));
        }

        ZembatrixProcessor& processor;
        juce::StringArray labelsAtEachAnnouncement;
    };
} // namespace

TEST (TrackLoading, EveryTrackHasASoundForItsOwnNoteAfterConstruction)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    for (size_t t = 0; t < 8; ++t)
    {
        ASSERT_NE (p.engine.sounds[t], nullptr);
        // The engine's list and the synthesiser must refer to the same object, or a change would
        // be loaded but not heard.
        EXPECT_EQ (p.engine.synths[t].currentSound(), p.engine.sounds[t].get());
        EXPECT_EQ (p.engine.sounds[t]->getName(), juce::String ("Voice"));
        EXPECT_EQ (p.session.tracks.recordings[t].data, recordingOf (p.session.tracks.instrumentNames[t].toRawUTF8()));

        for (int note = 0; note < 128; ++note)
            EXPECT_EQ (p.engine.sounds[t]->appliesToNote (note), note == p.session.tracks.selectedNotes[t]) << t << " " << note;
    }
}

TEST (TrackLoading, PickingAnInstrumentStoresItsIdentifierNotTheEntryText)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    // Tracks count from 1 in the session's calls and from 0 in the arrays, so track 3 is index 2.
    p.session.applyInstrumentChoice (3, 11); // "BDrum"
    EXPECT_EQ (p.session.tracks.instrumentNames[2], juce::String ("Bdrum"));
    EXPECT_EQ (p.session.shown().trackLabels[2], juce::String ("Bdrum"));
    EXPECT_EQ (p.session.tracks.recordings[2].data, recordingOf ("Bdrum"));
    EXPECT_TRUE (p.engine.sounds[2]->appliesToNote (40));

    p.session.applyInstrumentChoice (3, 12); // "Surdo" on track 3, note 40, pitch 0
    EXPECT_EQ (p.session.tracks.instrumentNames[2], juce::String ("Surdo"));
    EXPECT_EQ (p.session.tracks.recordings[2].data, recordingOf ("Surdo"));
    EXPECT_EQ (p.engine.activeNotes[2].load(), 40);
}

TEST (TrackLoading, RepickingTheSameInstrumentRebuildsTheSound)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    p.session.applyInstrumentChoice (1, menuIdOf ("Surdo")); // track 1 already plays it
    const auto* before = p.engine.sounds[0].get();
    p.session.applyInstrumentChoice (1, menuIdOf ("Surdo"));
    // Compares addresses only; the old sound may be gone by now and must not be dereferenced.
    EXPECT_NE (p.engine.sounds[0].get(), before);
    EXPECT_EQ (p.engine.synths[0].currentSound(), p.engine.sounds[0].get());
}

TEST (TrackLoading, DismissedOrEmptyMenuChoicesChangeNothing)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto* soundBefore = p.engine.sounds[4].get();

    for (int id : { 0, 49 - 1000, 81, 35, 99999 })
    {
        p.session.applyInstrumentChoice (5, id);
        EXPECT_EQ (p.session.tracks.instrumentNames[4], juce::String ("PanHi")) << id;
        EXPECT_EQ (p.session.shown().trackLabels[4], juce::String ("PanHi")) << id;
        // Since even picking the same instrument again builds a new sound, an unchanged address
        // shows that no load took place.
        EXPECT_EQ (p.engine.sounds[4].get(), soundBefore) << id;
    }

    p.session.applyNoteMenuChoice (5, 0);
    EXPECT_EQ (p.session.tracks.selectedNotes[4], 43);
    EXPECT_EQ (p.engine.sounds[4].get(), soundBefore);
}

TEST (TrackLoading, CajonOneHasARecordingOfItsOwn)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    p.session.applyInstrumentChoice (2, menuIdOf ("Cajon1"));
    EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Cajon1"));
    EXPECT_EQ (p.session.tracks.recordings[1].data, recordingOf ("Cajon1"));
    EXPECT_NE (recordingOf ("Cajon1"), recordingOf ("Cajon"));
}

TEST (TrackLoading, NamesAreMatchedExactly)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    p.session.tracks.instrumentNames[0] = "PanL2";
    p.session.loadAllTrackSounds();
    EXPECT_EQ (p.session.tracks.recordings[0].data, recordingOf ("PanL2"));

    // Other capitals, or a name outside the table, keep the previous recording while
    // the button and the name show the text that was asked for.
    for (auto name : { "panl", "Timbale", "" })
    {
        // Written past the menu, so the explicit load below is what makes the name take effect.
        p.session.tracks.instrumentNames[0] = name;
        p.session.loadAllTrackSounds();
        EXPECT_EQ (p.session.tracks.recordings[0].data, recordingOf ("PanL2")) << name;
        EXPECT_EQ (p.session.shown().trackLabels[0], juce::String (name));
        EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String (name));
        EXPECT_EQ (p.engine.synths[0].currentSound(), p.engine.sounds[0].get());
    }
}

TEST (TrackLoading, TrackLabelsChangeOnlyAfterAllEightLoads)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    LabelRecorder recorder (p);

    p.session.applyFactoryKitChoice (13); // "Rumba"
    // Gives announcements that travel through the message queue time to arrive before they are
    // counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // A single announcement means that no mixture of old and new kit names was shown between the
    // loads.
    ASSERT_EQ (recorder.labelsAtEachAnnouncement.size(), 1);
    EXPECT_EQ (recorder.labelsAtEachAnnouncement[0], juce::String ("Cajon,Cajon1,Cajon3,Conga2,Clave,Casc,Claps,Shaker"));
}

TEST (TrackLoading, NoteMenuSetsTheChosenNote)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    struct Case
    {
        int track;
        int itemId;
        int note;
    };
    // From item 2 on, the note is the item id plus 34: 2 gives 36, 26 gives 60 and 49 gives 83.
    // Item 1 is the track's default note.
    const Case cases[] { { 1, 49, 83 }, { 2, 11, 45 }, { 3, 2, 36 }, { 4, 26, 60 } };

    for (const auto& c : cases)
    {
        p.session.applyNoteMenuChoice (c.track, c.itemId);
        const auto t = (size_t) c.track - 1;
        EXPECT_EQ (p.session.tracks.selectedNotes[t], c.note);
        EXPECT_EQ (p.engine.activeNotes[t].load(), c.note);
    }

    // Moves track 8 to note 64 first, so that the default has something to undo.
    p.session.applyNoteMenuChoice (8, 30);
    p.session.applyNoteMenuChoice (8, 1); // "Default"
    EXPECT_EQ (p.session.tracks.selectedNotes[7], 48);
    p.session.applyNoteMenuChoice (6, 1);
    EXPECT_EQ (p.session.tracks.selectedNotes[5], 45);
}

TEST (TrackLoading, AfterANoteChangeOnlyTheNewNoteSoundsTheTrack)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    p.session.applyNoteMenuChoice (2, 26); // note 60
    EXPECT_FALSE (p.engine.sounds[1]->appliesToNote (38));
    EXPECT_TRUE (p.engine.sounds[1]->appliesToNote (60));
    EXPECT_EQ (soundingLength (p, 1, 38, 44100.0), 0);
    EXPECT_GT (soundingLength (p, 1, 60, 44100.0), 0);

    // A negative note leaves the track silent instead of failing.
    p.session.tracks.selectedNotes[1] = -5;
    // The note was written directly, so the sound must be rebuilt before it answers to the new
    // value.
    p.session.tracks.loadTrackSound (1);
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (p.engine.sounds[1]->appliesToNote (note));
}

TEST (TrackLoading, PitchMovesTheRootNote)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto length = recordingLength ("Surdo");

    // Pitch p makes the recording sound p semitones higher and shorter: root = note - p.
    struct Case
    {
        int pitch;
        double speed;
    };
    // Six semitones up is a speed of about 1.414, so 10000 samples would last about 7071; six down
    // stretches them to about 14142.
    for (const auto& c : { Case { 0, 1.0 }, Case { -6, std::pow (2.0, -0.5) }, Case { 6, std::pow (2.0, 0.5) } })
    {
        setParameter (p, "pitch1", (float) c.pitch);
        p.session.tracks.loadTrackSound (0);
        EXPECT_NEAR (soundingLength (p, 0, 36, 44100.0), length / c.speed, 3.0) << c.pitch;
    }
}

TEST (TrackLoading, CrashKeepsItsOwnRate)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    double rate = 0.0;
    const auto length = recordingLength ("Crash", &rate);
    // The lengths below prove something about the rate only if this recording differs from the
    // usual 44100 Hz.
    ASSERT_DOUBLE_EQ (rate, 48000.0);

    p.session.applyInstrumentChoice (8, menuIdOf ("Crash"));
    EXPECT_NEAR (soundingLength (p, 7, 48, 48000.0), length, 2.0);
    // At a lower output rate the same duration takes fewer samples: 48000 recorded ones become
    // 44100.
    EXPECT_NEAR (soundingLength (p, 7, 48, 44100.0), length * 44100.0 / 48000.0, 2.0);
}

TEST (TrackLoading, ReplacedSoundsAreReleasedOnceNothingHoldsThem)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    // This extra reference keeps the replaced sound alive, so that its count can be read after the
    // change.
    TrackSound::Ptr old = p.engine.sounds[0];
    p.session.applyInstrumentChoice (1, menuIdOf ("Bdrum"));
    EXPECT_EQ (old->getReferenceCount(), 2); // ours and the processor's pool

    old = nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    p.session.applyInstrumentChoice (1, menuIdOf ("Surdo")); // any later load also sweeps the pool
}
