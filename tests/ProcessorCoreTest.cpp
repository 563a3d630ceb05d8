#include "editor/Menus.h"
#include "render/OfflineRenderer.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

TEST (ProcessorCore, FreshProcessorHasTheStartUpKitAndDefaultNotes)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    const juce::StringArray names { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1", "Cuica2" };
    const int notes[] { 36, 38, 40, 41, 43, 45, 47, 48 };

    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ (p.session.tracks.instrumentNames[(size_t) t], names[t]);
        EXPECT_EQ (p.session.tracks.selectedNotes[(size_t) t], notes[t]);
        EXPECT_EQ (p.engine.activeNotes[(size_t) t].load(), notes[t]);
        EXPECT_EQ (p.session.shown().trackLabels[(size_t) t], names[t]);
        EXPECT_EQ (p.engine.synths[(size_t) t].getNumVoices(), 3);

        for (int slot = 0; slot < 10; ++slot)
            EXPECT_EQ (p.session.kits.kits[(size_t) slot].tracks[(size_t) t].note, notes[t]);
    }

    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
    EXPECT_EQ (p.session.shown().trackMessage, juce::String());
}

TEST (ProcessorCore, HostFacingAnswers)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    EXPECT_EQ (p.getName(), juce::String ("Multi Out Synth PlugIn"));
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String ("Default"));
}

// A host that trusts the tail must not cut what still sounds: every track's hit rings
// out within it, at any pitch, with a long own sample, and with the reverb on.
TEST (ProcessorCore, TailCoversEverySoundAtItsPitchAndTheReverb)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    constexpr double rate = 44100.0;

    // How long the output keeps sounding after one hit on every track at sample 0.
    const auto ringingSeconds = [&p] {
        juce::MidiBuffer hits;
        for (const auto note : { 36, 38, 40, 41, 43, 45, 47, 48 })
            addNoteOn (hits, 0, note, 127);

        const auto out = renderOffline (p, hits, (int) (20.0 * rate), rate);
        int last = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i)) > 1.0e-4f || std::abs (out.getSample (1, i)) > 1.0e-4f)
                last = i;
        return last / rate;
    };

    const auto tail = p.getTailLengthSeconds();
    const auto ringing = ringingSeconds();
    EXPECT_GT (ringing, 0.1);
    EXPECT_GE (tail, ringing);
    EXPECT_LE (tail, ringing + 2.0 + 0.5); // the longest sound plus the two-second release

    // Six semitones down, the longest sound lasts 2^(1/2) times as long.
    for (int t = 1; t <= 8; ++t)
        setParameter (p, "pitch" + juce::String (t), -6.0f);
    EXPECT_NEAR (p.getTailLengthSeconds() - 2.0, (tail - 2.0) * std::sqrt (2.0), 0.01);
    EXPECT_GE (p.getTailLengthSeconds(), ringingSeconds());
    for (int t = 1; t <= 8; ++t)
        setParameter (p, "pitch" + juce::String (t), 0.0f);

    // An own sample of eight seconds.
    const auto file = f.settings.folder.getChildFile ("long.wav");
    {
        juce::AudioBuffer<float> tone (1, (int) (8.0 * rate));
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    ASSERT_TRUE (p.session.loadCustomSample (5, file));
    EXPECT_NEAR (p.getTailLengthSeconds(), 8.0 + 2.0, 0.01);

    // The reverb adds its decay, but only while it runs on an effect track.
    setParameter (p, "rev", 1.0f);
    EXPECT_NEAR (p.getTailLengthSeconds(), 10.0, 0.01);
    setParameter (p, "ef3", 1.0f);
    EXPECT_GT (p.getTailLengthSeconds(), 11.0);
}

TEST (ProcessorCore, OneStereoOutputBusAndNoInput)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output #1"));
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
}

