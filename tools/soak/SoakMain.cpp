// zembatrix-soak: renders a long stretch of random playing at full speed and checks that
// nothing degrades. Random MIDI on all notes and channels, random automation of every
// parameter, and every couple of seconds a random kit, instrument, note or state change.
//
//   zembatrix-soak [--minutes N] [--seed S] [--rate HZ] [--block N]
//
// Fails (exit 1) on a NaN or Inf sample, a peak above the bound, memory that keeps
// growing, or a last minute that takes markedly more CPU time than the first (a denormal
// slow-down in a filter or reverb tail would show there). CPU time of the rendering
// thread, not wall-clock time, so that a busy machine does not fail the soak.

#include "render/OfflineRenderer.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <ctime>
#include <fstream>

namespace
{
    // Every voice at full velocity and pan gain 1, the reverb's dry gain of 1.4, a Q = 1
    // filter's resonance of about 1.16 and the master's 1.5: 24 x 1.4 x 1.16 x 1.5 = 58.5.
    constexpr float peakBound = 60.0f;
    constexpr double maxMemoryGrowthMb = 32.0;
    constexpr double maxSlowdown = 2.0;

    // CPU time used by the calling thread, in milliseconds.
    double threadCpuMilliseconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    double residentMegabytes()
    {
        std::ifstream statm ("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }

    juce::String argumentAfter (const juce::StringArray& args, const char* name, const char* fallback)
    {
        const auto i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String (fallback);
    }
} // namespace

// No message loop and no GUI, as in the offline renderer: the processor touches no
// Component.
int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto minutes = juce::jmax (2, argumentAfter (args, "--minutes", "60").getIntValue());
    const auto seed = argumentAfter (args, "--seed", "1").getLargeIntValue();
    const auto rate = argumentAfter (args, "--rate", "44100").getDoubleValue();
    const auto blockSize = juce::jlimit (16, 8192, argumentAfter (args, "--block", "256").getIntValue());

    int failures = 0;
    {
        ProcessorFixture fixture;
        auto& p = *fixture.processor;
        OfflineRenderer renderer (p, rate, blockSize);
        juce::Random random (seed);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto& params = p.getParameters();

        juce::MemoryBlock savedState;
        p.getStateInformation (savedState);

        const auto blocksPerMinute = (int) (60.0 * rate / blockSize);
        const auto blocksBetweenChanges = (int) (2.0 * rate / blockSize);
        float peak = 0.0f;
        juce::int64 nonFinite = 0;
        double firstMinuteMs = 0.0, lastMinuteMs = 0.0, memoryAfterFirstMinute = 0.0;

        std::printf ("soak: %d minutes at %.0f Hz in %d-sample blocks, seed %lld\n", minutes, rate, blockSize, (long long) seed);

        for (int minute = 0; minute < minutes; ++minute)
        {
            const auto start = threadCpuMilliseconds();

            for (int b = 0; b < blocksPerMinute; ++b)
            {
                // The renderer takes event positions counted from the start of the render.
                const auto blockStart = (int) renderer.getPosition();
                const auto at = [&] { return blockStart + random.nextInt (blockSize); };
                midi.clear();
                for (int n = random.nextInt (4); --n >= 0;)
                {
                    const auto channel = 1 + random.nextInt (16);
                    const auto note = random.nextInt (128);

                    if (random.nextInt (5) == 0)
                        midi.addEvent (juce::MidiMessage::noteOff (channel, note), at());
                    else
                        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) random.nextInt (128)), at());
                }

                // Bursts of notes on the default notes, so the tracks really play.
                if (random.nextInt (3) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (10, 36 + random.nextInt (13), (juce::uint8) (60 + random.nextInt (68))), at());

                for (int n = random.nextInt (3); --n >= 0;)
                    params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());

                if (b % blocksBetweenChanges == 0)
                {
                    switch (random.nextInt (6))
                    {
                        case 0: p.session.applyFactoryKitChoice (1 + random.nextInt (16)); break;
                        case 1:
                            p.session.applyInstrumentChoice (1 + random.nextInt (8),
                                                             menuIdOf (juce::StringArray { "Bdrum", "Surdo", "Crash", "Cajon", "PanL", "Trilp",
                                                                                           "Cajon2", "Clap2" }[random.nextInt (8)]));
                            break;
                        case 2: p.session.applyNoteMenuChoice (1 + random.nextInt (8), random.nextInt (50)); break;
                        case 3: p.getStateInformation (savedState); break;
                        case 4: p.setStateInformation (savedState.getData(), (int) savedState.getSize()); break;
                        default: break;
                    }
                }

                renderer.render (midi, block, 0, blockSize);

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto* samples = block.getReadPointer (ch);
                    for (int i = 0; i < blockSize; ++i)
                    {
                        if (! std::isfinite (samples[i]))
                            ++nonFinite;
                        else
                            peak = juce::jmax (peak, std::abs (samples[i]));
                    }
                }
            }

            const auto elapsed = threadCpuMilliseconds() - start;
            const auto memory = residentMegabytes();

            if (minute == 0)
            {
                firstMinuteMs = elapsed;
                memoryAfterFirstMinute = memory;
            }

            lastMinuteMs = elapsed;
            std::printf ("minute %3d: %7.1f ms of CPU (%.0fx real time), peak %.3f, RSS %.1f MB\n", minute + 1, elapsed, 60000.0 / elapsed, peak,
                         memory);
            std::fflush (stdout);
        }

        const auto growth = residentMegabytes() - memoryAfterFirstMinute;
        failures += peak <= 0.0f; // a soak that played nothing proves nothing
        std::printf (
            "non-finite samples: %lld; peak %.3f (bound %.1f); memory growth after the first minute %.1f MB (limit %.0f); "
            "last minute %.1f ms vs first %.1f ms (limit x%.1f)\n",
            (long long) nonFinite, peak, peakBound, growth, maxMemoryGrowthMb, lastMinuteMs, firstMinuteMs, maxSlowdown);

        failures += nonFinite > 0;
        failures += peak > peakBound;
        failures += growth > maxMemoryGrowthMb;
        failures += lastMinuteMs > firstMinuteMs * maxSlowdown && lastMinuteMs - firstMinuteMs > 50.0;
    }

    std::printf (failures == 0 ? "soak passed\n" : "soak FAILED\n");
    return failures == 0 ? 0 : 1;
}
