#include "kitimport/KitImporter.h"
#include "engine/DiskStreamer.h"

#include <cmath>
#include <map>
#include <thread>
#include <vector>

namespace zembatrix::kitimporter
{
    int countTakes (const kitimport::Instrument& instrument)
    {
        int n = 0;
        for (const auto& layer : instrument.layers)
            n += (int) layer.takes.size();
        return n;
    }

    MemoryBudget::MemoryBudget (juce::int64 bytes, int takes)
        : total (bytes),
          reserve (takes > 0 ? juce::jmin (bytes, (juce::int64) takes * (DiskStreamer::headFrames + 4) * (juce::int64) sizeof (float)) : bytes / 2),
          left (bytes)
    {
    }

    namespace
    {

        juce::String keyOf (const kitimport::SampleRef& part)
        {
            auto key = part.file.getFullPathName() + "#" + juce::String (part.offset) + "-" + juce::String (part.end);

            if (part.needsMixing())
            {
                key << "|" << part.gainDb << "/" << part.pitchCents << "/" << part.pan << "/" << part.width << "/" << (int) part.invert << "/"
                    << part.delaySeconds << "/" << part.attack << "/" << part.hold << "/" << part.decay << "/" << part.sustain;

                for (const auto& other : part.alsoSounding)
                    key << "+" << keyOf (other);
            }

            return key;
        }

        // The gain of a one-shot envelope at `t` seconds: a linear attack, a hold, then an
        // exponential fall by 60 dB over the decay time, down to the sustain level.
        float envelopeAt (const kitimport::SampleRef& part, double t)
        {
            if (t < part.attack)
                return (float) (t / part.attack);

            t -= part.attack + part.hold;

            if (t <= 0.0 || part.sustain >= 1.0f)
                return 1.0f;

            const auto fall = part.decay > 0.0 ? std::pow (10.0, -3.0 * t / part.decay) : 0.0;
            return (float) (part.sustain + (1.0 - part.sustain) * fall);
        }

