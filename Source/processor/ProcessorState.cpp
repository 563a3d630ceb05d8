#include "processor/MultiOutSynth.h"
#include "processor/SafeXml.h"

#include <cmath>
#include <limits>

namespace
{
    juce::String instAttribute (int t) { return "inst" + juce::String (t); }
    juce::String noteAttribute (int t) { return "note" + juce::String (t); }
    const char* const kitAttribute = "disKit";

    // Unwraps the binary envelope (magic number, text length, text) the way
    // AudioProcessor::getXmlFromBinary does, but accepts only text that parses as XML
    // without any error: JUCE's reader returns whatever it managed to read from a
    // truncated document, and applying half a document would lose notes and names.
    std::unique_ptr<juce::XmlElement> readStateDocument (const void* data, int sizeInBytes)
    {
        constexpr juce::uint32 magicXmlNumber = 0x21324356;

        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
            return nullptr;

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return nullptr;

        const auto* bytes = static_cast<const char*> (data) + 8;
        const auto numBytes = (size_t) juce::jmin (sizeInBytes - 8, length);

        if (! zembatrix::isSafeXmlText (bytes, numBytes))
            return nullptr;

        const auto text = juce::String::fromUTF8 (bytes, (int) numBytes);

        // A text cut off inside the root's start tag still reads without error, so the
        // document must also end where an element ends.
        if (! text.trimEnd().endsWithChar ('>'))
            return nullptr;

        juce::XmlDocument document (text);
        auto element = document.getDocumentElement();

        if (document.getLastParseError().isNotEmpty())
            return nullptr;

        return element;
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

    // Own samples travel inside the document, one child each, so that the session plays
    // the same anywhere; a document without any is what it always was.
    xml->deleteAllChildElementsWithTagName (CustomSample::xmlTag);

    for (int t = 0; t < zembatrix::numTracks; ++t)
        if (const auto& sample = customSamples[(size_t) t])
            xml->addChildElement (sample->toXml (t).release());

    copyXmlToBinary (*xml, destData);
}

bool MultiOutSynth::isAcceptedStateDocument (const void* data, int sizeInBytes) const
{
    const auto xml = readStateDocument (data, sizeInBytes);
    return xml != nullptr && xml->hasTagName (valueTreeState.state.getType().toString());
}

void MultiOutSynth::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateDocument (data, sizeInBytes);
    std::array<TrackSource, zembatrix::numTracks> sources {};
    std::array<CustomSample::Ptr, zembatrix::numTracks> samples;

    if (xml != nullptr && xml->hasTagName (valueTreeState.state.getType().toString()))
    {
        // Own samples first: a damaged one leaves its track with the sound it has. They
        // never reach the parameter tree, which would carry them into every later document.
        for (auto* element : xml->getChildWithTagNameIterator (CustomSample::xmlTag))
        {
            const auto t = CustomSample::trackIndexOf (*element);

            if (t < 0)
                continue;

            samples[(size_t) t] = CustomSample::fromXml (*element);
            sources[(size_t) t] = samples[(size_t) t] != nullptr ? TrackSource::ownSample : TrackSource::keep;
        }

        xml->deleteAllChildElementsWithTagName (CustomSample::xmlTag);

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            instrumentNames[(size_t) t] = xml->getStringAttribute (instAttribute (t));
            selectedNotes[(size_t) t] = readIntegerLikeAtoi (xml->getStringAttribute (noteAttribute (t)));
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

    if (instrumentNames[0].isEmpty())
        return;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        if (sources[t] == TrackSource::ownSample)
            customSamples[t] = samples[t];

    loadTracks (sources);
}
