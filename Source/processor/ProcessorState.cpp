#include "processor/MultiOutSynth.h"
#include "processor/SafeXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
    juce::String instAttribute (int t) { return "inst" + juce::String (t); }
    juce::String noteAttribute (int t) { return "note" + juce::String (t); }
    juce::String chokeAttribute (int t) { return "choke" + juce::String (t); }
    juce::String outputAttribute (int t) { return "out" + juce::String (t); }

    // A small whole number from `minimum` to `maximum`, or 0 for anything else.
    int readSetting (const juce::XmlElement& xml, const juce::String& name, int maximum)
    {
        const auto text = xml.getStringAttribute (name);
        const auto value = text.getIntValue();
        return text.isNotEmpty() && text.length() <= 2 && text.containsOnly ("0123456789") && value <= maximum ? value : 0;
    }
    const char* const kitAttribute = "disKit";
    const char* const expressiveAttribute = "expressive";

    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    // A document read: its root element, and the text of each own-sample child (in
    // document order), which is read straight from the bytes: JUCE's reader would take
    // a second for the megabytes of eight long samples.
    struct StateDocument
    {
        std::unique_ptr<juce::XmlElement> root;
        std::vector<juce::MemoryBlock> sampleTexts;
    };

    // Unwraps the binary envelope (magic number, text length, text) the way
    // AudioProcessor::getXmlFromBinary does, but accepts only text that parses as XML
    // without any error: JUCE's reader returns whatever it managed to read from a
    // truncated document, and applying half a document would lose notes and names.
    StateDocument readStateDocument (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return {};

        const auto* bytes = static_cast<const char*> (data) + 8;
        const auto numBytes = (size_t) juce::jmin (sizeInBytes - 8, length);

        // Everything but the own samples' text goes to JUCE's reader, once it has passed
        // the checks; the samples' text is read by the strict base64 decoder.
        StateDocument document;
        juce::MemoryOutputStream rest (numBytes);
        std::size_t from = 0;

        for (const auto& range : zembatrix::childTextRanges (bytes, numBytes, CustomSample::xmlTag))
        {
            rest.write (bytes + from, range.begin - from);
            document.sampleTexts.emplace_back (bytes + range.begin, range.end - range.begin);
            from = range.end;
        }

        rest.write (bytes + from, numBytes - from);

        if (! zembatrix::isSafeXmlText (rest.getData(), rest.getDataSize()))
            return {};

        const auto text = juce::String::fromUTF8 (static_cast<const char*> (rest.getData()), (int) rest.getDataSize());

        // A text cut off inside the root's start tag still reads without error, so the
        // document must also end where an element ends.
        if (! text.trimEnd().endsWithChar ('>'))
            return {};

        juce::XmlDocument parser (text);
        document.root = parser.getDocumentElement();

        if (parser.getLastParseError().isNotEmpty())
            return {};

        return document;
    }

    // Writes the envelope as AudioProcessor::copyXmlToBinary does (magic number, text
    // length, text, a zero byte), with `writeChildren`, when given, adding elements at
    // the end of the root.
    void writeStateDocument (const juce::XmlElement& root, const std::function<void (juce::OutputStream&)>& writeChildren,
                             juce::MemoryBlock& destination)
    {
        auto text = root.toString (juce::XmlElement::TextFormat().singleLine());
        juce::String closing;

        if (writeChildren)
        {
            closing = "</" + root.getTagName() + ">";
            text = text.endsWith ("/>") ? text.dropLastCharacters (2) + ">" : text.dropLastCharacters (closing.length());
        }

        destination.reset();
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int) magicXmlNumber);
        out.writeInt (0);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());

        if (writeChildren)
        {
            writeChildren (out);
            out << closing;
        }

        const auto textLength = (juce::uint32) out.getPosition() - 8;
        out.writeByte (0);
        out.flush();
        auto* length = static_cast<char*> (destination.getData()) + 4;
        const auto le = juce::ByteOrder::swapIfBigEndian (textLength);
        std::memcpy (length, &le, sizeof (le));
    }

    // Brings every parameter value of a document inside its parameter's range before the
    // parameter tree sees it. A value that is not a finite number ("nan", "inf", 1e39) is
    // replaced by the parameter's current value, so it changes nothing; a finite one
    // outside the range is held at the nearer end. The tree then carries only values the
    // parameters really hold, and later documents repeat them.
    void makeParameterValuesLegal (juce::XmlElement& root, juce::AudioProcessorValueTreeState& state)
    {
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        {
            auto* parameter = state.getParameter (child->getStringAttribute ("id"));

            if (parameter == nullptr || ! child->hasAttribute ("value"))
                continue;

            // The parameter tree reads the text the same way (String to double to float).
            const auto value = (float) child->getStringAttribute ("value").getDoubleValue();
            const auto& range = parameter->getNormalisableRange();

            if (! std::isfinite (value))
                child->setAttribute ("value", parameter->convertFrom0to1 (parameter->getValue()));
            else if (value < range.start || value > range.end)
                child->setAttribute ("value", range.getRange().clipValue (value));
        }
    }
} // namespace

int MultiOutSynth::readIntegerLikeAtoi (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    // Unlike atoi, a number too large for an int is held at the int's limits instead of
    // being undefined.
    juce::int64 value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + (int) (p.getAndAdvance() - '0');

        if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
            value = (juce::int64) std::numeric_limits<int>::max() + 1;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), value);
}

