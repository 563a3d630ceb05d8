#include "state/StateDocument.h"

#include "state/XmlReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

namespace zembatrix::state
{
    namespace
    {
        constexpr juce::uint32 magicXmlNumber = 0x21324356;

        // A text the XML reader would hand back byte for byte: printable ASCII without
        // markup ('<', '&') and without the ']' that could close a CDATA end it must
        // refuse. Written so that the compiler checks many bytes at a time.
        bool isPlainText (const char* text, size_t size)
        {
            unsigned char outside = 0;

            for (size_t i = 0; i < size; ++i)
            {
                const auto c = (unsigned char) text[i];
                outside |= (unsigned char) ((unsigned char) (c - 0x21) > 0x5d) | (unsigned char) (c == '&') | (unsigned char) (c == ']');
            }

            return outside == 0;
        }

        // The long texts of the sample children, set aside before the XML reader sees the
        // document: reading them character by character is most of opening a session
        // with long samples. A text is set aside only where the document plainly has one:
        // a start tag `<TAG ...>`, plain text, then `</TAG>`. The rest, with those texts
        // left out, is what the reader reads.
        struct SetAside
        {
            std::string rest;
            std::vector<std::pair<size_t, size_t>> texts; // where each was, in the document
        };

        // Where each '<' of the document is, in order: the one pass over all of a long
        // document's bytes, which the first reading of freshly filled memory makes slow,
        // shared by two threads when the document is long. False for a document with more
        // markup than any state has (its positions would take too much memory): it is
        // then searched as it goes.
        bool findMarkup (std::string_view document, std::vector<size_t>& markup)
        {
            constexpr size_t most = 1 << 16;

            const auto find = [document] (size_t from, size_t to, std::vector<size_t>& found) {
                for (auto at = from; at < to && found.size() <= most;)
                {
                    const auto* next = static_cast<const char*> (std::memchr (document.data() + at, '<', to - at));

                    if (next == nullptr)
                        break;

                    at = (size_t) (next - document.data());
                    found.push_back (at++);
                }
            };

            constexpr size_t shareFrom = 4 << 20;

            if (document.size() < shareFrom)
            {
                find (0, document.size(), markup);
                return markup.size() <= most;
            }

            const auto half = document.size() / 2;
            std::vector<size_t> second;
            std::thread helper ([&] { find (half, document.size(), second); });
            find (0, half, markup);
            helper.join();
            markup.insert (markup.end(), second.begin(), second.end());
            return markup.size() <= most;
        }

        SetAside setAsideSampleTexts (std::string_view document, const std::string& tag)
        {
            SetAside result;
            const auto open = "<" + tag + " ", close = "</" + tag + ">";
            std::vector<size_t> markup;
            const bool found = findMarkup (document, markup);
            size_t copied = 0;

            // The first '<' at or after `from`, and the first start tag of a sample.
            const auto markupFrom = [&] (size_t from) {
                if (! found)
                    return document.find ('<', from);

                const auto next = std::lower_bound (markup.begin(), markup.end(), from);
                return next != markup.end() ? *next : std::string_view::npos;
            };

            const auto openFrom = [&] (size_t from) {
                if (! found)
                    return document.find (open, from);

                for (auto next = std::lower_bound (markup.begin(), markup.end(), from); next != markup.end(); ++next)
                    if (document.compare (*next, open.size(), open) == 0)
                        return *next;

                return std::string_view::npos;
            };

            for (auto at = openFrom (0); at != std::string_view::npos; at = openFrom (at + 1))
            {
                const auto tagEnd = document.find ('>', at);

                if (tagEnd == std::string_view::npos || document[tagEnd - 1] != '"')
                    continue;

                const auto textStart = tagEnd + 1;
                const auto textEnd = markupFrom (textStart);

                if (textEnd == std::string_view::npos || document.compare (textEnd, close.size(), close) != 0 || textEnd - textStart < 4096
                    || ! isPlainText (document.data() + textStart, textEnd - textStart))
                    continue;

                if (result.rest.empty())
                    result.rest.reserve (document.size());

                result.rest.append (document.data() + copied, textStart - copied);
                result.texts.push_back ({ textStart, textEnd - textStart });
                copied = textEnd;
                at = textEnd;
            }

            if (! result.texts.empty())
                result.rest.append (document.data() + copied, document.size() - copied);

            return result;
        }
    } // namespace

