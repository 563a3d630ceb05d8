#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The plug-in's state document: one XML element, "Zembatrix", in JUCE's binary
// envelope (magic number, text length, text, a zero byte). The processor writes and
// reads the values; this is the gate every document passes and the form it is written
// in. Any thread; no shared state.
namespace zembatrix::state
{
    // A document read: its root element, and the text of each own-sample child (in
    // document order), read straight from the bytes: JUCE's reader would take a second
    // for the megabytes of eight long samples. The root is null for anything that is not
    // a whole, well-formed document of the plain form JUCE's writer makes.
    struct Document
    {
        std::unique_ptr<juce::XmlElement> root;

        // Where the texts were left as they stand in the bytes read, views of those bytes
        // (the megabytes of long samples are not copied), else of `heldTexts`.
        std::vector<std::string_view> sampleTexts;
        std::vector<std::string> heldTexts;
    };

    // `sampleTag` names the children whose text is kept aside. The document's texts may
    // be views of `data`: it must outlive them.
    Document read (const void* data, int sizeInBytes, const char* sampleTag);

    // Writes the envelope as AudioProcessor::copyXmlToBinary does, with `writeChildren`,
    // when given, adding elements at the end of the root.
    void write (const juce::XmlElement& root, const std::function<void (juce::OutputStream&)>& writeChildren, juce::MemoryBlock& destination);

    // Brings every parameter value of a document inside its parameter's range before the
    // parameter tree sees it. A value that is not a finite number ("nan", "inf", 1e39) is
    // replaced by the parameter's current value, so it changes nothing; a finite one
    // outside the range is held at the nearer end. The tree then carries only values the
    // parameters really hold, and later documents repeat them.
    void makeParameterValuesLegal (juce::XmlElement& root, juce::AudioProcessorValueTreeState&);

    // Reads the leading decimal integer of a text the way atoi does (leading white
    // space and one sign allowed), holding out-of-range values at the int's limits.
    int readIntegerLikeAtoi (const juce::String& text);

    // A small whole number from 0 to `maximum` as one or two digits, or 0 for anything
    // else: how the settings that only some documents carry are read.
    int readSmallSetting (const juce::XmlElement&, const juce::String& name, int maximum);

    // Sets an attribute, or removes it when the value is its default, so that documents
    // that do not use a setting stay what they were.
    void setOrRemove (juce::XmlElement&, const juce::String& name, const juce::String& value, bool isDefault);
} // namespace zembatrix::state