void MultiOutSynth::getStateInformation (juce::MemoryBlock& destData)
{
    // The tree carries whatever the last document read held; the current values are
    // written over it.
    auto xml = valueTreeState.copyState().createXml();

    if (xml == nullptr)
        return;

    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        xml->setAttribute (instAttribute (t), instrumentNames[(size_t) t]);
        xml->setAttribute (noteAttribute (t), selectedNotes[(size_t) t]);
    }

    xml->setAttribute (kitAttribute, kitLabel.getText());

    // Choke groups and outputs only where they are not the default, so that documents
    // that use neither stay what they were (and none carries an old value on).
    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        const auto group = chokeGroups[(size_t) t].load();
        const auto own = ownOutputs[(size_t) t].load();

        if (group != 0)
            xml->setAttribute (chokeAttribute (t), group);
        else
            xml->removeAttribute (chokeAttribute (t));

        if (own)
            xml->setAttribute (outputAttribute (t), 1);
        else
            xml->removeAttribute (outputAttribute (t));
    }

    if (expressive)
        xml->setAttribute (expressiveAttribute, 1);
    else
        xml->removeAttribute (expressiveAttribute);

    // Own samples travel inside the document, one child each, so that the session plays
    // the same anywhere; a document without any is what it always was.
    xml->deleteAllChildElementsWithTagName (CustomSample::xmlTag);
    const bool anyOwnSample = std::any_of (customSamples.begin(), customSamples.end(), [] (const auto& s) { return s != nullptr; });

    const auto writeSamples = [this] (juce::OutputStream& out) {
        for (int t = 0; t < zembatrix::numTracks; ++t)
            if (const auto& sample = customSamples[(size_t) t])
                sample->writeXml (out, t);
    };

    writeStateDocument (*xml, anyOwnSample ? std::function<void (juce::OutputStream&)> (writeSamples) : nullptr, destData);
}

bool MultiOutSynth::isAcceptedStateDocument (const void* data, int sizeInBytes) const
{
    const auto document = readStateDocument (data, sizeInBytes);
    return document.root != nullptr && document.root->hasTagName (valueTreeState.state.getType().toString());
}

void MultiOutSynth::setStateInformation (const void* data, int sizeInBytes)
{
    const auto document = readStateDocument (data, sizeInBytes);
    const auto& xml = document.root;
    std::array<TrackSource, zembatrix::numTracks> sources {};
    std::array<CustomSample::Ptr, zembatrix::numTracks> samples;
    const auto wasExpressive = expressive;

    if (xml != nullptr && xml->hasTagName (valueTreeState.state.getType().toString()))
    {
        // Documents from before expressive hits existed play as they always did.
        expressive = readSetting (*xml, expressiveAttribute, 1) == 1;

        // Own samples first: a damaged one leaves its track with the sound it has. They
        // never reach the parameter tree, which would carry them into every later document.
        struct Decoding
        {
            const juce::XmlElement* element;
            const juce::MemoryBlock* text;
            int track;
            CustomSample::Ptr sample;
        };

        std::vector<Decoding> decodings;
        const juce::MemoryBlock noText;
        size_t index = 0;

        for (auto* element : xml->getChildWithTagNameIterator (CustomSample::xmlTag))
        {
            const auto* text = index < document.sampleTexts.size() ? &document.sampleTexts[index++] : &noText;

            if (const auto t = CustomSample::trackIndexOf (*element); t >= 0)
                decodings.push_back ({ element, text, t, nullptr });
        }

        // Decoding long samples is most of a session's opening: two threads share it.
        const auto decode = [&decodings] (size_t first) {
            for (auto i = first; i < decodings.size(); i += 2)
                decodings[i].sample = CustomSample::fromXml (*decodings[i].element, static_cast<const char*> (decodings[i].text->getData()),
                                                             decodings[i].text->getSize());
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

        for (const auto& d : decodings)
        {
            samples[(size_t) d.track] = d.sample;
            sources[(size_t) d.track] = d.sample != nullptr ? TrackSource::ownSample : TrackSource::keep;
        }

        xml->deleteAllChildElementsWithTagName (CustomSample::xmlTag);

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            instrumentNames[(size_t) t] = xml->getStringAttribute (instAttribute (t));
            selectedNotes[(size_t) t] = readIntegerLikeAtoi (xml->getStringAttribute (noteAttribute (t)));
            chokeGroups[(size_t) t] = readSetting (*xml, chokeAttribute (t), numChokeGroups);
            ownOutputs[(size_t) t] = readSetting (*xml, outputAttribute (t), 1) == 1;
        }

        // A first note of 0 marks a document without notes.
        if (selectedNotes[0] == 0)
        {
            selectedNotes = zembatrix::defaultNotes;

            for (auto& row : userKitNotes)
                row = zembatrix::defaultNotes;
        }

        const auto kitName = xml->getStringAttribute (kitAttribute);
        makeParameterValuesLegal (*xml, valueTreeState);
        valueTreeState.replaceState (juce::ValueTree::fromXml (*xml));
        kitLabel.setText (kitName, juce::dontSendNotification);
    }

    refreshRouteLabels();

    if (instrumentNames[0].isEmpty())
    {
        // No instruments to load: the tracks keep their recordings, played the new way.
        if (expressive != wasExpressive)
            rebuildTrackSounds();

        return;
    }

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        if (sources[t] == TrackSource::ownSample)
            customSamples[t] = samples[t];

    loadTracks (sources);
}
