#include "editor/ZembatrixEditor.h"
#include "render/RenderCommand.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    struct MultiFixture
    {
        TempSettingsFolder settings;
        std::unique_ptr<ZembatrixProcessor> processor { std::make_unique<ZembatrixProcessor> (settings.folder,
                                                                                              ZembatrixProcessor::Outputs::perTrack) };
    };

    // Renders `length` samples through every output the processor has, block by block, as
    // a host with all its buses would.
    juce::AudioBuffer<float> renderAllOutputs (ZembatrixProcessor& p, const juce::MidiBuffer& events, int length)
    {
        constexpr int blockSize = 256;
        p.prepareToPlay (44100.0, blockSize);
        const auto channels = p.getTotalNumOutputChannels();
        juce::AudioBuffer<float> out (channels, length), block (channels, blockSize);

        for (int start = 0; start < length; start += blockSize)
        {
            juce::MidiBuffer midi;
            midi.addEvents (events, start, blockSize, -start);
            p.processBlock (block, midi);

            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, start, block, ch, 0, juce::jmin (blockSize, length - start));
        }

        return out;
    }

    juce::MidiBuffer hit (int note, int at = 0, int velocity = 127)
    {
        juce::MidiBuffer midi;
        addNoteOn (midi, at, note, velocity);
        return midi;
    }
} // namespace

TEST (Outputs, ATrackPlaysOnItsOwnOutputOrOnTheMainOneAtTheSameLevel)
{
    // Track 1 (note 36) on Main, on Own, and on Own with its output disabled by the host.
    struct Case
    {
        bool own, enabled;
        int expectedFirstChannel;
    };
    const Case cases[] { { false, true, 0 }, { true, true, 2 }, { true, false, 0 } };

    float mainLevel = 0.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.own ? "own" : "main") + (c.enabled ? "" : ", disabled"));
        MultiFixture f;
        auto& p = *f.processor;

        if (! c.enabled)
        {
            auto layout = p.getBusesLayout();
            layout.outputBuses.getReference (1) = juce::AudioChannelSet::disabled();
            ASSERT_TRUE (p.setBusesLayout (layout));
        }

        p.session.setOwnOutput (1, c.own);
        setParameter (p, "level", 0.5f);
        const auto out = renderAllOutputs (p, hit (36), 22050);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            const bool expected = ch == c.expectedFirstChannel || ch == c.expectedFirstChannel + 1;
            EXPECT_EQ (peakOf (out, ch) > 0.0f, expected) << "channel " << ch;
        }

        // The same contribution wherever it goes: after pan and master level.
        const auto level = peakOf (out, c.expectedFirstChannel);
        if (mainLevel == 0.0f)
            mainLevel = level;
        EXPECT_EQ (level, mainLevel);
    }
}

TEST (Outputs, OnlyStereoOrDisabledTrackOutputsAreAccepted)
{
    MultiFixture f;
    auto& p = *f.processor;
    ASSERT_EQ (p.getBusCount (false), 9);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 18);
    EXPECT_EQ (p.getBus (false, 3)->getName(), juce::String ("Track 3"));
    EXPECT_FALSE (p.canAddBus (false));
    EXPECT_FALSE (p.canRemoveBus (false));

    const auto layoutWith = [&] (int bus, const juce::AudioChannelSet& set) {
        auto layout = p.getBusesLayout();
        layout.outputBuses.getReference (bus) = set;
        return layout;
    };

    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (4, juce::AudioChannelSet::disabled())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (4, juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (0, juce::AudioChannelSet::disabled())));

    // The single-output plug-in keeps its rules.
    ProcessorFixture single;
    EXPECT_EQ (single.processor->getBusCount (false), 1);
    EXPECT_TRUE (single.processor->canAddBus (false));
}

