/*
 * Turns a Hydrogen drumkit.xml into a Kit. Both entry points, one for text and one for a file, end
 * in readHydrogenString, which parses the document, checks its root and passes each instrument
 * node to readHydrogenInstrument. That collects the layers of each component separately, and
 * combined then merges them into one list of velocity ranges. Trouble does not throw here:
 * messages go to kit.skipped, and a kit that could not be read comes back without instruments.
 */
#include "kitimport/ImportCommon.h"

#include "state/XmlReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// Hydrogen drumkits: drumkit.xml in either of Hydrogen's layouts.
namespace zembatrix::kitimport
{
    using namespace detail;

    namespace
    {
        // The text of a child element, trimmed, and as a number.
        std::optional<std::string> textOf (const xml::Document& xml, const xml::Node& parent, std::string_view name)
        {
            // A missing element gives nothing, while one that is present but empty gives an empty
            // string; callers choose their own default with value_or.
            if (auto text = xml.childText (parent, name))
                return std::string (trimmed (*text));

            return {};
        }

        std::optional<double> numberOf (const xml::Document& xml, const xml::Node& parent, std::string_view name)
        {
            if (auto text = textOf (xml, parent, name))
                return parseNumber (*text);

            return {};
        }

        // Maps 0..1 to 0..127, rounding halves up: 0.5 gives 63.5 and so 64. Values outside are
        // clamped first.
        int velocityFromFraction (double fraction) { return (int) std::lround (clampTo (fraction, 0.0, 1.0) * 127.0); }

        // The layers of an instrument whose components all sound: the velocity ranges of
        // every component cut at each boundary, each range holding the layer of every
        // component that covers it, and each take the components' takes in turn mixed
        // together (the first component's leads).
        std::vector<Layer> combined (const std::map<int, std::vector<Layer>>& components)
        {
            // A single component needs no cutting, so its layers pass through as they are,
            // overlaps included.
            if (components.size() == 1)
                return components.begin()->second;

            // Each bound is the first velocity of a range, so 128 closes the last one at 127. With
            // layers 1-64 and 65-127 in one component and 1-100 and 101-127 in another, the bounds
            // 1, 65, 101, 128 give the ranges 1-64, 65-100 and 101-127.
            std::set<int> bounds { 1, 128 };

            for (const auto& [number, layers] : components)
                for (const auto& layer : layers)
                {
                    bounds.insert (layer.loVel);
                    bounds.insert (layer.hiVel + 1);
                }

            std::vector<Layer> out;
            std::vector<const Layer*> previous;

            for (auto b = bounds.begin(); std::next (b) != bounds.end(); ++b)
            {
                const auto lo = *b, hi = *std::next (b) - 1;
                // Points into components, which does not change while this runs.
                std::vector<const Layer*> found;

                // Since the ranges are cut at every layer boundary, a layer covers a range wholly
                // or not at all. The break leaves the inner loop alone, so each component gives at
                // most its first match, and the map's order puts the lowest component number in
                // front. Layers without takes are passed over, which keeps the modulo below from
                // dividing by zero.
                for (const auto& [number, layers] : components)
                    for (const auto& layer : layers)
                        if (! layer.takes.empty() && layer.loVel <= lo && layer.hiVel >= hi)
                        {
                            found.push_back (&layer);
                            break;
                        }

                // Velocities that no component covers stay a gap.
                if (found.empty())
                    continue;

                // A cut may come from a layer that was not picked. If one component has 1-127
                // followed by 40-80 and the other 1-127, the cuts at 40 and 81 change nothing, and
                // the three ranges grow back into one.
                if (found == previous && ! out.empty() && out.back().hiVel + 1 == lo)
                {
                    out.back().hiVel = hi;
                    continue;
                }

                previous = found;
                Layer layer;
                layer.loVel = lo;
                layer.hiVel = hi;
                size_t count = 0;

                // The longest list of takes sets the count; shorter ones start over. With three
                // takes and two, the pairs are 0+0, 1+1 and 2+0.
                for (const auto* each : found)
                    count = std::max (count, each->takes.size());

                for (size_t k = 0; k < count && (int) k < maxTakes; ++k)
                {
                    // A copy, since the same take may lead several ranges, each with different
                    // companions.
                    auto take = found.front()->takes[k % found.front()->takes.size()];

                    for (size_t c = 1; c < found.size(); ++c)
                        take.alsoSounding.push_back (found[c]->takes[k % found[c]->takes.size()]);

                    layer.takes.push_back (std::move (take));
                }

                out.push_back (std::move (layer));

                // Cutting can yield more ranges than any component had layers. They are built from
                // soft to loud, so the loudest are the ones dropped.
                if ((int) out.size() >= maxLayers)
                    break;
            }

            return out;
        }