        // The parts of a hit mixed into one take: each part read, tuned against the
        // first (by resampling), delayed, enveloped, phase-inverted, panned and scaled,
        // then summed; the sum is stored at full scale and its level kept in `gainDb`.
        // A hit of silence parts alone gives a short silent take, which chokes and plays
        // nothing.
        CustomSample::Loaded mixTake (const kitimport::SampleRef& take, juce::AudioFormatManager& formats, float& gainDb, float& cents)
        {
            std::vector<const kitimport::SampleRef*> parts { &take };
            for (const auto& other : take.alsoSounding)
                parts.push_back (&other);

            struct Read
            {
                const kitimport::SampleRef* part;
                juce::AudioBuffer<float> audio;
                double rate = 0.0;
            };

            std::vector<Read> reads;
            bool cut = false;
            int bits = 0; // the finest resolution among the parts: the mix keeps it

            for (const auto* part : parts)
            {
                if (part->isSilence())
                    continue;

                Read read { part, {}, 0.0 };
                bool partCut = false;
                int partBits = 24;

                if (auto problem = CustomSample::readAudio (part->file, formats, part->offset, part->end, read.audio, read.rate, partCut, &partBits);
                    problem.isNotEmpty())
                    return { nullptr, problem };

                bits = juce::jmax (bits, partBits);

                cut = cut || partCut;
                reads.push_back (std::move (read));
            }

            const auto name = (take.isSilence() ? juce::String ("silence") : take.file.getFileNameWithoutExtension())
                              + (parts.size() > 1 ? " (" + juce::String ((int) parts.size()) + " parts)" : juce::String());

            if (reads.empty())
            {
                juce::AudioBuffer<float> silence (1, 64);
                silence.clear();
                gainDb = 0.0f;
                cents = 0.0f;
                return CustomSample::fromAudio (silence, 44100.0, name + ".wav");
            }

            // The first part that sounds sets the rate and the tuning of the mix.
            const auto rate = reads.front().rate;
            const auto baseCents = reads.front().part->pitchCents;
            bool stereo = false;

            for (const auto& read : reads)
                stereo = stereo || read.audio.getNumChannels() > 1 || read.part->pan != 0.0f;

            const auto maxLength = (int) (CustomSample::maxSeconds * rate);
            std::vector<juce::AudioBuffer<float>> placed;
            int length = 0;

            for (auto& read : reads)
            {
                const auto& part = *read.part;
                const auto speed = (read.rate / rate) * std::pow (2.0, (part.pitchCents - baseCents) / 1200.0);
                const auto delay = (int) std::lround (part.delaySeconds * rate);
                const auto outLength = juce::jmin (maxLength, delay + (int) std::ceil (read.audio.getNumSamples() / speed));

                if (outLength <= delay)
                    continue;

                juce::AudioBuffer<float> out (stereo ? 2 : 1, outLength);
                out.clear();
                const auto inChannels = read.audio.getNumChannels();

                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                {
                    const auto* in = read.audio.getReadPointer (juce::jmin (ch, inChannels - 1));
                    auto* dest = out.getWritePointer (ch) + delay;
                    const auto count = outLength - delay;

                    if (std::abs (speed - 1.0) < 1.0e-9)
                    {
                        juce::FloatVectorOperations::copy (dest, in, juce::jmin (count, read.audio.getNumSamples()));
                    }
                    else
                    {
                        juce::LagrangeInterpolator resampler;
                        resampler.process (speed, in, dest, count, read.audio.getNumSamples(), 0);
                    }
                }

                // A stereo recording's width, as mid and side.
                if (inChannels > 1 && part.width != 1.0f)
                {
                    auto* left = out.getWritePointer (0);
                    auto* right = out.getWritePointer (1);

                    for (int i = 0; i < outLength; ++i)
                    {
                        const auto mid = 0.5f * (left[i] + right[i]), side = 0.5f * (left[i] - right[i]) * part.width;
                        left[i] = mid + side;
                        right[i] = mid - side;
                    }
                }

                const auto gain = juce::Decibels::decibelsToGain (part.gainDb, -144.0f) * (part.invert ? -1.0f : 1.0f);
                const bool enveloped = part.attack > 0.0 || part.sustain < 1.0f;

                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                {
                    // A balance pan: the centre keeps each channel at full level.
                    const auto side = ch == 0 ? -1.0f : 1.0f;
                    const auto panGain = stereo ? juce::jmin (1.0f, 1.0f + side * part.pan) : 1.0f;
                    auto* samples = out.getWritePointer (ch);

                    for (int i = delay; i < outLength; ++i)
                        samples[i] *= gain * panGain * (enveloped ? envelopeAt (part, (i - delay) / rate) : 1.0f);
                }

                length = juce::jmax (length, outLength);
                placed.push_back (std::move (out));
            }

            juce::AudioBuffer<float> mix (stereo ? 2 : 1, juce::jmax (1, length));
            mix.clear();

            for (const auto& out : placed)
                for (int ch = 0; ch < mix.getNumChannels(); ++ch)
                    mix.addFrom (ch, 0, out, ch, 0, out.getNumSamples());

            // Stored at full scale (FLAC keeps whole numbers), the level goes to the take.
            const auto peak = mix.getMagnitude (0, mix.getNumSamples());
            gainDb = 0.0f;

            if (peak > 0.0f)
            {
                mix.applyGain (0.99f / peak);
                gainDb = juce::Decibels::gainToDecibels (peak / 0.99f, -144.0f);
            }

            cents = baseCents;
            return CustomSample::fromAudio (mix, rate, name + ".wav", cut, bits);
        }
    } // namespace

    namespace
    {
        // Takes `bytes` from what is left of the budget if `keep` stays free; never below
        // 0, so that the mark of a budget gone over (-1) stays.
        bool takeFromBudget (MemoryBudget& budget, juce::int64 bytes, juce::int64 keep)
        {
            for (auto left = budget.left.load(); left - bytes >= keep;)
                if (budget.left.compare_exchange_weak (left, left - bytes))
                    return true;

            return false;
        }
    } // namespace

