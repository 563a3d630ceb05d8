#include "catalogue/InstrumentCatalogue.h"
#include "editor/ValueText.h"
#include "editor/ZembatrixEditor.h"
#include "render/RenderCommand.h"
#include "support/AllocationGuard.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int soundLength = 10000;

    // An own sample written as 32-bit float at the device rate, so that the track plays
    // it one sample per output sample and its values arrive unchanged.
    juce::File writeSample (const juce::File& file, const std::function<float (int)>& value, int length = soundLength)
    {
        juce::AudioBuffer<float> audio (1, length);
        for (int i = 0; i < length; ++i)
            audio.setSample (0, i, value (i));

        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, length);
        return file;
    }

    // A ramp: each sample says where in the sound it lies. Own samples are kept as FLAC,
    // so a value comes back within a quarter of the ramp's step (as heard at the centre),
    // which still tells each sample from its neighbours.
    float ramp (int i) { return 0.9f * (float) (i + 1) / soundLength; }
    constexpr float rampTolerance = 0.25f * 0.5f * 0.9f / soundLength;

    // Track 1 of a processor at full volume, centre (so each channel gets half), playing
    // an own sample; hits at full velocity.
    struct ShapedTrack
    {
        explicit ShapedTrack (const std::function<float (int)>& value, int length = soundLength)
        {
            auto& p = *fixture.processor;
            setParameter (p, "vol1", 1.0f);
            EXPECT_TRUE (p.session.loadCustomSample (1, writeSample (fixture.settings.folder.getChildFile ("sound.wav"), value, length)));
        }

        void set (const juce::String& id, float value) { setParameter (*fixture.processor, id, value); }

        juce::AudioBuffer<float> hit (int samples = 2 * soundLength)
        {
            fixture.processor->session.prepareReversedSounds();
            juce::MidiBuffer midi;
            addNoteOn (midi, 0, fixture.processor->engine.activeNotes[0].load(), 127);
            return renderOffline (*fixture.processor, midi, samples, rate);
        }

        ProcessorFixture fixture;
    };

    // How many samples sound: the index of the last one that is not silent, plus one.
    int soundingSamples (const juce::AudioBuffer<float>& out)
    {
        for (int i = out.getNumSamples(); --i >= 0;)
            if (out.getSample (0, i) != 0.0f)
                return i + 1;
        return 0;
    }

    // The frequency of a tone from its rising zero crossings, placed between samples.
    double frequencyOf (const juce::AudioBuffer<float>& out, int from, int to)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = from + 1; i < to; ++i)
        {
            const auto a = out.getSample (0, i - 1), b = out.getSample (0, i);
            if (a < 0.0f && b >= 0.0f)
            {
                const auto at = i - 1 + (double) a / (double) (a - b);
                if (first < 0.0)
                    first = at;
                last = at;
                ++crossings;
            }
        }

        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    juce::MemoryBlock stateOf (ZembatrixProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    float valueOf (ZembatrixProcessor& p, const juce::String& id) { return p.valueTreeState.getRawParameterValue (id)->load(); }
} // namespace

TEST (TrackShaping, StartAndLengthPlayTheChosenStretchToTheSample)
{
    struct Case
    {
        float start, length;
        int firstIndex, sounding; // the sound's first sample played, and how many play
    };
    const Case cases[] {
        { 0.0f, 100.0f, 0, soundLength }, // unshaped: all of it
        { 25.0f, 100.0f, 2500, 7500 },    // from a quarter in to the end
        { 25.0f, 50.0f, 2500, 5000 },     // half the sound, from a quarter in
        { 0.0f, 10.0f, 0, 1000 },         // its first tenth
        { 90.0f, 50.0f, 9000, 1000 },     // a length past the end stops at the end
        { 12.5f, 0.5f, 1250, 50 },        // shorter than the fade: fades over what it has
        { 0.0f, 0.0f, 0, 0 },             // nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " % for " + juce::String (c.length) + " %");
        ShapedTrack track (ramp);
        track.set ("start1", c.start);
        track.set ("length1", c.length);
        const auto out = track.hit();

        EXPECT_EQ (soundingSamples (out), c.sounding);
        if (c.sounding > 0)
        {
            EXPECT_NEAR (out.getSample (0, 0), 0.5f * ramp (c.firstIndex), rampTolerance);
        }
    }
}