TEST (Chokes, AHitCutsTheOtherTracksOfItsGroupWithinAFewMilliseconds)
{
    // Track 1 (the long surdo) panned left, track 2 panned right: the left channel is
    // track 1 alone. Track 2 hits at `at`.
    constexpr int at = 10007, length = 30000;
    const auto fade = (int) std::round (0.003 * 44100.0);

    const auto render = [&] (int group1, int group2, const std::function<void (ZembatrixProcessor&)>& setUp = {}) {
        ProcessorFixture f;
        auto& p = *f.processor;
        setParameter (p, "pan1", 0.0f);
        setParameter (p, "pan2", 1.0f);
        p.session.setChokeGroup (1, group1);
        p.session.setChokeGroup (2, group2);
        if (setUp)
            setUp (p);

        auto midi = hit (36);
        addNoteOn (midi, at, 38, 127);
        return renderOffline (p, midi, length, 44100.0, 256);
    };

    const auto free = render (0, 0);
    const auto choked = render (3, 3);
    ASSERT_GT (peakOf (free, 0, at, length), 0.05f);

    for (int i = 0; i < at; ++i)
        ASSERT_EQ (choked.getSample (0, i), free.getSample (0, i)) << i;

    // A straight fade from the hit's sample, then nothing: no step larger than the fade.
    for (int i = at; i < at + fade; ++i)
        ASSERT_NEAR (choked.getSample (0, i), free.getSample (0, i) * (1.0f - (float) (i - at + 1) / (float) fade), 1.0e-6f) << i;

    // Only track 2's leak through the far-right pan law (float rounding of cos(pi/2)) is left.
    EXPECT_LT (peakOf (choked, 0, at + fade - 1, length), 1.0e-6f);
    EXPECT_GT (peakOf (choked, 1, at, length), 0.05f); // track 2 itself plays

    // No choke across groups, from a muted track, from a hit scaled to velocity 0, or of
    // a track by its own hits.
    const std::pair<const char*, juce::AudioBuffer<float>> unchoked[] {
        { "other group", render (1, 2) },
        { "muted", render (1, 1, [] (ZembatrixProcessor& p) { setParameter (p, "ismu2", 1.0f); }) },
        { "velocity 0", render (1, 1, [] (ZembatrixProcessor& p) { setParameter (p, "vol2", 0.0f); }) },
    };

    for (const auto& [what, out] : unchoked)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (out.getSample (0, i), free.getSample (0, i)) << what << " " << i;

    const auto rehit = [] (int group) {
        ProcessorFixture f;
        f.processor->session.setChokeGroup (1, group);
        auto midi = hit (36);
        addNoteOn (midi, 5000, 36, 90);
        return renderOffline (*f.processor, midi, 20000);
    };

    const auto alone = rehit (0), grouped = rehit (2);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ (grouped.getSample (0, i), alone.getSample (0, i)) << i;
}

TEST (Chokes, GroupsAndOutputsTravelInStatesAndKitsOnlyWhenUsed)
{
    TempSettingsFolder settings;

    juce::MemoryBlock state;
    juce::String plainDocument;
    {
        ZembatrixProcessor p (settings.folder, ZembatrixProcessor::Outputs::perTrack);
        juce::MemoryBlock plain;
        p.getStateInformation (plain);
        plainDocument = juce::String::fromUTF8 ((const char*) plain.getData() + 8, (int) plain.getSize() - 9);

        p.session.setChokeGroup (3, 2);
        p.session.setChokeGroup (4, 2);
        p.session.setOwnOutput (8, true);
        p.getStateInformation (state);

        p.session.setKitNameDraft ("Grouped");
        ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);
    }

    EXPECT_FALSE (plainDocument.contains ("choke") || plainDocument.contains (" out0"));

    ZembatrixProcessor restored (settings.folder, ZembatrixProcessor::Outputs::perTrack);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.engine.chokeGroups[2].load(), 2);
    EXPECT_EQ (restored.engine.chokeGroups[3].load(), 2);
    EXPECT_EQ (restored.engine.chokeGroups[0].load(), 0);
    EXPECT_TRUE (restored.engine.ownOutputs[7].load());
    EXPECT_EQ (restored.session.shown().routes[7], juce::String ("own"));
    EXPECT_EQ (restored.session.shown().routes[2], juce::String ("c2"));

    // Setting them back leaves nothing behind in later documents.
    restored.session.setChokeGroup (3, 0);
    restored.session.setChokeGroup (4, 0);
    restored.session.setOwnOutput (8, false);
    juce::MemoryBlock cleared;
    restored.getStateInformation (cleared);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) cleared.getData() + 8, (int) cleared.getSize() - 9), plainDocument);

    // Values no version writes read as the defaults.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("choke0", "9");
    xml->setAttribute ("choke1", "-1");
    xml->setAttribute ("choke2", "two");
    xml->setAttribute ("out7", "2");
    juce::MemoryBlock odd;
    juce::AudioProcessor::copyXmlToBinary (*xml, odd);
    restored.setStateInformation (odd.getData(), (int) odd.getSize());
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ (restored.engine.chokeGroups[(size_t) t].load(), 0) << t;
    EXPECT_EQ (restored.engine.chokeGroups[3].load(), 2);
    EXPECT_FALSE (restored.engine.ownOutputs[7].load());

    // The kit keeps them; a kit stored without them recalls the defaults.
    restored.session.setChokeGroup (1, 4);
    restored.session.prepareUserKitMenu();
    ASSERT_EQ (restored.session.applyUserKitChoice (1), Session::KitResult::done);
    EXPECT_EQ (restored.engine.chokeGroups[0].load(), 0);
    EXPECT_EQ (restored.engine.chokeGroups[2].load(), 2);
    EXPECT_TRUE (restored.engine.ownOutputs[7].load());

    restored.session.setChokeGroup (1, 0);
    restored.session.setChokeGroup (3, 0);
    restored.session.setChokeGroup (4, 0);
    restored.session.setOwnOutput (8, false);
    restored.session.setKitNameDraft ("Plain");
    ASSERT_EQ (restored.session.storeUserKit(), Session::KitResult::done);
    const auto file = settings.folder.getChildFile ("Zembatrix.settings").loadFileAsString();
    EXPECT_TRUE (file.contains ("0choke2"));
    EXPECT_FALSE (file.contains ("1choke"));
    EXPECT_FALSE (file.contains ("1out"));

    restored.session.setChokeGroup (5, 3);
    restored.session.prepareUserKitMenu();
    ASSERT_EQ (restored.session.applyUserKitChoice (2), Session::KitResult::done);
    EXPECT_EQ (restored.engine.chokeGroups[4].load(), 0);
}

