#include "model/Session.h"

#include "parameters/ParameterTable.h"
#include "state/StateDocument.h"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace
{
    juce::String instAttribute (int t) { return "inst" + juce::String (t); }
    juce::String noteAttribute (int t) { return "note" + juce::String (t); }
    juce::String chokeAttribute (int t) { return "choke" + juce::String (t); }
    juce::String outputAttribute (int t) { return "out" + juce::String (t); }

    const char* const kitAttribute = "disKit";
    const char* const expressiveAttribute = "expressive";
    const char* const grooveAttribute = "groove";
    const char* const grooveModeAttribute = "grooveMode";
    const char* const grooveTempoAttribute = "grooveTempo";
    const char* const kitReferenceAttribute = "kitRefs";

    // The free tempo as a document keeps it: a whole number of BPM, 40 to 240; anything
    // else reads as the default.
    double readGrooveTempo (const juce::XmlElement& xml)
    {
        const auto text = xml.getStringAttribute (grooveTempoAttribute);
        const auto value = text.getIntValue();
        return text.isNotEmpty() && text.length() <= 3 && text.containsOnly ("0123456789") && value >= (int) GroovePlayer::minTempo
                       && value <= (int) GroovePlayer::maxTempo
                   ? (double) value
                   : GroovePlayer::defaultTempo;
    }

    using namespace zembatrix::state;
} // namespace

void Session::writeState (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (modelLock);

    // The tree carries whatever the last document read held; the current values are
    // written over it.
    auto xml = valueTreeState.copyState().createXml();

    if (xml == nullptr)
        return;

    // A track's shaping, and how the groove plays, are written only where they are not
    // the default, so that a document that uses neither is what it always was. The
    // groove's number says no more than the groove written below, and Fill is a moment:
    // neither is written.
    for (const auto& row : zembatrix::parameterTable)
    {
        if (! zembatrix::isShapeParameter (row) && ! zembatrix::isGrooveParameter (row))
            continue;

        const bool never = row.field == zembatrix::Field::grooveChoice || row.field == zembatrix::Field::grooveFill;

        if (auto* param = xml->getChildByAttribute ("id", row.id);
            param != nullptr && (never || (float) param->getDoubleAttribute ("value") == row.defaultValue))
            xml->removeChildElement (param, true);
    }

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        xml->setAttribute (instAttribute (t), tracks.instrumentNames[(size_t) t]);
        xml->setAttribute (noteAttribute (t), tracks.selectedNotes[(size_t) t]);
    }

    xml->setAttribute (kitAttribute, shown().kitName);

    // Choke groups, outputs and the switch only where they are not the default, so that
    // documents that use none of them stay what they were (and none carries an old
    // value on).
    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto group = engine.chokeGroups[(size_t) t].load();
        setOrRemove (*xml, chokeAttribute (t), juce::String (group), group == 0);
        setOrRemove (*xml, outputAttribute (t), "1", ! engine.ownOutputs[(size_t) t].load());
    }

    setOrRemove (*xml, expressiveAttribute, "1", ! tracks.expressive);
    setOrRemove (*xml, kitReferenceAttribute, "1", ! kitsByReference);

    // The groove, its mode and its free tempo, each only when not the default (none,
    // following the host, 120).
    const auto groove = groovePlayer.chosen();
    const auto tempo = juce::roundToInt (groovePlayer.freeTempo());
    setOrRemove (*xml, grooveAttribute,
                 groove >= 0 ? juce::String (zembatrix::grooves::groove (groove).style) + "/" + zembatrix::grooves::groove (groove).name
                             : juce::String(),
                 groove < 0);
    setOrRemove (*xml, grooveModeAttribute, "free", ! groovePlayer.isFree());
    setOrRemove (*xml, grooveTempoAttribute, juce::String (tempo), tempo == (int) GroovePlayer::defaultTempo);

    // Own samples travel inside the document, one child each, so that the session plays
    // the same anywhere; a document without any is what it always was.
    xml->deleteAllChildElementsWithTagName (CustomSample::xmlTag);
    const auto& samples = tracks.customSamples;
    const bool anyOwnSample = std::any_of (samples.begin(), samples.end(), [] (const auto& s) { return s != nullptr; });

    // A track with layers names them in its sample's "layers"; their other takes follow,
    // each once, as elements that readers without layers pass over. Kept by reference, an
    // imported instrument's sample element names its kit and place in it and holds no
    // audio, and its takes are not written.
    const auto& layers = tracks.sampleLayers;
    const auto byReference = [this, &samples, &layers] (size_t t) {
        return kitsByReference && layers[t] != nullptr && samples[t] != nullptr && layers[t]->main() == samples[t] && layers[t]->source.isKnown();
    };

    const auto writeSamples = [&samples, &layers, &byReference] (juce::OutputStream& out) {
        juce::StringArray written;

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            const auto& sample = samples[(size_t) t];
            const auto& trackLayers = layers[(size_t) t];

            if (sample == nullptr)
                continue;

            if (byReference ((size_t) t))
            {
                juce::XmlElement reference (CustomSample::xmlTag);
                reference.setAttribute ("track", t);
                reference.setAttribute ("file", sample->fileName);
                reference.setAttribute ("hash", sample->hash);
                reference.setAttribute ("layers", trackLayers->describe());
                reference.setAttribute ("kit", trackLayers->source.kit);
                reference.setAttribute ("instrument", trackLayers->source.instrument);
                out << reference.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
                continue;
            }

            if (trackLayers != nullptr && trackLayers->main() == sample)
                sample->writeXml (out, t, "layers", trackLayers->describe());
            else
                sample->writeXml (out, t);

            written.addIfNotAlreadyThere (sample->hash);
        }

        for (size_t t = 0; t < layers.size(); ++t)
            if (layers[t] != nullptr && ! byReference (t))
                for (const auto& take : layers[t]->samples())
                    if (! written.contains (take->hash))
                    {
                        take->writeXml (out, -1);
                        written.add (take->hash);
                    }
    };

    write (*xml, anyOwnSample ? std::function<void (juce::OutputStream&)> (writeSamples) : nullptr, destData);
}