        // Reads one instrument and adds it to the kit at the very end, once it has a usable layer.
        // Missing values take defaults, so a sparse node still works. position counts from 0 and
        // serves just to name an instrument that has no name.
        void readHydrogenInstrument (const xml::Document& xml, const xml::Node& node, int position, const juce::File& folder, Kit& kit,
                                     Report& report)
        {
            Instrument instrument;
            instrument.name = fromUtf8 (textOf (xml, node, "name").value_or ("")).substring (0, maxShownName).trim();

            if (instrument.name.isEmpty())
                instrument.name = "Instrument " + juce::String (position + 1);

            const auto label = "instrument " + quoted (instrument.name);

            // A note that is missing or out of range leaves the default of Instrument in place.
            if (auto note = numberOf (xml, node, "midiOutNote"); note && *note >= 0.0 && *note <= 127.0)
                instrument.midiNote = (int) std::lround (*note);

            const auto volume = numberOf (xml, node, "volume").value_or (1.0);
            const auto gain = numberOf (xml, node, "gain").value_or (1.0);
            // The product is limited, not each factor: volume 0.8 and gain 1.5 give 1.2.
            instrument.gain = (float) clampTo (volume * gain, 0.0, 4.0);

            if (auto pan = numberOf (xml, node, "pan"))
            {
                // From -1..1 to 0..1, so that -1 becomes 0, the centre 0.5, and 1 stays 1.
                instrument.pan = (float) ((clampTo (*pan, -1.0, 1.0) + 1.0) * 0.5);
            }
            else
            {
                // Kits without "pan" give two channel levels; the position is the right one's
                // share of their sum. 1.0 left and 0.5 right give about 0.33. Two zeros have no
                // ratio and count as centre.
                const auto left = clampTo (numberOf (xml, node, "pan_L").value_or (1.0), 0.0, 1.0);
                const auto right = clampTo (numberOf (xml, node, "pan_R").value_or (1.0), 0.0, 1.0);
                instrument.pan = left + right > 0.0 ? (float) (right / (left + right)) : 0.5f;
            }

            // Group 0 in the file becomes 1 here. A negative number, Hydrogen's mark for no group,
            // leaves the default, and the upper limit keeps the rounded value within an int.
            if (auto group = numberOf (xml, node, "muteGroup"); group && *group >= 0.0 && *group < 1.0e6)
                instrument.chokeGroup = (int) std::lround (*group) + 1;

            // The instrument's own transposition applies to every layer.
            const auto pitchOffset = numberOf (xml, node, "pitchOffset").value_or (0.0);

            // The layers: directly in the instrument (older kits), or in its components
            // (newer kits), whose own gain applies to their layers. The oldest kits name
            // one file in the instrument itself.
            struct LayerNode
            {
                // Points into the parsed document, so these entries are good just as long as it
                // lives.
                const xml::Node* node;
                double componentGain;
                bool fileOnly; // the instrument itself: only its file name describes the layer
                int component; // which component it belongs to (0 for the instrument's own)
            };

            std::vector<LayerNode> layerNodes;

            for (auto* layer : xml.children (node, "layer"))
                layerNodes.push_back ({ layer, 1.0, false, 0 });

            // Numbered from 1 in document order; an id in the file is not consulted. 0 stays
            // reserved for layers directly in the instrument, which therefore sound together with
            // those of the components if a kit has both.
            int componentNumber = 0;

            for (auto* component : xml.children (node, "instrumentComponent"))
            {
                const auto componentGain = clampTo (numberOf (xml, *component, "gain").value_or (1.0), 0.0, 16.0);
                ++componentNumber;

                for (auto* layer : xml.children (*component, "layer"))
                    layerNodes.push_back ({ layer, componentGain, false, componentNumber });
            }

            // Applies when no layer was found anywhere; the instrument node then stands in for its
            // own single layer.
            if (layerNodes.empty() && xml.child (node, "filename") != nullptr)
                layerNodes.push_back ({ &node, 1.0, true, 0 });

            // Each component's layers on their own first: a hit sounds one layer of
            // every component together (Hydrogen's microphones or articulations).
            std::map<int, std::vector<Layer>> components;

            // Limits the instrument as a whole, all components together, before any sample file is
            // looked up.
            const size_t maxLayerNodes = (size_t) maxLayers * (size_t) maxTakes;

            if (layerNodes.size() > maxLayerNodes)
            {
                report.add (label + ": more than " + juce::String ((int) maxLayerNodes) + " samples; the rest left out");
                layerNodes.resize (maxLayerNodes);
            }

            for (const auto& layerNode : layerNodes)
            {
                const auto& l = *layerNode.node;
                const auto file = sampleFile (folder, fromUtf8 (textOf (xml, l, "filename").value_or ("")), report);

                // The other layers still count; an instrument is given up just when none is left.
                if (! file)
                    continue;

                // For the oldest kits l is the instrument node, whose "gain" is already in
                // instrument.gain; reading it again here would apply it twice.
                auto layerValue = [&] (std::string_view name, double fallback) {
                    return layerNode.fileOnly ? fallback : numberOf (xml, l, name).value_or (fallback);
                };

                // Velocity 0 is no hit, so both ends are at least 1: the fractions 0 to 0.5 give
                // 1-64, and the defaults give 1-127.
                int lo = std::max (1, velocityFromFraction (layerValue ("min", 0.0)));
                int hi = std::max (1, velocityFromFraction (layerValue ("max", 1.0)));

                if (lo > hi)
                    std::swap (lo, hi);

                SampleRef take;
                take.file = *file;
                // The layer's and component's gains are linear factors, so they are multiplied
                // before going to decibels. The instrument's own gain stays separate.
                take.gainDb = linearToDb (layerValue ("gain", 1.0) * layerNode.componentGain);
                // Both values are in semitones: pitch -1.5 with an offset of 2 gives 50 cents. The
                // limit is 48 semitones either way.
                take.pitchCents = (float) clampTo ((layerValue ("pitch", 0.0) + pitchOffset) * 100.0, -4800.0, 4800.0);

                // Creates the component's entry on first use, so a component without any usable
                // file never appears and does not count in combined.
                auto& layers = components[layerNode.component];
                // Layers with exactly the same range are alternative takes of one layer: two
                // layers that both span 0 to 1 become a single 1-127 with two takes. Ranges that
                // merely overlap stay apart.
                auto same =
                    std::find_if (layers.begin(), layers.end(), [&] (const Layer& existing) { return existing.loVel == lo && existing.hiVel == hi; });

                if (same == layers.end())
                {
                    if ((int) layers.size() >= maxLayers)
                    {
                        report.add (label + ": more than " + juce::String (maxLayers) + " velocity layers; the rest left out");
                        // Goes on instead of stopping, because later nodes may still add takes to
                        // an existing range or belong to another component.
                        continue;
                    }

                    Layer layer;
                    layer.loVel = lo;
                    layer.hiVel = hi;
                    layers.push_back (std::move (layer));
                    // push_back may have moved the vector's storage, so the iterator is taken
                    // anew.
                    same = layers.end() - 1;
                }

                if ((int) same->takes.size() >= maxTakes)
                {
                    report.add (label + ": more than " + juce::String (maxTakes) + " takes in one layer; the rest left out");
                    continue;
                }

                same->takes.push_back (take);
            }

            instrument.layers = combined (components);

            if (instrument.layers.empty())
            {
                report.add (label + ": no usable layer");
                return;
            }

            // A single component's layers are still in file order here.
            sortLayers (instrument.layers);
            kit.instruments.push_back (std::move (instrument));
        }

