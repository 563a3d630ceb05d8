#include "kitimport/KitImporter.h"

#include <cmath>
#include <map>

namespace zembatrix::kitimporter
{
    namespace
    {
        int countTakes (const kitimport::Instrument& instrument)
        {
            int n = 0;
            for (const auto& layer : instrument.layers)
                n += (int) layer.takes.size();
            return n;
        }
    } // namespace

    std::shared_ptr<const SampleLayers> decodeInstrument (const kitimport::Instrument& instrument, juce::AudioFormatManager& formats,
                                                          juce::StringArray& report, juce::int64& budget, std::atomic<float>* progress,
                                                          int* takesDone, int totalTakes, const std::function<bool()>& shouldStop)
    {
        auto layers = std::make_shared<SampleLayers>();
        layers->name = instrument.name;

        // A take decoded once serves every layer that names the same part of a file.
        std::map<juce::String, CustomSample::Ptr> decoded;

        for (const auto& layer : instrument.layers)
        {
            SampleLayers::Layer built { layer.loVel, layer.hiVel, {} };

            for (const auto& take : layer.takes)
            {
                if (shouldStop && shouldStop())
                    return nullptr;

                if (takesDone != nullptr && progress != nullptr)
                    progress->store ((float) ++*takesDone / (float) juce::jmax (1, totalTakes));

                const auto key = take.file.getFullPathName() + "#" + juce::String (take.offset) + "-" + juce::String (take.end);
                auto sample = decoded.count (key) != 0 ? decoded[key] : CustomSample::Ptr();

                if (sample == nullptr)
                {
                    if (budget <= 0)
                    {
                        report.addIfNotAlreadyThere ("the kit is larger than " + juce::String (maxKitBytes / (1024 * 1024))
                                                     + " MB decoded: " + "the rest was left out");
                        continue;
                    }

                    auto loaded = CustomSample::fromFile (take.file, formats, take.offset, take.end);

                    if (loaded.sample == nullptr)
                    {
                        report.add (instrument.name + ": " + loaded.problem);
                        continue;
                    }

                    if (loaded.sample->decodedBytes() > budget)
                    {
                        report.addIfNotAlreadyThere ("the kit is larger than " + juce::String (maxKitBytes / (1024 * 1024))
                                                     + " MB decoded: " + "the rest was left out");
                        budget = 0;
                        continue;
                    }

                    if (loaded.sample->wasCut)
                        report.add (take.file.getFileName() + " was cut to its first 10 s");

                    budget -= loaded.sample->decodedBytes();
                    sample = loaded.sample;
                    decoded[key] = sample;
                }

                built.takes.push_back ({ sample, take.gainDb, take.pitchCents });
            }

            if (! built.takes.empty())
                layers->layers.push_back (std::move (built));
        }

        return layers->layers.empty() ? nullptr : layers;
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

    Imported import (const juce::File& path, const juce::File& scratchFolder, std::optional<TrackChoice> choice, std::atomic<float>* progress,
                     const std::function<bool()>& shouldStop)
    {
        Imported imported;
        imported.kit = kitimport::readKit (path, scratchFolder);
        imported.report = imported.kit.skipped;

        if (! imported.kit.ignoredOpcodes.isEmpty())
            imported.report.add ("ignored: " + imported.kit.ignoredOpcodes.joinIntoString (", "));

        imported.choice = choice.has_value() ? *choice : kitimport::automaticMapping (imported.kit);

        for (auto& c : imported.choice)
            if (c >= (int) imported.kit.instruments.size())
                c = -1;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        int totalTakes = 0, done = 0;
        for (const auto c : imported.choice)
            if (c >= 0)
                totalTakes += countTakes (imported.kit.instruments[(size_t) c]);

        auto budget = maxKitBytes;

        for (size_t t = 0; t < imported.choice.size(); ++t)
        {
            if (shouldStop && shouldStop())
            {
                imported.report.add ("the import was stopped");
                break;
            }

            if (imported.choice[t] < 0)
                continue;

            const auto& instrument = imported.kit.instruments[(size_t) imported.choice[t]];
            imported.instruments[t] = decodeInstrument (instrument, formats, imported.report, budget, progress, &done, totalTakes, shouldStop);

            if (imported.instruments[t] == nullptr)
                imported.choice[t] = -1;
        }

        imported.chokeGroups = chokeGroupsFor (imported.kit, imported.choice, imported.report);

        if (progress != nullptr)
            progress->store (1.0f);

        return imported;
    }
} // namespace zembatrix::kitimporter