bool Session::isAcceptedStateDocument (const void* data, int sizeInBytes) const
{
    const auto document = read (data, sizeInBytes, CustomSample::xmlTag);
    return document.root != nullptr && document.root->hasTagName (valueTreeState.state.getType().toString());
}

std::vector<Session::SampleProblem> Session::lastRestoreProblems() const
{
    const juce::ScopedLock sl (modelLock);
    return restoreProblems;
}

void Session::readState (const void* data, int sizeInBytes)
{
    const juce::ScopedLock sl (modelLock);

    const auto document = read (data, sizeInBytes, CustomSample::xmlTag);
    const auto& xml = document.root;
    const auto wasExpressive = tracks.expressive;
    restoreProblems.clear();

    // A rejected document changes nothing: every track reloads what it plays now, own
    // samples included (a name alone would turn an own sample called "Surdo" into the
    // catalogue's Surdo).
    auto sources = tracks.currentSources();

    if (xml != nullptr && xml->hasTagName (valueTreeState.state.getType().toString()))
    {
        sources = {};
        std::array<CustomSample::Ptr, zembatrix::numTracks> samples;

        // Documents from before expressive hits existed play as they always did.
        tracks.expressive = readSmallSetting (*xml, expressiveAttribute, 1) == 1;
        kitsByReference = readSmallSetting (*xml, kitReferenceAttribute, 1) == 1;

        // Documents without grooves, and values no version writes, give the defaults.
        const auto groove = zembatrix::grooves::indexOf (xml->getStringAttribute (grooveAttribute).toStdString());
        if (groove != groovePlayer.chosen())
            groovePlayer.choose (groove);

        groovePlayer.setFree (xml->getStringAttribute (grooveModeAttribute) == "free");
        groovePlayer.setFreeTempo (readGrooveTempo (*xml));

        // Own samples first: a damaged one leaves its track with the sound it has. They
        // never reach the parameter tree, which would carry them into every later document.
        struct Decoding
        {
            const juce::XmlElement* element;
            std::string_view text;
            int track;
            CustomSample::Loaded loaded;
        };

        std::vector<Decoding> decodings;
        std::vector<const juce::XmlElement*> references; // instruments kept by reference to their kit
        size_t index = 0;

        // Tracks' samples, and the further takes of tracks' layers (no track: -1).
        for (auto* element : xml->getChildWithTagNameIterator (CustomSample::xmlTag))
        {
            const auto text = index < document.sampleTexts.size() ? document.sampleTexts[index++] : std::string_view();
            const auto t = CustomSample::trackIndexOf (*element);

            if (t >= 0 && element->hasAttribute ("kit"))
                references.push_back (element);
            else if (t >= 0 || element->getStringAttribute ("take") == "1")
                decodings.push_back ({ element, text, t, {} });
        }

        // Decoding long samples is most of a session's opening: two threads share it.
        const auto decode = [&decodings] (size_t first) {
            for (auto i = first; i < decodings.size(); i += 2)
                decodings[i].loaded = CustomSample::fromXml (*decodings[i].element, decodings[i].text.data(), decodings[i].text.size());
        };

        if (decodings.size() > 1)
        {
            std::thread helper (decode, 1);
            decode (0);
            helper.join();
        }
        else
        {
            decode (0);
        }

        std::map<juce::String, CustomSample::Ptr> takesByHash;

        for (const auto& d : decodings)
        {
            if (d.loaded.sample != nullptr)
                takesByHash[d.loaded.sample->hash] = d.loaded.sample;

            if (d.track < 0)
                continue;

            samples[(size_t) d.track] = d.loaded.sample;
            sources[(size_t) d.track] = d.loaded.sample != nullptr ? TrackSetup::Source::ownSample : TrackSetup::Source::keep;

            if (d.loaded.sample == nullptr)
                restoreProblems.push_back ({ d.track + 1, d.element->getStringAttribute ("file"), d.loaded.problem });
        }

        // The layers of tracks that have them, from the takes decoded; a take that is
        // damaged is left out and said.
        std::array<std::shared_ptr<const SampleLayers>, zembatrix::numTracks> layers;

        for (const auto& d : decodings)
        {
            if (d.track < 0 || d.loaded.sample == nullptr || ! d.element->hasAttribute ("layers"))
                continue;

            juce::StringArray missing;
            const auto find = [&takesByHash] (const juce::String& hash) {
                const auto found = takesByHash.find (hash);
                return found != takesByHash.end() ? found->second : CustomSample::Ptr();
            };

            layers[(size_t) d.track] = SampleLayers::fromDescription (d.element->getStringAttribute ("layers"),
                                                                      xml->getStringAttribute (instAttribute (d.track)), find, missing);

            if (! missing.isEmpty())
                restoreProblems.push_back ({ d.track + 1, d.element->getStringAttribute ("file"),
                                             juce::String (missing.size()) + " of its layers' takes are damaged or missing" });

            // A layout whose main take is not the track's sample cannot be trusted.
            if (layers[(size_t) d.track] != nullptr && layers[(size_t) d.track]->main() != d.loaded.sample)
                layers[(size_t) d.track] = nullptr;
        }

        // Instruments kept by reference are read again from their kits. A kit that is not
        // there, or not as it was, leaves the track with the sound it has and its other
        // settings, and is named.
        std::vector<KitReference> asked;
        for (const auto* element : references)
            asked.push_back (
                { element->getStringAttribute ("kit"), element->getIntAttribute ("instrument", -1), element->getStringAttribute ("layers") });

        std::vector<juce::String> problems;
        const auto found = layersFromKits (asked, problems);

        for (size_t r = 0; r < references.size(); ++r)
        {
            const auto* element = references[r];
            const auto t = (size_t) CustomSample::trackIndexOf (*element);

            if (found[r] != nullptr && found[r]->main()->hash == element->getStringAttribute ("hash"))
            {
                samples[t] = found[r]->main();
                layers[t] = found[r];
                sources[t] = TrackSetup::Source::ownSample;
            }
            else
            {
                sources[t] = TrackSetup::Source::keep;
                restoreProblems.push_back (
                    { (int) t + 1, element->getStringAttribute ("file"), problems[r].isNotEmpty() ? problems[r] : juce::String ("kit changed") });
            }
        }

        xml->deleteAllChildElementsWithTagName (CustomSample::xmlTag);

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            const auto i = (size_t) t;
            tracks.instrumentNames[i] = xml->getStringAttribute (instAttribute (t));
            tracks.selectedNotes[i] = readIntegerLikeAtoi (xml->getStringAttribute (noteAttribute (t)));
            engine.chokeGroups[i] = readSmallSetting (*xml, chokeAttribute (t), zembatrix::numChokeGroups);
            engine.ownOutputs[i] = readSmallSetting (*xml, outputAttribute (t), 1) == 1;

            if (sources[i] == TrackSetup::Source::ownSample)
            {
                tracks.customSamples[i] = samples[i];
                tracks.sampleLayers[i] = layers[i];
            }
        }

        // A first note of 0 marks a document without notes.
        if (tracks.selectedNotes[0] == 0)
        {
            tracks.selectedNotes = zembatrix::defaultNotes;

            for (auto& kit : kits.kits)
                for (size_t t = 0; t < kit.tracks.size(); ++t)
                    kit.tracks[t].note = zembatrix::defaultNotes[t];
        }

        const auto kitName = xml->getStringAttribute (kitAttribute);

        // A document leaves out the shaping and the groove's playing that are at their
        // defaults (all of it, when it was written before they existed): what it leaves
        // out is the default, not whatever was there before. The groove's number is the
        // groove's, read above.
        for (const auto& row : zembatrix::parameterTable)
        {
            const bool isChoice = row.field == zembatrix::Field::grooveChoice;

            if ((zembatrix::isShapeParameter (row) || zembatrix::isGrooveParameter (row))
                && (isChoice || xml->getChildByAttribute ("id", row.id) == nullptr))
            {
                auto* param = xml->getChildByAttribute ("id", row.id);
                if (param == nullptr)
                    param = xml->createNewChildElement ("PARAM");

                param->setAttribute ("id", row.id);
                param->setAttribute ("value", isChoice ? (double) zembatrix::grooves::placeInStyle (groove) : (double) row.defaultValue);
            }
        }

        makeParameterValuesLegal (*xml, valueTreeState);
        valueTreeState.replaceState (juce::ValueTree::fromXml (*xml));
        showKitName (kitName);

        // The track line says what is true of this document: a sample that could not
        // be used, or nothing.
        // A kit kept by reference that is missing or changed is named, with its tracks.
        juce::StringArray damaged, lines;
        std::map<juce::String, juce::StringArray> tracksOfKitProblem;

        for (const auto& problem : restoreProblems)
        {
            if (problem.reason.startsWith ("kit "))
                tracksOfKitProblem[problem.reason].add (juce::String (problem.trackNumber));
            else
                damaged.add (juce::String (problem.trackNumber));
        }

        for (const auto& [reason, trackNumbers] : tracksOfKitProblem)
            lines.add (reason.substring (0, 1).toUpperCase() + reason.substring (1) + " (track " + trackNumbers.joinIntoString (", ")
                       + " keeps its other settings)");

        if (! damaged.isEmpty())
            lines.add ("Sample damaged on track " + damaged.joinIntoString (", "));

        showTrackMessage (lines.joinIntoString ("; "));
    }

    // Without a first instrument nothing is reloaded: the tracks keep their recordings
    // (played the new way when the switch changed) and their buttons what they showed.
    const bool reload = tracks.instrumentNames[0].isNotEmpty();

    if (reload)
        tracks.loadTracks (sources);
    else if (tracks.expressive != wasExpressive)
        tracks.rebuildTrackSounds();

    tracks.rebuildWhereReverseChanged();

    showTracks (reload);
    announce();
}