TEST (TrackShaping, TheCutFadesWithoutAStepLargerThanTheFadeAllows)
{
    // A constant sound makes every step of the fade visible. The fade is 5 ms of the
    // device's samples whatever the pitch, so each step is at most the level over them.
    const auto level = 0.5f * 0.8f;
    const auto fadeSamples = (int) std::round (0.005 * rate);

    for (const auto pitch : { 0, 5, -6 })
    {
        SCOPED_TRACE (pitch);
        ShapedTrack track ([] (int) { return 0.8f; });
        track.set ("pitch1", (float) pitch);
        track.set ("length1", 40.0f);
        const auto out = track.hit();

        float largestStep = 0.0f;
        for (int i = 1; i < out.getNumSamples(); ++i)
            largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

        EXPECT_LE (largestStep, level / (float) (fadeSamples - 1));
        EXPECT_GT (soundingSamples (out), 0);
        EXPECT_NEAR (out.getSample (0, 10), level, 1e-6f); // full level before the fade
    }
}

TEST (TrackShaping, DecayFallsSixtyDecibelsOverItsTimeAndThenStops)
{
    for (const auto decayMs : { 50.0f, 300.0f, 1000.0f })
    {
        SCOPED_TRACE (decayMs);
        ShapedTrack track ([] (int) { return 0.8f; }, (int) (2.5 * rate));
        track.set ("decay1", decayMs);
        const auto out = track.hit ((int) (2.5 * rate));

        // The slope, between a tenth and a half of the decay time.
        const auto at = [&] (double seconds) { return out.getSample (0, (int) std::round (seconds * rate)); };
        const auto from = decayMs / 1000.0 * 0.1, to = decayMs / 1000.0 * 0.5;
        const auto slopeDbPerSecond = juce::Decibels::gainToDecibels ((double) at (to) / at (from)) / (to - from);
        EXPECT_NEAR (slopeDbPerSecond, -60.0 / (decayMs / 1000.0), 0.01 * 60.0 / (decayMs / 1000.0));

        // At 60 dB down after the decay time, and silent from 120 dB down on.
        EXPECT_NEAR (juce::Decibels::gainToDecibels ((double) at (decayMs / 1000.0) / (0.5 * 0.8)), -60.0, 0.5);
        EXPECT_NEAR (soundingSamples (out), 2.0 * decayMs / 1000.0 * rate, 0.01 * decayMs / 1000.0 * rate);
    }
}

TEST (TrackShaping, FineTuneMovesThePitchByItsCents)
{
    const auto tone = [] (int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 441.0 * i / rate); };
    const int length = (int) rate;

    ShapedTrack plain (tone, length);
    const auto base = frequencyOf (plain.hit (length), 0, length - 2000);
    ASSERT_NEAR (base, 441.0, 0.01);

    for (const auto& [semitones, cents] : { std::pair { 0, 1 }, { 0, -37 }, { 0, 100 }, { 2, -100 }, { -3, 50 } })
    {
        SCOPED_TRACE (juce::String (semitones) + " st " + juce::String (cents) + " ct");
        ShapedTrack track (tone, length);
        track.set ("pitch1", (float) semitones);
        track.set ("fine1", (float) cents);
        const auto heard = frequencyOf (track.hit (length), 0, length / 2);
        EXPECT_NEAR (heard / base, std::pow (2.0, (semitones * 100 + cents) / 1200.0), 1e-5);
    }
}

TEST (TrackShaping, ReversePlaysTheSoundBackwards)
{
    ShapedTrack track (ramp);
    track.set ("reverse1", 1.0f);
    auto out = track.hit();

    EXPECT_EQ (soundingSamples (out), soundLength);
    for (const auto i : { 0, 1, 4999, soundLength - 1 })
        EXPECT_NEAR (out.getSample (0, i), 0.5f * ramp (soundLength - 1 - i), rampTolerance) << i;

    // Start and length mark out what plays of the sound as it plays: backwards.
    track.set ("start1", 20.0f);
    track.set ("length1", 30.0f);
    out = track.hit();
    EXPECT_NEAR (out.getSample (0, 0), 0.5f * ramp (soundLength - 1 - 2000), rampTolerance);
    EXPECT_EQ (soundingSamples (out), 3000);

    // A catalogue instrument with layers and takes: each is reversed, so its loudest part,
    // the attack, comes last.
    ProcessorFixture f;
    auto& p = *f.processor;
    p.session.setExpressiveHits (true);
    setParameter (p, "reverse1", 1.0f);
    p.session.prepareReversedSounds();
    for (const auto velocity : { 20, 127 })
    {
        const auto& sound = *p.engine.sounds[0];
        const auto& take = sound.takeFor (velocity);
        ASSERT_NE (take.reversed, nullptr);
        ASSERT_EQ (take.reversed->length, take.audio->length);
        EXPECT_EQ (take.reversed->data.getSample (0, 0), take.audio->data.getSample (0, take.audio->length - 1));
        EXPECT_EQ (take.reversed->data.getSample (0, take.audio->length - 1), take.audio->data.getSample (0, 0));
    }
}