    std::shared_ptr<const SampleLayers> decodeInstrument (const kitimport::Instrument& instrument, juce::AudioFormatManager& formats,
                                                          juce::StringArray& report, MemoryBudget& budget, std::atomic<float>* progress,
                                                          std::atomic<int>* takesDone, int totalTakes, const std::function<bool()>& shouldStop,
                                                          const SampleLayers::Source& source)
    {
        auto layers = std::make_shared<SampleLayers>();
        layers->name = instrument.name;
        layers->source = source;
        layers->velocityGains = instrument.velocityGains;
        layers->polyphony = juce::jlimit (0, SampleLayers::maxPolyphony, instrument.polyphony);
        layers->offSeconds = instrument.offSeconds > 0.0 ? (float) juce::jlimit (0.001, SampleLayers::maxOffSeconds, instrument.offSeconds) : -1.0f;

        // A take decoded once serves every layer that names the same part of a file (or
        // the same mix of parts).
        struct Decoded
        {
            CustomSample::Ptr sample;
            float gainDb = 0.0f, cents = 0.0f;
        };

        std::map<juce::String, Decoded> decoded;

        // The takes as decoded, kept until the instrument is done even where a compact or
        // streamed form replaces them: freeing a take's floats each time would make the
        // allocator hand its memory back to the system and fault it in again for the
        // next take, which costs more than the decoding itself on some machines.
        std::vector<CustomSample::Ptr> decodedForm;

        for (const auto& layer : instrument.layers)
        {
            SampleLayers::Layer built { layer.loVel, layer.hiVel, {} };

            for (const auto& take : layer.takes)
            {
                if (shouldStop && shouldStop())
                    return nullptr;

                if (takesDone != nullptr && progress != nullptr)
                    progress->store ((float) (takesDone->fetch_add (1) + 1) / (float) juce::jmax (1, totalTakes));

                const auto key = keyOf (take);
                auto sample = decoded.count (key) != 0 ? decoded[key].sample : CustomSample::Ptr();
                auto gainDb = take.gainDb, cents = take.pitchCents;

                if (sample != nullptr)
                {
                    gainDb = decoded[key].gainDb;
                    cents = decoded[key].cents;
                }

                if (sample == nullptr)
                {
                    // Over the budget (marked by a negative one): the instrument stops
                    // here, and the caller says so.
                    if (budget.isOver())
                        return nullptr;

                    auto loaded = take.needsMixing() ? mixTake (take, formats, gainDb, cents)
                                                     : CustomSample::fromFile (take.file, formats, take.offset, take.end);

                    if (loaded.sample == nullptr)
                    {
                        report.add (instrument.name + ": " + loaded.problem);
                        continue;
                    }

                    // Taken from the kit's budget, which the tracks decoding beside this
                    // one share. A take that does not fit is streamed from disk, and only
                    // its head taken from the budget; when not even that fits, nothing is.
                    // A take held whole is held in 16 bits where its audio is exactly that.
                    decodedForm.push_back (loaded.sample);

                    if (auto compact = loaded.sample->compacted(); takeFromBudget (budget, compact->decodedBytes(), budget.reserve))
                    {
                        loaded.sample = compact;
                    }
                    else
                    {
                        auto streamed = loaded.sample->streamed (budget.streamed);

                        if (streamed == nullptr || streamed == loaded.sample || ! takeFromBudget (budget, streamed->decodedBytes(), 0))
                        {
                            budget.left.store (-1);
                            return nullptr;
                        }

                        loaded.sample = streamed;
                    }

                    if (loaded.sample->wasCut)
                        report.add (take.file.getFileName() + " was cut to its first 10 s");

                    sample = loaded.sample;
                    decoded[key] = { sample, gainDb, cents };
                }

                // Within what a layout that states and user kits keep can hold.
                built.takes.push_back (
                    { sample, juce::jlimit (-120.0f, 24.0f, gainDb), juce::jlimit (-4800.0f, 4800.0f, cents), take.randomLo, take.randomHi });
            }

            if (! built.takes.empty())
                layers->layers.push_back (std::move (built));
        }

        return layers->layers.empty() ? nullptr : layers;
    }

    void onEveryCore (const std::function<void()>& work)
    {
        const auto helpers = (int) juce::jlimit (0u, (unsigned) numTracks - 1, std::thread::hardware_concurrency() - 1);
        std::vector<std::thread> threads;

        for (int h = 0; h < helpers; ++h)
            threads.emplace_back (work);

        work();

        for (auto& thread : threads)
            thread.join();
    }

