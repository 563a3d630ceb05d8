#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one XML reader for every document the product reads from outside: plug-in states,
// the settings file and Hydrogen drumkits. It parses with expat, with document types
// refused (so no entity is ever declared, expanded or fetched), within bounds on bytes,
// nesting depth and elements, without recursion, and never throws or hangs. Any thread;
// no shared state.
//
// JUCE 7.0.5's own XML reader walks past the end of its buffer on invalid UTF-8, loops
// for ever on some documents and recurses once per nesting level, so it never sees text
// from outside: states are read here into juce::XmlElements, and the settings file
// (which juce::PropertiesFile reads itself) is let through only when it is of the plain
// form that JUCE's writer makes and this reader accepts.
namespace zembatrix::xml
{
    // What a document may contain besides elements, attributes and text.
    enum class Form
    {
        plain, // what JUCE's writer makes: an XML declaration at most
        any    // comments and processing instructions too (kits written by hand or by other tools)
    };

    struct Limits
    {
        Form form = Form::plain;
        int maxDepth = 32; // our documents nest two or three deep
        std::size_t maxElements = (std::size_t) 1 << 20;
        std::size_t maxBytes = (std::size_t) 1 << 30;
    };

    struct Node
    {
        std::string name;                                            // as written, with any namespace prefix
        std::vector<std::pair<std::string, std::string>> attributes; // in document order, values decoded
        std::string text;                                            // the element's own text, entities decoded
        std::vector<int> children;                                   // indices into Document::nodes
    };

    struct Document
    {
        std::vector<Node> nodes; // nodes[0] is the root, when the document was read
        std::string error;       // why it was not; empty when it was

        bool ok() const noexcept { return error.empty() && ! nodes.empty(); }
        const Node& root() const noexcept { return nodes.front(); }

        // The first child, or all children, whose name without a namespace prefix is `name`.
        const Node* child (const Node&, std::string_view name) const;
        std::vector<const Node*> children (const Node&, std::string_view name) const;

        // The text of the first such child.
        std::optional<std::string> childText (const Node&, std::string_view name) const;
    };

    // Reads one document (UTF-8 unless it declares UTF-16, ISO-8859-1 or US-ASCII; a
    // byte-order mark is allowed). Anything that is not one whole well-formed document of
    // the form and within the limits comes back with `error` set and no nodes.
    Document parse (const void* data, std::size_t size, const Limits& = {});

    // The same, reading the bytes as UTF-8 whatever the document declares (for text that
    // was decoded to UTF-8 before).
    Document parseUtf8 (const void* data, std::size_t size, const Limits& = {});

    // The name without its namespace prefix.
    std::string_view localName (std::string_view name) noexcept;

    // A document (or the subtree at `node`) as a juce::XmlElement, for what JUCE's value
    // trees read. Text that is only white space is left out, as JUCE's reader does.
    // Names that are not valid XML names for JUCE give nullptr.
    std::unique_ptr<juce::XmlElement> toJuceXml (const Document&, int node = 0);

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const void* data, std::size_t size) noexcept;

    // True for a document the settings file may be: plain form, bounded depth.
    inline bool isPlainDocument (const void* data, std::size_t size) { return parse (data, size).ok(); }
} // namespace zembatrix::xml