TEST (TrackShaping, AutomatingEveryShapeParameterWhilePlayingAllocatesNothing)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    for (int t = 1; t <= 8; ++t)
        setParameter (p, "reverse" + juce::String (t), 1.0f); // reversed takes made beforehand
    p.session.prepareReversedSounds();

    p.prepareToPlay (rate, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::Random random (24);

    std::vector<juce::RangedAudioParameter*> shaping;
    for (const auto& row : zembatrix::parameterTable)
        if (zembatrix::isShapeParameter (row))
            shaping.push_back (p.valueTreeState.getParameter (row.id));
    ASSERT_EQ (shaping.size(), 40u);

    for (int b = 0; b < 400; ++b)
    {
        juce::MidiBuffer midi;
        for (const auto note : zembatrix::defaultNotes)
            if (random.nextInt (3) == 0)
                addNoteOn (midi, random.nextInt (256), note, 1 + random.nextInt (127));

        AllocationGuard guard;
        // On the audio thread, before the block, as hosts automate.
        for (int k = 0; k < 4; ++k)
            shaping[(size_t) random.nextInt ((int) shaping.size())]->setValueNotifyingHost (random.nextFloat());

        p.processBlock (block, midi);

        if (AllocationGuard::isAvailable())
        {
            ASSERT_EQ (guard.getAllocations() + guard.getDeallocations(), 0u) << "block " << b;
        }
        ASSERT_TRUE (allFinite (block)) << "block " << b;
    }
}

TEST (TrackShaping, StatesKeepOnlyTheShapingThatIsUsed)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto unshaped = stateOf (p);

    // Moved and moved back: the document is what it was, byte for byte.
    setParameter (p, "start3", 40.0f);
    setParameter (p, "start3", 0.0f);
    EXPECT_EQ (stateOf (p), unshaped);

    setParameter (p, "start3", 12.5f);
    setParameter (p, "decay2", 300.0f);
    setParameter (p, "fine8", -15.0f);
    setParameter (p, "reverse5", 1.0f);
    const auto shaped = stateOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (shaped.getData(), (int) shaped.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 43 + 4);

    ProcessorFixture g;
    auto& restored = *g.processor;
    restored.setStateInformation (shaped.getData(), (int) shaped.getSize());
    EXPECT_EQ (valueOf (restored, "start3"), 12.5f);
    EXPECT_EQ (valueOf (restored, "decay2"), 300.0f);
    EXPECT_EQ (valueOf (restored, "fine8"), -15.0f);
    EXPECT_EQ (valueOf (restored, "reverse5"), 1.0f);
    EXPECT_TRUE (restored.engine.sounds[4]->hasReversedTakes()); // ready before the first hit
    EXPECT_EQ (stateOf (restored), shaped);

    // A document without shaping (one written before there was any) leaves none behind.
    restored.setStateInformation (unshaped.getData(), (int) unshaped.getSize());
    for (const auto* id : { "start3", "decay2", "fine8", "reverse5" })
        EXPECT_EQ (valueOf (restored, id),
                   p.valueTreeState.getParameter (id)->convertFrom0to1 (p.valueTreeState.getParameter (id)->getDefaultValue()))
            << id;
    EXPECT_EQ (stateOf (restored), unshaped);
}

