#include "editor/ZembatrixEditor.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The message thread changes instruments, notes, kits, pitches and whole states while
// another thread renders without pause, as in a host. Under ThreadSanitizer this shows
// every shared value is handed over safely; in any build it must never crash or
// produce a non-finite sample.
TEST (Concurrency, MessageThreadChangesEverythingWhileAudioRenders)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 256);

    // An own sample of two seconds, loaded into random tracks while they play.
    const auto ownSample = f.settings.folder.getChildFile ("own.wav");
    {
        juce::AudioBuffer<float> tone (2, 88200);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (ch, i, 0.3f * (float) std::sin (i * 0.05));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (ownSample.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    juce::MemoryBlock otherState;
    {
        ProcessorFixture other;
        other.processor->session.applyFactoryKitChoice (7);
        setParameter (*other.processor, "pitch4", 5.0f);
        other.processor->getStateInformation (otherState);
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFiniteSoFar { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (1);

        while (running.load())
        {
            midi.clear();
            for (int i = 0; i < 3; ++i)
                midi.addEvent (
                    juce::MidiMessage::noteOn (1 + random.nextInt (16), 36 + random.nextInt (48), (juce::uint8) (1 + random.nextInt (127))),
                    random.nextInt (256));

            // Automation arrives on the audio thread too.
            auto* param = p.getParameters()[random.nextInt (p.getParameters().size())];
            param->setValueNotifyingHost (random.nextFloat());

            p.processBlock (buffer, midi);

            if (! allFinite (buffer))
                allFiniteSoFar = false;

            ++blocks;
        }
    });

    juce::Random random (2);
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int changes = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        switch (random.nextInt (8))
        {
            case 0: p.session.applyInstrumentChoice (1 + random.nextInt (8), 11 + random.nextInt (7)); break;
            case 1: p.session.applyNoteMenuChoice (1 + random.nextInt (8), random.nextInt (50)); break;
            case 2: p.session.applyFactoryKitChoice (1 + random.nextInt (16)); break;
            case 3: p.setStateInformation (otherState.getData(), (int) otherState.getSize()); break;
            case 4: setParameter (p, "pitch" + juce::String (1 + random.nextInt (8)), (float) (random.nextInt (13) - 6)); break;
            case 5: p.previewTrack (random.nextInt (8)); break;
            case 6: p.session.loadCustomSample (1 + random.nextInt (8), ownSample); break;
            default: break;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ++changes;
    }

    running = false;
    audio.join();

    EXPECT_TRUE (allFiniteSoFar.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (changes, 100);
}

// Hosts and validators restore states from background threads while the editor is open
// and the user changes kits. The restore touches no Component, the editor reads only
// values the processor hands over, and every part of the model is serialised: under
// ThreadSanitizer this shows it; in any build the editor ends showing what the model
// holds.
TEST (Concurrency, StatesRestoredOnAHostThreadWhileTheEditorShowsAndKitsChange)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 256);
    std::unique_ptr<ZembatrixEditor> editor (dynamic_cast<ZembatrixEditor*> (p.createEditor()));
    ASSERT_NE (editor, nullptr);

    std::vector<juce::MemoryBlock> states;
    for (const auto kit : { 4, 13 })
    {
        ProcessorFixture other;
        other.processor->session.applyFactoryKitChoice (kit);
        other.processor->session.setChokeGroup (kit % 8 + 1, 2);
        setParameter (*other.processor, "vol2", 0.3f);
        other.processor->getStateInformation (states.emplace_back());
    }

    p.session.setKitNameDraft ("Mine");
    ASSERT_EQ (p.session.storeUserKit(), Session::KitResult::done);

    std::atomic<bool> running { true };
    std::atomic<int> restores { 0 };

    std::thread host ([&] {
        juce::MemoryBlock saved;
        for (size_t i = 0; running.load(); ++i)
        {
            const auto& state = states[i % states.size()];
            p.setStateInformation (state.getData(), (int) state.getSize());
            p.getStateInformation (saved);
            ++restores;
        }
    });

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        while (running.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100), 0);
            p.processBlock (buffer, midi);
        }
    });

    juce::Random random (3);
    const auto end = juce::Time::getMillisecondCounter() + 2000;

    while (juce::Time::getMillisecondCounter() < end)
    {
        switch (random.nextInt (6))
        {
            case 0: p.session.applyFactoryKitChoice (1 + random.nextInt (16)); break;
            case 1: p.session.applyInstrumentChoice (1 + random.nextInt (8), 11 + random.nextInt (7)); break;
            case 2:
                p.session.prepareUserKitMenu();
                p.session.applyUserKitChoice (1);
                break;
            case 3: p.session.setExpressiveHits (random.nextBool()); break;
            case 4: editor->volumeSliders[(size_t) random.nextInt (8)].setValue (random.nextDouble(), juce::sendNotificationSync); break;
            default: p.session.setChokeGroup (1 + random.nextInt (8), random.nextInt (5)); break;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    running = false;
    host.join();
    audio.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_GT (restores.load(), 5);
    const auto shown = p.session.shown();
    EXPECT_EQ (editor->kitNameLabel.getText(), shown.kitName);
    for (size_t t = 0; t < 8; ++t)
    {
        EXPECT_EQ (editor->instrumentButtons[t].getButtonText(), shown.trackLabels[t]);
        EXPECT_EQ (shown.trackLabels[t], p.session.tracks.instrumentNames[t]);
        EXPECT_EQ (editor->routeLabels[t].getText(), shown.routes[t]);
    }
}