TEST (ProcessorCore, BusQueriesAllowUpToSixteenOutputsAndNoInputs)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (true));
    EXPECT_FALSE (p.canRemoveBus (false)); // one output bus

    ASSERT_TRUE (p.addBus (false));
    EXPECT_TRUE (p.canRemoveBus (false)); // two output buses

    while (p.getBusCount (false) < 15)
        ASSERT_TRUE (p.addBus (false));

    EXPECT_TRUE (p.canAddBus (false)); // 15
    ASSERT_TRUE (p.addBus (false));
    EXPECT_FALSE (p.canAddBus (false)); // 16
    EXPECT_FALSE (p.addBus (false));
    EXPECT_FALSE (p.canAddBus (true));
}

TEST (ProcessorCore, MainOutputMustBeStereo)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    auto layout = p.getBusesLayout();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout));
    EXPECT_FALSE (p.setBusesLayout (layout));
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);

    layout.getChannelSet (false, 0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout));

    // Extra output buses may take any layout; they stay silent.
    ASSERT_TRUE (p.addBus (false));
    auto withExtra = p.getBusesLayout();
    withExtra.getChannelSet (false, 1) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (p.checkBusesLayoutSupported (withExtra));
}

TEST (ProcessorCore, NoteMenuNamesFortyNineItemsWithOctavesTurningAtA)
{
    std::map<int, juce::String> itemText;
    juce::Colour defaultColour;

    const auto noteMenu = zembatrix::menus::notes();
    for (juce::PopupMenu::MenuItemIterator it (noteMenu); it.next();)
    {
        const auto& item = it.getItem();
        itemText[item.itemID] = item.text;

        if (item.itemID == 1)
            defaultColour = item.colour;
    }

    ASSERT_EQ (itemText.size(), 49u);
    EXPECT_EQ (itemText[1], juce::String ("Default"));
    EXPECT_EQ (defaultColour, juce::Colour (0xffffa500));

    const std::pair<int, const char*> notes[] { { 36, "C1" },  { 37, "C#1" }, { 44, "G#1" }, { 45, "A2" }, { 47, "B2" }, { 48, "C2" },
                                                { 56, "G#2" }, { 57, "A3" },  { 60, "C3" },  { 81, "A5" }, { 83, "B5" } };

    for (const auto& [note, name] : notes)
        EXPECT_EQ (itemText[note - 34], juce::String (name)) << note;

    EXPECT_EQ (itemText.rbegin()->first, 49);
}

namespace
{
    // When the first echo of an impulse leaves effect track k's reverb (wet only, after
    // the dry impulse at sample 0), in seconds. A reverb tuned for the device rate puts
    // it at the shortest comb delay, 1116 samples at 44.1 kHz, whatever the rate.
    double firstEchoSeconds (ZembatrixProcessor& p, int k, double rate)
    {
        const auto n = (int) (0.05 * rate);
        juce::AudioBuffer<float> impulse (2, n);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);

        p.engine.runEffectChain (k, impulse, n);

        for (int i = 1; i < n; ++i)
            if (std::abs (impulse.getSample (0, i)) > 1.0e-6f)
                return i / rate;

        return -1.0;
    }
} // namespace

TEST (ProcessorCore, PrepareToPlaySizesTheScratchBufferAndTunesEveryReverb)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    setParameter (p, "rev", 1.0f);
    setParameter (p, "reverb", 0.3f);

    for (const auto rate : { 48000.0, 96000.0, 44100.0 })
    {
        p.prepareToPlay (rate, 512);

        EXPECT_EQ (p.engine.trackBuffer.getNumChannels(), 2);
        EXPECT_EQ (p.engine.trackBuffer.getNumSamples(), 512);

        for (auto& synth : p.engine.synths)
            EXPECT_DOUBLE_EQ (synth.getSampleRate(), rate);

        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (firstEchoSeconds (p, k, rate), 1116.0 / 44100.0, 0.0002) << "track " << k + 3 << " at " << rate << " Hz";
    }
}

TEST (ProcessorCore, RunsSilentlyAndHandsBackNoMidi)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3);

    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}