TEST (TrackShaping, UserKitsKeepTheShapingOnlyWhereItIsUsed)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const auto settingsFile = [&p] { return p.session.kits.appProperties.getUserSettings()->getFile(); };

    setParameter (p, "start2", 5.0f);
    setParameter (p, "length2", 60.0f);
    setParameter (p, "reverse2", 1.0f);
    p.session.setKitNameDraft ("Shaped");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);

    setParameter (p, "start2", 0.0f);
    setParameter (p, "length2", 100.0f);
    setParameter (p, "reverse2", 0.0f);
    p.session.setKitNameDraft ("Plain");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);

    const auto text = settingsFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("name=\"0shape1\" val=\"5/60/0/0/1\""));
    EXPECT_FALSE (text.contains ("0shape0") || text.contains ("1shape"));

    // Recalling the shaped kit shapes; the plain one unshapes; a factory kit leaves it.
    setParameter (p, "decay6", 200.0f);
    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (1), Session::KitResult::done);
    EXPECT_FLOAT_EQ (valueOf (p, "start2"), 5.0f);
    EXPECT_FLOAT_EQ (valueOf (p, "length2"), 60.0f);
    EXPECT_EQ (valueOf (p, "reverse2"), 1.0f);
    EXPECT_TRUE (p.engine.sounds[1]->hasReversedTakes());
    EXPECT_EQ (valueOf (p, "decay6"), 0.0f);

    p.session.applyFactoryKitChoice (3);
    EXPECT_FLOAT_EQ (valueOf (p, "start2"), 5.0f);

    p.session.prepareUserKitMenu();
    ASSERT_EQ (p.session.applyUserKitChoice (2), Session::KitResult::done);
    EXPECT_EQ (valueOf (p, "start2"), 0.0f);
    EXPECT_EQ (valueOf (p, "reverse2"), 0.0f);

    // Texts no version writes set the defaults; numbers out of range are held inside it.
    const std::pair<const char*, std::array<float, 5>> damaged[] {
        { "12/abc/0/0/0", { 0.0f, 100.0f, 0.0f, 0.0f, 0.0f } },
        { "1/2/3", { 0.0f, 100.0f, 0.0f, 0.0f, 0.0f } },
        { "nan/50/0/0/0", { 0.0f, 100.0f, 0.0f, 0.0f, 0.0f } },
        { "500/-3/9000/-250/7", { 100.0f, 0.0f, 5000.0f, -100.0f, 1.0f } },
        { "", { 0.0f, 100.0f, 0.0f, 0.0f, 0.0f } },
        { "2.5/80/40/-3.4/0", { 2.5f, 80.0f, 40.0f, -3.0f, 0.0f } },
    };
    for (const auto& [shape, expected] : damaged)
    {
        SCOPED_TRACE (shape);
        setParameter (p, "start2", 33.0f);
        p.session.applyShapeText (2, shape);
        size_t i = 0;
        for (const auto* id : { "start2", "length2", "decay2", "fine2", "reverse2" })
            EXPECT_FLOAT_EQ (valueOf (p, id), expected[i++]) << id;
    }
}

TEST (TrackShaping, TheRendererShapesThroughSet)
{
    TempSettingsFolder folder;
    const auto sample = writeSample (folder.folder.getChildFile ("ramp.wav"), ramp);
    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    const auto midi = saveMidiFile (folder.folder.getChildFile ("hit.mid"), { notes });
    const auto wav = folder.folder.getChildFile ("out.wav");

    juce::MemoryOutputStream out, err;
    bool checked = false;
    const auto code = runRenderCommand (
        { "--sample", "1=" + sample.getFullPathName(), "--set", "vol1=1", "--set", "start1=20", "--set", "length1=30", "--set", "reverse1=1",
          "--format", "float", midi.getFullPathName(), wav.getFullPathName() },
        out, err, false, [&checked] (ZembatrixProcessor& p) { checked = p.engine.sounds[0]->hasReversedTakes() && valueOf (p, "start1") == 20.0f; });
    ASSERT_EQ (code, 0) << err.toString();
    EXPECT_TRUE (checked);

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_NEAR (audio.getSample (0, 0), 0.5f * ramp (soundLength - 1 - 2000), rampTolerance);
    EXPECT_EQ (soundingSamples (audio), 3000);
}