    std::array<int, numTracks> chokeGroupsFor (const kitimport::Kit& kit, const TrackChoice& choice, juce::StringArray& report)
    {
        std::array<int, numTracks> groups {};
        std::map<int, std::vector<size_t>> tracksOfGroup;

        for (size_t t = 0; t < choice.size(); ++t)
            if (choice[t] >= 0 && choice[t] < (int) kit.instruments.size() && kit.instruments[(size_t) choice[t]].chokeGroup != 0)
                tracksOfGroup[kit.instruments[(size_t) choice[t]].chokeGroup].push_back (t);

        int next = 1;
        for (const auto& [kitGroup, tracks] : tracksOfGroup)
        {
            juce::ignoreUnused (kitGroup);

            if (tracks.size() < 2)
                continue;

            if (next > numChokeGroups)
            {
                report.addIfNotAlreadyThere ("only four choke groups: the kit's others were left out");
                break;
            }

            for (const auto t : tracks)
                groups[t] = next;

            ++next;
        }

        return groups;
    }

    float volumeFor (const kitimport::Instrument& instrument) { return juce::jlimit (0.0f, 1.0f, 0.8f * instrument.gain); }
    float panFor (const kitimport::Instrument& instrument) { return juce::jlimit (0.0f, 1.0f, instrument.pan); }

    juce::String tooLargeMessage (juce::int64 budgetBytes)
    {
        return "not imported: the tracks' instruments need more than " + juce::String (budgetBytes / (1024 * 1024))
               + " MB of memory, the limit for imported kits (the panel's menu sets it)";
    }

    Imported import (const juce::File& path, const juce::File& scratchFolder, std::optional<TrackChoice> choice, std::atomic<float>* progress,
                     const std::function<bool()>& shouldStop, juce::int64 budgetBytes)
    {
        Imported imported;
        imported.source = path;
        imported.kit = kitimport::readKit (path, scratchFolder);
        imported.report = imported.kit.skipped;

        if (! imported.kit.ignoredOpcodes.isEmpty())
            imported.report.add ("ignored: " + imported.kit.ignoredOpcodes.joinIntoString (", "));

        imported.choice = choice.has_value() ? *choice : kitimport::automaticMapping (imported.kit);

        for (auto& c : imported.choice)
            if (c >= (int) imported.kit.instruments.size())
                c = -1;

        int totalTakes = 0;
        std::atomic<int> done { 0 };
        for (const auto c : imported.choice)
            if (c >= 0)
                totalTakes += countTakes (imported.kit.instruments[(size_t) c]);

        // The tracks' instruments decode in parallel, on as many threads as the machine
        // has cores (never the message or the audio thread: this runs on the import's
        // own thread, or the caller's). Each keeps its own report, joined in track order,
        // so that the report reads the same however the work was shared.
        MemoryBudget budget { budgetBytes, totalTakes };
        std::atomic<size_t> nextTrack { 0 };
        std::atomic<bool> stopped { false };
        std::array<juce::StringArray, numTracks> reports;

        const auto work = [&] {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            for (auto t = nextTrack.fetch_add (1); t < imported.choice.size(); t = nextTrack.fetch_add (1))
            {
                if (stopped.load() || (shouldStop && shouldStop()) || budget.isOver())
                {
                    stopped.store (true);
                    break;
                }

                if (imported.choice[t] < 0)
                    continue;

                const auto& instrument = imported.kit.instruments[(size_t) imported.choice[t]];
                imported.instruments[t] = decodeInstrument (instrument, formats, reports[t], budget, progress, &done, totalTakes, shouldStop,
                                                            { path.getFullPathName(), imported.choice[t] });
            }
        };

        onEveryCore (work);

        // Over the budget, the kit is not imported at all: no track is left with part of
        // an instrument, and the memory is given back at once.
        if (budget.isOver())
        {
            imported.instruments = {};
            imported.choice.fill (-1);
            imported.report = { tooLargeMessage (budgetBytes) }; // the one thing to say of it
            imported.tooLarge = true;

            if (progress != nullptr)
                progress->store (1.0f);

            return imported;
        }

        for (size_t t = 0; t < imported.choice.size(); ++t)
        {
            for (const auto& line : reports[t])
                imported.report.addIfNotAlreadyThere (line);

            if (imported.instruments[t] == nullptr)
                imported.choice[t] = -1;
        }

        if (stopped.load() || (shouldStop && shouldStop()))
            imported.report.add ("the import was stopped");

        imported.chokeGroups = chokeGroupsFor (imported.kit, imported.choice, imported.report);

        if (progress != nullptr)
            progress->store (1.0f);

        return imported;
    }
} // namespace zembatrix::kitimporter
