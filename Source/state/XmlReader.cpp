/*
 * Parses XML bytes with expat into a flat list of nodes, and on request turns that list into JUCE
 * elements. Both parse entry points go through `read`, which checks the size, rewrites forbidden
 * control references, runs expat over the whole text and puts the control characters back. Expat's
 * callbacks share one Builder, whose stack of open elements decides where children and text
 * belong. A refusal stops the parse, and a failed parse returns its error without nodes. Nodes
 * name their children by index, so lookups need the Document that holds them. The UTF-8 check at
 * the end works without the parser.
 */
#include "state/XmlReader.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace zembatrix::xml
{
    namespace
    {
        // The parse in progress: expat calls these as it meets each piece of the document.
        struct Builder
        {
            // Borrowed: `read` creates and frees it. `read` also fills these fields by position,
            // so their order matters.
            XML_Parser parser;
            Limits limits;
            Document document;
            std::vector<int> open; // the elements not yet closed, innermost last

            void refuse (const char* why)
            {
                // Expat may still make a callback or two after being stopped, so the first reason
                // is kept.
                if (document.error.empty())
                    document.error = why;

                // XML_FALSE makes the stop final: XML_Parse then returns an error status instead
                // of a suspended one.
                XML_StopParser (parser, XML_FALSE);
            }

            static Builder& of (void* userData) { return *static_cast<Builder*> (userData); }

            static void XMLCALL start (void* userData, const XML_Char* name, const XML_Char** attributes)
            {
                auto& b = of (userData);

                // Checked before the element is added: with a maxDepth of 2, a root and its child
                // pass, and a grandchild finds two open elements and is refused.
                if ((int) b.open.size() >= b.limits.maxDepth)
                    return b.refuse ("elements nest too deep");

                if (b.document.nodes.size() >= b.limits.maxElements)
                    return b.refuse ("too many elements");

                // Links are indices because the vector moves its nodes as it grows; a pointer kept
                // from one callback to the next could dangle.
                const auto index = (int) b.document.nodes.size();
                b.document.nodes.emplace_back();
                auto& node = b.document.nodes.back();
                node.name = name;

                // Expat passes names and values alternately in one array that ends with a null
                // name.
                for (auto** a = attributes; a != nullptr && *a != nullptr; a += 2)
                    node.attributes.emplace_back (a[0], a[1]);

                if (! b.open.empty())
                    b.document.nodes[(size_t) b.open.back()].children.push_back (index);

                b.open.push_back (index);
            }

            static void XMLCALL end (void* userData, const XML_Char*)
            {
                auto& b = of (userData);

                // Expat can still report the end of an empty element whose start was refused, so
                // the stack may hold nothing here.
                if (! b.open.empty())
                    b.open.pop_back();
            }

            static void XMLCALL characters (void* userData, const XML_Char* text, int length)
            {
                auto& b = of (userData);

                // Expat may deliver one run of text in several pieces, so they are appended. Text
                // around a child is joined too: `<a>x<b/>y</a>` gives a the text "xy".
                if (! b.open.empty() && length > 0)
                    b.document.nodes[(size_t) b.open.back()].text.append (text, (size_t) length);
            }

            static void XMLCALL comment (void* userData, const XML_Char*)
            {
                auto& b = of (userData);

                if (b.limits.form == Form::plain)
                    b.refuse ("a comment");
            }

            static void XMLCALL instruction (void* userData, const XML_Char*, const XML_Char*)
            {
                auto& b = of (userData);

                if (b.limits.form == Form::plain)
                    b.refuse ("a processing instruction");
            }

            static void XMLCALL cdata (void* userData)
            {
                auto& b = of (userData);

                // In other forms the section's content arrives through `characters` like ordinary
                // text.
                if (b.limits.form == Form::plain)
                    b.refuse ("a CDATA section");
            }

            // No document type at all: nothing can declare an entity to expand, internal
            // or external.
            static void XMLCALL doctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
            {
                of (userData).refuse ("a document type declaration");
            }

            static void XMLCALL entity (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*)
            {
                of (userData).refuse ("an entity declaration");
            }
        };

        // JUCE's writer (states, the settings file) writes the control characters a name
        // may hold as character references ("&#1;"), which XML 1.0 forbids and expat
        // refuses. They are carried through the parse as characters of the last private
        // use plane (U+10FF01 to U+10FF1F), which no document of ours holds otherwise,
        // and given back afterwards.
        constexpr juce::uint32 controlStandIn = 0x10ff00;

        bool isForbiddenControl (long value) noexcept { return value >= 1 && value < 32 && value != 9 && value != 10 && value != 13; }

        // The text with such references rewritten, or nothing when it has none.
        std::optional<std::string> withControlStandIns (const char* text, std::size_t size)
        {
            std::optional<std::string> rewritten;
            std::size_t copiedUpTo = 0;

            for (const auto* amp = static_cast<const char*> (std::memchr (text, '&', size)); amp != nullptr;
                 amp = static_cast<const char*> (std::memchr (amp + 1, '&', size - (std::size_t) (amp + 1 - text))))
            {
                const auto at = (std::size_t) (amp - text);

                // The shortest reference, "&#1;", takes four bytes, so one starting at `at` needs
                // index at + 3 to exist.
                if (at + 3 >= size || amp[1] != '#')
                    continue;

                // XML accepts only a lower-case x here; after "&#X" no digit is found and the text
                // is left alone.
                const bool hex = amp[2] == 'x';
                auto i = at + (hex ? 3 : 2);
                long value = 0;
                int digits = 0;

                for (; i < size && digits < 8; ++i, ++digits)
                {
                    const auto c = text[i];
                    const int digit = c >= '0' && c <= '9'          ? c - '0'
                                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                    : -1;

                    if (digit < 0)
                        break;

                    value = value * (hex ? 16 : 10) + digit;
                }

                // Whatever is not a complete reference to a forbidden control stays as written,
                // for expat to judge. A reference with more than eight digits ends up here too,
                // since the loop then stops on a digit instead of ';'.
                if (digits == 0 || i >= size || text[i] != ';' || ! isForbiddenControl (value))
                    continue;

                // The copy is made only at the first match, so a document without such references
                // is parsed from the caller's bytes.
                if (! rewritten)
                    rewritten.emplace().reserve (size + 64);

                rewritten->append (text + copiedUpTo, at - copiedUpTo);
                char reference[16];
                std::snprintf (reference, sizeof (reference), "&#x%X;", (unsigned) (controlStandIn + (juce::uint32) value));
                rewritten->append (reference);
                copiedUpTo = i + 1;
            }

            if (rewritten)
                rewritten->append (text + copiedUpTo, size - copiedUpTo);

            return rewritten;
        }

        // Gives the control characters back in a decoded text.
        void restoreControls (std::string& text)
        {
            // U+10FF01..U+10FF1F in UTF-8: F4 8F BC 81..9F.
            auto at = text.find ("\xf4\x8f\xbc");

            if (at == std::string::npos)
                return;

            std::string out;
            out.reserve (text.size());
            std::size_t from = 0;

            for (; at != std::string::npos; at = text.find ("\xf4\x8f\xbc", at + 1))
            {
                if (at + 3 >= text.size())
                    break;

                const auto last = (unsigned char) text[at + 3];

                if (last < 0x81 || last > 0x9f)
                    continue;

                out.append (text, from, at - from);
                // The last byte carries the control's value: 0x81 gives back character 1, 0x9F
                // gives 31.
                out += (char) (last - 0x80);
                from = at + 4;
            }

            out.append (text, from, std::string::npos);
            text.swap (out);
        }

        // A null `encoding` lets expat go by the byte order mark or the declaration; a given one
        // overrides the declaration.
        Document read (const void* data, std::size_t size, const Limits& limits, const char* encoding)
        {
            Document failed;

            if (data == nullptr || size == 0)
            {
                failed.error = "no document";
                return failed;
            }

            // XML_Parse takes its length as an int, hence the second bound whatever the limits
            // say.
            if (size > limits.maxBytes || size > (std::size_t) INT_MAX)
            {
                failed.error = "the document is too large";
                return failed;
            }

            auto* parser = XML_ParserCreate (encoding);

            if (parser == nullptr)
            {
                failed.error = "out of memory";
                return failed;
            }

            // Expat keeps only the address of this local, so it must stay in place until the parse
            // is over.
            Builder builder { parser, limits, {}, {} };
            XML_SetUserData (parser, &builder);
            XML_SetElementHandler (parser, Builder::start, Builder::end);
            XML_SetCharacterDataHandler (parser, Builder::characters);
            XML_SetCommentHandler (parser, Builder::comment);
            XML_SetProcessingInstructionHandler (parser, Builder::instruction);
            XML_SetStartCdataSectionHandler (parser, Builder::cdata);
            XML_SetStartDoctypeDeclHandler (parser, Builder::doctype);
            XML_SetEntityDeclHandler (parser, Builder::entity);
            XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

            const auto standIns = withControlStandIns (static_cast<const char*> (data), size);
            // XML_TRUE marks this as the last piece, so a document that breaks off early is an
            // error rather than a wait for more.
            const auto status = standIns ? XML_Parse (parser, standIns->data(), (int) standIns->size(), XML_TRUE)
                                         : XML_Parse (parser, static_cast<const char*> (data), (int) size, XML_TRUE);

            // A reason set by `refuse` goes before expat's own, which would only say that parsing
            // was aborted. The code and line must be fetched before the parser is freed.
            if (status != XML_STATUS_OK && builder.document.error.empty())
                builder.document.error =
                    std::string (XML_ErrorString (XML_GetErrorCode (parser))) + " at line " + std::to_string (XML_GetCurrentLineNumber (parser));

            XML_ParserFree (parser);

            if (builder.document.error.empty() && builder.document.nodes.empty())
                builder.document.error = "no element";

            // Drops the nodes built before the error, so that a caller cannot use half a document.
            if (! builder.document.error.empty())
                builder.document.nodes.clear();

            if (standIns)
            {
                for (auto& node : builder.document.nodes)
                {
                    restoreControls (node.text);

                    for (auto& attribute : node.attributes)
                        restoreControls (attribute.second);
                }
            }

            // `document` is a member, which a plain return would copy; the move avoids copying
            // long texts.
            return std::move (builder.document);
        }

        // Only the written name loses its prefix: "x:item" matches "item", but asking for "x:item"
        // does not find it.
        bool namesMatch (std::string_view written, std::string_view name) noexcept { return localName (written) == name; }
    } // namespace

    std::string_view localName (std::string_view name) noexcept
    {
        const auto colon = name.find (':');
        // Returns a view into the caller's characters, so it lasts only as long as they do.
        return colon == std::string_view::npos ? name : name.substr (colon + 1);
    }

    // Looks at direct children only and returns the first match in document order. The pointer
    // goes into `nodes` and dangles once that vector changes.
    const Node* Document::child (const Node& node, std::string_view name) const
    {
        for (const auto index : node.children)
            if (namesMatch (nodes[(size_t) index].name, name))
                return &nodes[(size_t) index];

        return nullptr;
    }

    std::vector<const Node*> Document::children (const Node& node, std::string_view name) const
    {
        std::vector<const Node*> found;

        for (const auto index : node.children)
            if (namesMatch (nodes[(size_t) index].name, name))
                found.push_back (&nodes[(size_t) index]);

        return found;
    }

    std::optional<std::string> Document::childText (const Node& node, std::string_view name) const
    {
        // An element that is present but empty gives an empty string; only a missing one gives
        // nothing.
        if (const auto* found = child (node, name))
            return found->text;

        return std::nullopt;
    }

    Document parse (const void* data, std::size_t size, const Limits& limits) { return read (data, size, limits, nullptr); }

    Document parseUtf8 (const void* data, std::size_t size, const Limits& limits) { return read (data, size, limits, "UTF-8"); }

    std::unique_ptr<juce::XmlElement> toJuceXml (const Document& document, int start)
    {
        if (! document.ok() || start < 0 || (size_t) start >= document.nodes.size())
            return nullptr;

        // Depth first without recursion: each element is made, then its children are
        // added below it in order.
        const auto make = [&document] (int index) -> std::unique_ptr<juce::XmlElement> {
            const auto& node = document.nodes[(size_t) index];
            const auto name = juce::String::fromUTF8 (node.name.data(), (int) node.name.size());

            // JUCE expects a valid name when an element is constructed, so it is checked first.
            // One bad element or attribute name makes the whole conversion return null.
            if (! juce::XmlElement::isValidXmlName (name))
                return nullptr;

            auto element = std::make_unique<juce::XmlElement> (name);

            for (const auto& [key, value] : node.attributes)
            {
                const auto attribute = juce::String::fromUTF8 (key.data(), (int) key.size());

                if (! juce::XmlElement::isValidXmlName (attribute))
                    return nullptr;

                element->setAttribute (juce::Identifier (attribute), juce::String::fromUTF8 (value.data(), (int) value.size()));
            }

            // Text of white space alone, such as indentation, is dropped; other text is kept
            // whole, outer spaces included. It is added before the child elements, so its position
            // among them is lost.
            if (node.text.find_first_not_of (" \t\r\n") != std::string::npos)
                element->addTextElement (juce::String::fromUTF8 (node.text.data(), (int) node.text.size()));

            return element;
        };

        auto root = make (start);

        if (root == nullptr)
            return nullptr;

        std::vector<std::pair<int, juce::XmlElement*>> pending { { start, root.get() } };

        while (! pending.empty())
        {
            // Copied, not referenced: the pop and the later pushes would invalidate a reference
            // into the vector.
            const auto [index, element] = pending.back();
            pending.pop_back();

            for (const auto childIndex : document.nodes[(size_t) index].children)
            {
                auto child = make (childIndex);

                if (child == nullptr)
                    return nullptr;

                // The parent takes ownership here. The raw pointers in `pending` stay good because
                // `root` owns the tree, and an early return frees what was built.
                auto* added = child.release();
                element->addChildElement (added);
                pending.push_back ({ childIndex, added });
            }
        }

        return root;
    }

    bool isValidUtf8 (const void* data, std::size_t size) noexcept
    {
        const auto* p = static_cast<const unsigned char*> (data);
        std::size_t i = 0;

        while (i < size)
        {
            const auto c = p[i];

            if (c < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            unsigned int min = 0, value = 0;

            // The lead byte gives the number of following bytes, the smallest value that length
            // may encode and the first bits. A stray continuation byte (0x80 to 0xBF) or 0xF8 and
            // above matches no case.
            if ((c & 0xe0) == 0xc0)
                extra = 1, min = 0x80, value = c & 0x1fu;
            else if ((c & 0xf0) == 0xe0)
                extra = 2, min = 0x800, value = c & 0x0fu;
            else if ((c & 0xf8) == 0xf0)
                extra = 3, min = 0x10000, value = c & 0x07u;
            else
                return false;

            // The last byte needed is at i + extra, so a sequence cut off by the end of the data
            // is refused before it is read.
            if (i + (std::size_t) extra >= size)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = p[i + (std::size_t) k];

                if ((next & 0xc0) != 0x80)
                    return false;

                // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
                value = (value << 6) | (next & 0x3fu);
            }

            // Refuses values written longer than needed (C0 AF gives 0x2F, below 0x80), values
            // past the last code point (F4 90 80 80 gives 0x110000) and surrogates.
            if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return false;

            i += (std::size_t) extra + 1;
        }

        // Empty data gets here without a byte being read and counts as valid.
        return true;
    }
} // namespace zembatrix::xml