TEST (TrackShaping, ControlsShowTheirValuesInWords)
{
    using zembatrix::Field;
    const std::tuple<Field, double, const char*> cases[] {
        { Field::trackVolume, 0.5, "-6.0 dB" },
        { Field::trackVolume, 1.0, "0.0 dB" },
        { Field::trackVolume, 0.0, "-inf dB" },
        { Field::masterLevel, 1.5, "3.5 dB" },
        { Field::trackPitch, 3.0, "+3 st" },
        { Field::trackPitch, -6.0, "-6 st" },
        { Field::trackPitch, 0.0, "0 st" },
        { Field::trackPan, 0.3, "L 40" },
        { Field::trackPan, 0.5, "C" },
        { Field::trackPan, 1.0, "R 100" },
        { Field::highPassFrequency, 50.0, "50 Hz" },
        { Field::lowPassFrequency, 1200.0, "1.20 kHz" },
        { Field::highPassFrequency, 22000.0, "22.0 kHz" },
        { Field::reverbAmount, 0.15, "50 %" },
        { Field::trackStart, 12.5, "12.5 %" },
        { Field::trackDecay, 0.0, "off" },
        { Field::trackDecay, 349.6, "350 ms" },
        { Field::trackFine, -12.0, "-12 ct" },
        { Field::trackFine, 7.0, "+7 ct" },
        { Field::trackMuted, 1.0, "on" },
    };

    for (const auto& [field, value, text] : cases)
        EXPECT_EQ (zembatrix::valueText (field, value), juce::String (text)) << text;

    // The panel's knobs and faders say it in these words.
    ProcessorFixture f;
    std::unique_ptr<ZembatrixEditor> editor (dynamic_cast<ZembatrixEditor*> (f.processor->createEditor()));
    EXPECT_EQ (editor->volumeSliders[2].getTextFromValue (0.5), juce::String ("-6.0 dB"));
    EXPECT_EQ (editor->panSliders[0].getTextFromValue (0.3), juce::String ("L 40"));
    EXPECT_EQ (editor->pitchSliders[4].getTextFromValue (3.0), juce::String ("+3 st"));
    EXPECT_EQ (editor->trackPage.controls[1].decay.getTextFromValue (0.0), juce::String ("off"));
}

TEST (TrackShaping, ThePageOpensShowsTheWaveformAndSetsStartAndLengthByDragging)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    std::unique_ptr<ZembatrixEditor> editor (dynamic_cast<ZembatrixEditor*> (p.createEditor()));
    auto& page = editor->trackPage;
    EXPECT_FALSE (page.isVisible());

    // A click with Shift on track 2's instrument button opens its page over the panel;
    // a plain click previews as ever.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    editor->instrumentButtons[1].onClick();
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    ASSERT_TRUE (page.isVisible());
    EXPECT_EQ (page.shownTrack(), 2);
    EXPECT_TRUE (page.controls[1].start.isVisible());
    EXPECT_FALSE (page.controls[0].start.isVisible());
    EXPECT_TRUE (editor->getLocalBounds().contains (page.getBoundsInParent()));

    // The waveform is drawn: the sound's colour fills columns across the window.
    const auto image = page.waveform.createComponentSnapshot (page.waveform.getLocalBounds());
    int drawnColumns = 0;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        bool drawn = false;
        for (int y = 0; y < image.getHeight() && ! drawn; ++y)
            drawn = image.getPixelAt (x, y).getGreen() > 150 && image.getPixelAt (x, y).getBlue() < 100;
        drawnColumns += drawn ? 1 : 0;
    }
    EXPECT_GT (drawnColumns, 20);

    // Dragging the start mark to a quarter, then the end mark to three quarters.
    const auto drag = [&page] (double fromShare, double toShare) {
        auto& w = page.waveform;
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (double share) {
            const juce::Point<float> at (w.xOf (share), (float) w.getHeight() / 2.0f);
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                     juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &w, &w, now, at, now, 1, false);
        };
        w.mouseDown (event (fromShare));
        w.mouseDrag (event ((fromShare + toShare) / 2.0));
        w.mouseDrag (event (toShare));
        w.mouseUp (event (toShare));
    };

    drag (0.0, 0.25);
    EXPECT_NEAR (valueOf (p, "start2"), 25.0f, 0.3f);
    EXPECT_NEAR (valueOf (p, "length2"), 75.0f, 0.3f); // the end stays where it was

    drag (1.0, 0.75);
    EXPECT_NEAR (valueOf (p, "start2"), 25.0f, 0.3f);
    EXPECT_NEAR (valueOf (p, "length2"), 50.0f, 0.3f);
    EXPECT_EQ (valueOf (p, "start1"), 0.0f); // other tracks untouched

    // Closed with one click.
    page.closeButton.onClick();
    EXPECT_FALSE (page.isVisible());

    // "Edit..." in the track menu opens it too.
    editor->showMenu = [] (const juce::PopupMenu&, std::function<void (int)> onChosen) { onChosen (ZembatrixEditor::editTrackItemId); };
    editor->trackNumberButtons[6].onMenuRequest();
    EXPECT_TRUE (page.isVisible());
    EXPECT_EQ (page.shownTrack(), 7);
}