        // Expects UTF-8. The folder is where sample names are looked up, and its name serves as
        // the kit's until the document gives one.
        Kit readHydrogenString (const std::string& text, const juce::File& folder)
        {
            Kit kit;
            kit.name = folder.getFileName();
            Report report (kit.skipped);

            // Tested before parsing, so an oversized text costs no parsing time or memory.
            if (text.size() > maxTextBytes)
            {
                report.add ("drumkit.xml is too large");
                return kit;
            }

            // Kits written by hand or by other tools may carry comments and processing
            // instructions; the text is UTF-8 by now, whatever the file declared.
            xml::Limits limits;
            limits.form = xml::Form::any;
            limits.maxDepth = maxXmlDepth;
            limits.maxElements = maxXmlNodes;
            const auto xml = xml::parseUtf8 (text.data(), text.size(), limits);

            if (! xml.ok())
            {
                report.add ("drumkit.xml is not readable XML: " + shown (fromUtf8 (xml.error)));
                return kit;
            }

            const auto& root = xml.root();

            if (xml::localName (root.name) != "drumkit_info")
            {
                report.add ("not a Hydrogen drumkit: the document is <" + shown (fromUtf8 (root.name)) + ">");
                return kit;
            }

            if (auto name = fromUtf8 (textOf (xml, root, "name").value_or ("")).substring (0, maxShownName).trim(); name.isNotEmpty())
                kit.name = name;

            // A missing list is treated like an empty one and gets the same message at the end.
            const auto* list = xml.child (root, "instrumentList");
            const auto instruments = list != nullptr ? xml.children (*list, "instrument") : std::vector<const xml::Node*>();

            for (size_t i = 0; i < instruments.size(); ++i)
            {
                if (i >= (size_t) maxInstruments)
                {
                    report.add ("more than " + juce::String (maxInstruments) + " instruments; the rest left out");
                    break;
                }

                // The index counts unreadable instruments too, so a substitute name such as
                // "Instrument 3" matches the place in the file.
                readHydrogenInstrument (xml, *instruments[i], (int) i, folder, kit, report);
            }

            // Separates a kit that lists nothing from one whose instruments all failed, for which
            // the reasons have been reported one by one.
            if (kit.instruments.empty())
                report.add (instruments.empty() ? "the drumkit lists no instruments" : "no instrument of the drumkit could be read");

            return kit;
        }
    } // namespace

    Kit readHydrogenText (const juce::String& xmlText, const juce::File& folder)
    {
        // The string is turned into bytes and sent through textFromBytes, so that
        // readHydrogenString gets the same kind of text from both entry points.
        const auto bytes = xmlText.toStdString();
        return readHydrogenString (textFromBytes (bytes.data(), bytes.size()), folder);
    }

    Kit readHydrogenKit (const juce::File& drumkitXml)
    {
        std::string text;
        juce::String problem;

        // A file that cannot be read still gives a Kit, named after its folder and carrying the
        // problem, so callers handle one kind of result.
        if (! readTextFile (drumkitXml, text, problem))
            return failedKit (drumkitXml.getParentDirectory().getFileName(), problem);

        return readHydrogenString (text, drumkitXml.getParentDirectory());
    }
} // namespace zembatrix::kitimport
