// zembatrix-block-times: how long each 64-sample block at 48 kHz takes on an audio
// thread of its own, paced at real time, with all 24 voices sounding: with nothing else
// going on (quiet) and while the message thread keeps changing kits, loading own
// samples, restoring states and opening and closing the editor (busy), in turns of two
// seconds each. Prints the median,
// 99th and 99.9th percentile and the maximum of each phase, as wall time and as the
// audio thread's own CPU time, and how often the audio thread had to wait for a lock.
//
//   zembatrix-block-times [SECONDS_PER_PHASE]     (default 20)
//   zembatrix-block-times [SECONDS_PER_PHASE] --streaming KIT.sfz [BUDGET_MB]
//
// With --streaming the tracks play eight instruments of a large kit (the stand-in kit
// zembatrix-import-scale writes) imported under a memory budget (default 32 MB), so that
// most of their takes stream from disk, and the busy phase's message thread imports eight
// other instruments of the kit, over and over. The starved hits are counted too.

#include "kitimport/KitImporter.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;

    double threadCpuMicroseconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec / 1.0e3;
    }

    struct Times
    {
        std::vector<double> wall, cpu;
        double voices = 0.0;
        juce::uint64 lockWaits = 0, starved = 0, faultingBlocks = 0;
    };

    long threadPageFaults()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    }

    void report (const char* phase, Times& t)
    {
        const auto line = [] (const char* what, std::vector<double>& v) {
            std::sort (v.begin(), v.end());
            const auto at = [&v] (double q) { return v[(size_t) std::min ((double) v.size() - 1, q * (double) v.size())]; };
            std::printf ("  %-9s median %6.1f µs   p99 %6.1f µs   p99.9 %6.1f µs   max %7.1f µs\n", what, at (0.5), at (0.99), at (0.999), v.back());
        };

        std::printf ("%s: %zu blocks, %.1f voices sounding on average, %llu lock waits, %llu starved hits, %llu blocks with a page fault\n", phase,
                     t.wall.size(), t.voices, (unsigned long long) t.lockWaits, (unsigned long long) t.starved,
                     (unsigned long long) t.faultingBlocks);
        line ("wall", t.wall);
        line ("cpu", t.cpu);
    }

    juce::File writeSample (const juce::File& file, int variant)
    {
        juce::AudioBuffer<float> audio (2, (int) (1.5 * 44100));
        juce::Random random (variant);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-i / 20000.0f));

        juce::WavAudioFormat wav;
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto seconds = argc > 1 ? juce::jmax (1.0, std::atof (argv[1])) : 20.0;
    const auto blocksPerPhase = (int) (seconds * rate / blockSize);
    const auto streamedKit = argc > 3 && juce::String (argv[2]) == "--streaming" ? juce::File (juce::String (argv[3])) : juce::File();
    namespace kim = zembatrix::kitimporter;
    const juce::int64 streamingBudget = (juce::int64) (argc > 4 ? juce::jmax (1, std::atoi (argv[4])) : 32) << 20;

    ProcessorFixture fixture;
    auto& p = *fixture.processor;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    for (int track = 1; track <= 8; ++track)
        p.session.applyInstrumentChoice (track, menuIdOf ("Crash"));

    std::shared_ptr<DiskStreamer> streamer;
    if (streamedKit != juce::File())
    {
        const auto imported = kim::import (streamedKit, fixture.settings.folder.getChildFile ("playing"), kim::TrackChoice { 0, 1, 2, 3, 4, 5, 6, 7 },
                                           nullptr, {}, streamingBudget);
        int takes = 0, streamedTakes = 0;

        for (int t = 0; t < 8; ++t)
        {
            if (imported.instruments[(size_t) t] == nullptr)
            {
                std::printf ("%s could not be imported: %s\n", streamedKit.getFullPathName().toRawUTF8(),
                             imported.report.joinIntoString ("; ").toRawUTF8());
                return 1;
            }

            p.session.tracks.setSampleLayers (t, imported.instruments[(size_t) t]);
            for (const auto& sample : imported.instruments[(size_t) t]->samples())
            {
                ++takes;
                if (sample->audio->isStreamed())
                {
                    ++streamedTakes;
                    streamer = sample->audio->streamer;
                }
            }
        }

        std::printf ("%d of the tracks' %d takes stream from disk\n", streamedTakes, takes);
    }

    std::vector<juce::File> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back (writeSample (fixture.settings.folder.getChildFile ("long" + juce::String (i) + ".wav"), i));

    juce::MemoryBlock state;
    p.getStateInformation (state);

    // The phases take turns, two seconds each, so that whatever else the shared machine
    // does in the meantime weighs on both alike. A block counts for the busy phase while
    // the message thread works, up to the end of its last operation.
    std::atomic<bool> busy { false }, done { false };
    std::array<Times, 2> times;
    std::array<double, 2> voiceSums {};
    for (auto& t : times)
    {
        t.wall.reserve ((size_t) blocksPerPhase * 2);
        t.cpu.reserve ((size_t) blocksPerPhase * 2);
    }

    std::thread audio ([&] {
        // Real-time priority where the system allows it, as an audio driver asks for.
        sched_param param {};
        param.sched_priority = 80;
        const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
        std::printf ("audio thread: %s\n", realtime ? "SCHED_FIFO 80" : "normal priority (no permission for real time)");

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        auto deadline = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds ((long long) (1.0e9 * blockSize / rate));

        for (juce::int64 block = 0; block < 2 * (juce::int64) blocksPerPhase; ++block)
        {
            auto& t = times[busy.load() ? 1 : 0];
            const auto waitsBefore = p.engine.lockWaits();
            const auto starvedBefore = streamer != nullptr ? streamer->starvedHits() : 0;

            // Three hits on every track each half second: all 24 voices sound.
            midi.clear();
            if (block % (juce::int64) (0.5 * rate / blockSize) < 3)
                for (int track = 0; track < 8; ++track)
                    midi.addEvent (juce::MidiMessage::noteOn (1, p.engine.activeNotes[(size_t) track].load(), (juce::uint8) 100), 0);

            const auto faultsBefore = threadPageFaults();
            const auto cpuStart = threadCpuMicroseconds();
            const auto wallStart = std::chrono::steady_clock::now();
            p.processBlock (buffer, midi);
            const auto wallEnd = std::chrono::steady_clock::now();
            t.faultingBlocks += threadPageFaults() != faultsBefore ? 1 : 0;
            t.cpu.push_back (threadCpuMicroseconds() - cpuStart);
            t.wall.push_back (std::chrono::duration<double, std::micro> (wallEnd - wallStart).count());
            t.lockWaits += p.engine.lockWaits() - waitsBefore;
            t.starved += (streamer != nullptr ? streamer->starvedHits() : 0) - starvedBefore;

            int active = 0;
            for (auto& synth : p.engine.synths)
                for (int v = 0; v < synth.getNumVoices(); ++v)
                    active += synth.getVoice (v)->isVoiceActive() ? 1 : 0;
            voiceSums[&t == &times[1] ? 1 : 0] += active;

            deadline += period;
            std::this_thread::sleep_until (deadline);
        }

        for (size_t i = 0; i < 2; ++i)
            times[i].voices = voiceSums[i] / (double) juce::jmax ((size_t) 1, times[i].wall.size());

        done = true;
    });

    int round = 0;
    const auto operation = [&] {
        if (streamedKit != juce::File())
        {
            // Another eight of the kit's instruments, imported as the session would (on
            // every core) and let go.
            const auto other = kim::import (streamedKit, fixture.settings.folder.getChildFile ("importing"),
                                            kim::TrackChoice { 2, 3, 4, 5, 6, 7, 8, 9 }, nullptr, {}, streamingBudget);
            fixture.settings.folder.getChildFile ("importing").deleteRecursively();
            ++round;
            return;
        }

        switch (round++ % 4)
        {
            case 0: p.session.applyFactoryKitChoice (1 + round % 16); break;
            case 1: p.session.loadCustomSample (1 + round % 8, samples[(size_t) (round % 4)]); break;
            case 2: p.setStateInformation (state.getData(), (int) state.getSize()); break;
            default:
            {
                std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                break;
            }
        }
    };

    while (! done.load())
    {
        const auto sliceEnd = [] { return juce::Time::getMillisecondCounter() + 2000; };

        for (const auto until = sliceEnd(); ! done.load() && juce::Time::getMillisecondCounter() < until;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        busy = true;
        for (const auto until = sliceEnd(); ! done.load() && juce::Time::getMillisecondCounter() < until;)
        {
            operation();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        busy = false;
    }

    audio.join();
    std::printf ("message thread: %d operations in the busy phase\n", round);
    report ("quiet", times[0]);
    report ("busy", times[1]);
    return 0;
}
