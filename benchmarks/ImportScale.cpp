// zembatrix-import-scale [--gigabyte] [--budget MB] [FOLDER]: a large multi-microphone kit,
// imported and kept in a session, measured side by side with a plain loop that reads and
// converts the same files. With --budget, only an import under that memory budget (the
// takes that do not fit stream from disk) beside the plain loop.
//
// zembatrix-import-scale --own-samples: eight own samples of 10 s, stereo, 48 kHz, kept in
// a session and restored, beside the plain loop over the same eight files.
//
// With --gigabyte the kit has 8 layers and 16 microphones of 3.6 s in 24-bit FLAC (about 1.1 GB, in
// build/import-scale-kit-1gb by default).
//
// The stand-in kit has the layout published SFZ kits have (Programs/*.sfz with mappings,
// Samples/<mic>/...): 10 instruments x 6 velocity layers x 4 round-robin takes x 7 mono
// microphones of 1.5 s, 16-bit 44.1 kHz WAV (about 220 MB). It is written into FOLDER
// (default: build/import-scale-kit) once and reused. Each row is measured in this run:
// wall time, CPU seconds (user + system) and the peak resident memory above what the
// process held before, reset between rows through /proc/self/clear_refs.
#include "LongSamples.h"
#include "kitimport/KitImporter.h"
#include "plugin/ZembatrixProcessor.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace
{
    constexpr int numInstruments = 10, numTakes = 4, maxMics = 16;
    constexpr double rate = 44100.0;
    const char* const micNames[maxMics] { "Kick",        "Snare", "HiHat", "Toms", "OH",  "Room", "Mono",  "KickOut",
                                          "SnareBottom", "Tom1",  "Tom2",  "Tom3", "OHL", "OHR",  "RoomL", "RoomR" };

    // The kit's shape: the standard one, or the gigabyte one.
    int numMics = 7, numLayers = 6, bits = 16;
    double seconds = 1.5;
    const char* extension = ".wav";
    const char* const instrumentNames[numInstruments] { "kick",   "snare", "hihat_closed", "hihat_open", "tom_hi",
                                                        "tom_lo", "crash", "ride",         "clap",       "cowbell" };
    const int keys[numInstruments] { 36, 38, 42, 46, 48, 45, 49, 51, 39, 56 };

    juce::String samplePath (int instrument, int layer, int take, int mic)
    {
        return juce::String ("Samples/") + micNames[mic] + "/" + instrumentNames[instrument] + "_v" + juce::String (layer + 1) + "_rr"
               + juce::String (take + 1) + extension;
    }

    juce::File writeKit (const juce::File& root)
    {
        const auto sfz = root.getChildFile ("Programs/Scale Kit.sfz");

        if (sfz.existsAsFile())
            return sfz;

        std::printf ("writing the stand-in kit into %s ...\n", root.getFullPathName().toRawUTF8());
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;
        juce::AudioFormat& format = juce::String (extension) == ".flac" ? (juce::AudioFormat&) flac : (juce::AudioFormat&) wav;
        const auto n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (1, n);
        juce::Random random (1);
        juce::String top = "<control>\n";

        for (int mic = 0; mic < numMics; ++mic)
            top << "set_cc" << (30 + mic) << "=" << (127 - (numMics > 7 ? 5 : 10) * mic) << " label_cc" << (30 + mic) << "=" << micNames[mic]
                << " Mic\n";

        for (int i = 0; i < numInstruments; ++i)
        {
            juce::String mapping;

            for (int layer = 0; layer < numLayers; ++layer)
            {
                mapping << "<group> key=" << keys[i] << " lovel=" << (layer * 127 / numLayers + 1) << " hivel=" << ((layer + 1) * 127 / numLayers)
                        << " seq_length=" << numTakes << "\n";

                for (int take = 0; take < numTakes; ++take)
                    for (int mic = 0; mic < numMics; ++mic)
                    {
                        const auto file = root.getChildFile (samplePath (i, layer, take, mic));
                        file.getParentDirectory().createDirectory();

                        // A decaying noisy tone, different on every microphone and take.
                        const auto hz = 60.0 + 40.0 * i + 7.0 * take + 3.0 * mic;
                        for (int s = 0; s < n; ++s)
                            audio.setSample (
                                0, s,
                                (float) ((0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * s / rate) + 0.1 * (random.nextFloat() - 0.5))
                                         * std::exp (-s / (0.3 * rate)) * (0.3 + 0.1 * layer)));

                        std::unique_ptr<juce::AudioFormatWriter> writer (
                            format.createWriterFor (file.createOutputStream().release(), rate, 1, bits, {}, 0));
                        writer->writeFromAudioSampleBuffer (audio, 0, n);

                        mapping << "<region> seq_position=" << (take + 1) << " sample=../" << samplePath (i, layer, take, mic) << " amplitude_oncc"
                                << (30 + mic) << "=100\n";
                    }
            }

            const auto mappingFile = root.getChildFile ("Programs/mappings/" + juce::String (instrumentNames[i]) + ".sfz");
            mappingFile.getParentDirectory().createDirectory();
            mappingFile.replaceWithText (mapping);
            top << "#include \"mappings/" << instrumentNames[i] << ".sfz\"\n";
        }

        sfz.replaceWithText (top);
        return sfz;
    }

    double cpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6 + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
    }

    // kB, from /proc/self/status.
    long statusKb (const char* field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind (field, 0) == 0)
                return std::stol (line.substr (std::strlen (field) + 1));
        return 0;
    }

    void resetPeak() { std::ofstream ("/proc/self/clear_refs") << "5"; }

    struct Measure
    {
        double wall, cpu;
        long peakAboveKb;
    };

    Measure measure (const std::function<void()>& work)
    {
        resetPeak();
        const auto before = statusKb ("VmRSS:");
        const auto cpu = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return { wall, cpuSeconds() - cpu, statusKb ("VmHWM:") - before };
    }

    // The plain loop: each file read and converted to floats, one after the other.
    void readAndConvert (const juce::Array<juce::File>& files)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        double sum = 0.0;

        for (const auto& file : files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
            sum += audio.getSample (0, 0);
        }

        juce::ignoreUnused (sum);
    }

    void row (const char* what, const Measure& m)
    {
        std::printf ("| %s | %.2f s | %.2f s | %.0f MB |\n", what, m.wall, m.cpu, (double) m.peakAboveKb * 1024.0 / 1.0e6);
    }
    // Eight own samples of 10 s, stereo, 48 kHz, 24-bit (eight different recordings),
    // kept in a session and restored in a new processor, beside the plain loop over the
    // same eight files.
    void measureOwnSamples()
    {
        TempSettingsFolder settings;
        juce::Array<juce::File> samples;
        for (int track = 1; track <= zembatrix::numTracks; ++track)
            samples.add (zembatrix::bench::writeLongestSample (settings.folder, track));

        juce::MemoryBlock ownState;
        {
            ZembatrixProcessor processor (settings.folder);
            for (int track = 1; track <= zembatrix::numTracks; ++track)
                processor.session.loadCustomSample (track, samples[track - 1]);
            processor.getStateInformation (ownState);
        }

        std::printf ("| Measure | Wall | CPU (user + system) | Peak above start |\n|---|---|---|---|\n");
        const auto plainEight = measure ([&samples] { readAndConvert (samples); });
        row ("plain loop: read and convert eight own samples of 10 s, stereo, 48 kHz", plainEight);

        ZembatrixProcessor restored (settings.folder);
        const auto restore = measure ([&] { restored.setStateInformation (ownState.getData(), (int) ownState.getSize()); });
        row ("restoring the session that holds them in a new processor", restore);
        std::printf ("\nrestore ÷ plain loop: %.2f; state %.1f MB\n", restore.wall / plainEight.wall, (double) ownState.getSize() / 1.0e6);
    }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int arg = 1;

    // --own-samples: only the eight own samples, in a process of its own.
    if (argc > arg && juce::String (argv[arg]) == "--own-samples")
    {
        measureOwnSamples();
        return 0;
    }

    const bool gigabyte = argc > arg && juce::String (argv[arg]) == "--gigabyte";
    arg += gigabyte ? 1 : 0;

    // --budget MB: only the plain loop and an import under that memory budget, in a
    // process of its own, so that no earlier row's freed memory hides its peak.
    const int budgetMb = argc > arg + 1 && juce::String (argv[arg]) == "--budget" ? juce::jmax (1, std::atoi (argv[arg + 1])) : 0;
    arg += budgetMb > 0 ? 2 : 0;

    if (gigabyte)
    {
        numMics = 16;
        numLayers = 8;
        bits = 24;
        seconds = 3.6;
        extension = ".flac";
    }

    const auto root =
        argc > arg ? juce::File (argv[arg])
                   : juce::File::getCurrentWorkingDirectory().getChildFile (gigabyte ? "build/import-scale-kit-1gb" : "build/import-scale-kit");
    const auto sfz = writeKit (root);

    // The files an import of the first eight instruments reads.
    juce::Array<juce::File> files;
    for (int i = 0; i < 8; ++i)
        for (int layer = 0; layer < numLayers; ++layer)
            for (int take = 0; take < numTakes; ++take)
                for (int mic = 0; mic < numMics; ++mic)
                    files.add (root.getChildFile (samplePath (i, layer, take, mic)));

    juce::int64 kitBytes = 0;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
        kitBytes += file.getSize();

    std::printf ("\n%d files of the kit's %d (%.0f MB on disk) read by an import of eight instruments\n\n", files.size(),
                 numInstruments * numLayers * numTakes * numMics, (double) kitBytes / 1.0e6);
    std::printf ("| Measure | Wall | CPU (user + system) | Peak above start |\n|---|---|---|---|\n");

    const auto plain = measure ([&files] { readAndConvert (files); });
    row ("plain loop: read and convert the same files", plain);

    TempSettingsFolder settings;

    if (budgetMb > 0)
    {
        // The first eight instruments under the budget: the takes that do not fit stream
        // from disk. Imported as the session imports, onto the tracks.
        namespace kim = zembatrix::kitimporter;
        ZembatrixProcessor processor (settings.folder);
        const auto scratch = juce::File::createTempFile ("zembatrix-kit");
        int takes = 0, streamed = 0;
        const auto import = measure ([&] {
            const auto imported = kim::import (sfz, scratch, std::nullopt, nullptr, {}, (juce::int64) budgetMb << 20);
            for (int t = 0; t < 8; ++t)
                if (const auto& layers = imported.instruments[(size_t) t])
                {
                    processor.session.tracks.setSampleLayers (t, layers);
                    for (const auto& sample : layers->samples())
                    {
                        ++takes;
                        streamed += sample->audio->isStreamed() ? 1 : 0;
                    }
                }
        });
        scratch.deleteRecursively();
        row ((juce::String ("import under a ") + juce::String (budgetMb) + " MB budget, until the kit plays").toRawUTF8(), import);
        std::printf ("\nimport ÷ plain loop: %.2f; %d of the tracks' %d takes stream from disk\n", import.wall / plain.wall, streamed, takes);
        return 0;
    }

    juce::MemoryBlock state, referenceState;
    {
        ZembatrixProcessor processor (settings.folder);
        bool ok = false;
        const auto import = measure ([&] { ok = processor.session.importKitNow (sfz, false); });
        row ("import until the kit plays", import);
        std::printf ("\nimport ÷ plain loop: %.2f (%s)\n\n", import.wall / plain.wall, ok ? "imported" : "FAILED");
        std::printf ("| Measure | Wall | CPU (user + system) | Peak above start |\n|---|---|---|---|\n");

        processor.getStateInformation (state);
        processor.session.setKeepKitsByReference (true);
        processor.getStateInformation (referenceState);
    }

    {
        ZembatrixProcessor restored (settings.folder);
        const auto restore = measure ([&] { restored.setStateInformation (state.getData(), (int) state.getSize()); });
        row ("restoring that session in a new processor", restore);
        std::printf ("\nstate of a session that holds it: %.1f MB (%zu bytes)\n", (double) state.getSize() / 1.0e6, state.getSize());
    }

    {
        ZembatrixProcessor restored (settings.folder);
        const auto restore = measure ([&] { restored.setStateInformation (referenceState.getData(), (int) referenceState.getSize()); });
        std::printf ("\n| Measure | Wall | CPU (user + system) | Peak above start |\n|---|---|---|---|\n");
        row ("restoring the session that keeps the kit by reference", restore);
        std::printf ("\nstate of a session that keeps the kit by reference: %.1f kB (%s)\n", (double) referenceState.getSize() / 1.0e3,
                     restored.session.shown().trackMessage.isEmpty() ? "restored" : restored.session.shown().trackMessage.toRawUTF8());
    }

    return 0;
}