    // Unwraps the binary envelope (magic number, text length, text) the way
    // AudioProcessor::getXmlFromBinary does, but accepts only a whole document that the
    // XML reader takes without any error: applying half a document would lose notes and
    // names.
    Document read (const void* data, int sizeInBytes, const char* sampleTag)
    {
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return {};

        const auto* bytes = static_cast<const char*> (data) + 8;
        const auto numBytes = (size_t) juce::jmin (sizeInBytes - 8, length);

        // JUCE's writer makes UTF-8 of the plain form, whatever its declaration says.
        // The samples' long texts are set aside first; should the reader then not find
        // exactly those samples, each as a child of the root with no text left, the
        // document is read whole instead.
        const auto setAside = setAsideSampleTexts ({ bytes, numBytes }, sampleTag);
        const bool fast = ! setAside.texts.empty();
        auto parsed = fast ? xml::parseUtf8 (setAside.rest.data(), setAside.rest.size()) : xml::parseUtf8 (bytes, numBytes);

        const auto samplesOf = [sampleTag] (const xml::Document& d) {
            std::vector<int> found;
            for (const auto index : d.nodes.front().children)
                if (juce::String (d.nodes[(size_t) index].name).equalsIgnoreCase (sampleTag))
                    found.push_back (index);
            return found;
        };

        bool textsSetAside = false;

        if (fast)
        {
            const auto found = parsed.ok() ? samplesOf (parsed) : std::vector<int>();
            textsSetAside = parsed.ok() && found.size() == setAside.texts.size()
                            && std::all_of (found.begin(), found.end(), [&parsed] (int i) { return parsed.nodes[(size_t) i].text.empty(); });

            if (! textsSetAside)
                parsed = xml::parseUtf8 (bytes, numBytes);
        }

        if (! parsed.ok())
            return {};

        // The own samples' text is taken out before the rest becomes JUCE elements: the
        // strict base64 decoder reads it, and the elements stay light.
        Document document;
        const auto samples = samplesOf (parsed);

        if (! textsSetAside)
            for (const auto index : samples)
                document.heldTexts.push_back (std::move (parsed.nodes[(size_t) index].text));

        for (size_t k = 0; k < samples.size(); ++k)
        {
            if (textsSetAside)
                document.sampleTexts.emplace_back (bytes + setAside.texts[k].first, setAside.texts[k].second);
            else
                document.sampleTexts.emplace_back (document.heldTexts[k]);

            std::string().swap (parsed.nodes[(size_t) samples[k]].text);
        }

        document.root = xml::toJuceXml (parsed);

        if (document.root == nullptr)
            return {};

        return document;
    }

    // Writes the envelope as AudioProcessor::copyXmlToBinary does (magic number, text
    // length, text, a zero byte), with `writeChildren`, when given, adding elements at
    // the end of the root.
    void write (const juce::XmlElement& root, const std::function<void (juce::OutputStream&)>& writeChildren, juce::MemoryBlock& destination)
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
    int readIntegerLikeAtoi (const juce::String& text)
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

    int readSmallSetting (const juce::XmlElement& xml, const juce::String& name, int maximum)
    {
        const auto text = xml.getStringAttribute (name);
        const auto value = text.getIntValue();
        return text.isNotEmpty() && text.length() <= 2 && text.containsOnly ("0123456789") && value <= maximum ? value : 0;
    }

    void setOrRemove (juce::XmlElement& xml, const juce::String& name, const juce::String& value, bool isDefault)
    {
        if (isDefault)
            xml.removeAttribute (name);
        else
            xml.setAttribute (name, value);
    }
} // namespace zembatrix::state