TEST (Chokes, TheTrackMenuSetsGroupsAndOutputs)
{
    for (const auto outputs : { ZembatrixProcessor::Outputs::single, ZembatrixProcessor::Outputs::perTrack })
    {
        TempSettingsFolder settings;
        ZembatrixProcessor p (settings.folder, outputs);
        std::unique_ptr<ZembatrixEditor> editor (dynamic_cast<ZembatrixEditor*> (p.createEditor()));

        juce::StringArray submenus;
        editor->showMenu = [&submenus] (const juce::PopupMenu& menu, std::function<void (int)>) {
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                submenus.add (it.getItem().text);
        };
        editor->trackNumberButtons[2].onMenuRequest();

        const bool multi = outputs == ZembatrixProcessor::Outputs::perTrack;
        EXPECT_EQ (submenus.joinIntoString ("|"), juce::String (multi ? "Choke group|Output|Edit..." : "Choke group|Edit..."));

        int choice = ZembatrixProcessor::chokeItemBase + 2;
        editor->showMenu = [&choice] (const juce::PopupMenu&, std::function<void (int)> onChosen) { onChosen (choice); };
        editor->trackNumberButtons[2].onMenuRequest();
        EXPECT_EQ (p.engine.chokeGroups[2].load(), 2);

        choice = ZembatrixProcessor::outputItemBase + 1;
        editor->trackNumberButtons[2].onMenuRequest();
        EXPECT_EQ (p.engine.ownOutputs[2].load(), multi);
        EXPECT_EQ (p.session.shown().routes[2], juce::String (multi ? "c2 own" : "c2"));
        EXPECT_EQ (editor->routeLabels[2].getText(), p.session.shown().routes[2]);
        EXPECT_TRUE (editor->routeLabels[2].isVisible());
    }

    // A right-click or a long press opens it; a short left click stays the instrument menu.
    using Button = ZembatrixEditor::TrackNumberButton;
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier), right (juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (Button::opensTrackMenu (right, 10));
    EXPECT_TRUE (Button::opensTrackMenu (left, Button::longPressMs));
    EXPECT_FALSE (Button::opensTrackMenu (left, Button::longPressMs - 1));
}

TEST (Stems, TheRendererWritesEachTrackAndTheyAddUpToTheMix)
{
    TempSettingsFolder folder;
    juce::MidiMessageSequence notes;
    for (int beat = 0; beat < 8; ++beat)
        for (const auto note : { 36, 38, 40, 41, 43, 45, 47, 48 })
            if ((beat + note) % 3 != 0)
                notes.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (60 + beat * 8)), beat * 240);

    const auto midi = saveMidiFile (folder.folder.getChildFile ("groove.mid"), { notes });

    const auto stems = folder.folder.getChildFile ("stems");
    const auto mix = folder.folder.getChildFile ("mix.wav");
    juce::MemoryOutputStream out, err;
    ASSERT_EQ (runRenderCommand ({ "--format", "float", "--set", "level=0.7", "--set", "ef3=1", "--set", "rev=1", "--set", "pan5=0.2", "--stems",
                                   stems.getFullPathName(), midi.getFullPathName(), mix.getFullPathName() },
                                 out, err, false),
               0)
        << err.toString();

    juce::WavAudioFormat wav;
    const auto read = [&wav] (const juce::File& f) {
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
        juce::AudioBuffer<float> audio (2, reader != nullptr ? (int) reader->lengthInSamples : 0);
        if (reader != nullptr)
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    };

    const auto whole = read (mix);
    ASSERT_GT (whole.getNumSamples(), 44100);
    juce::AudioBuffer<float> sum (2, whole.getNumSamples());
    sum.clear();

    for (int t = 1; t <= 8; ++t)
    {
        const auto stem = read (stems.getChildFile ("track" + juce::String (t) + ".wav"));
        ASSERT_EQ (stem.getNumSamples(), whole.getNumSamples()) << t;
        EXPECT_GT (stem.getMagnitude (0, stem.getNumSamples()), 0.0f) << t;

        for (int ch = 0; ch < 2; ++ch)
            sum.addFrom (ch, 0, stem, ch, 0, stem.getNumSamples());
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < whole.getNumSamples(); ++i)
            ASSERT_NEAR (sum.getSample (ch, i), whole.getSample (ch, i), 1.0e-6f) << ch << " " << i;
}
