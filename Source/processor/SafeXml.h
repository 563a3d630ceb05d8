#pragma once

#include <cstddef>

// Checks on XML text from outside (a host's state, the settings file) before JUCE's
// XML reader sees it. JUCE 7.0.5's reader walks past the end of its buffer on invalid
// UTF-8, loops for ever on some malformed documents (a NUL inside the text, a
// processing instruction inside an element, a document cut off in a tag) and recurses
// once per nesting level. Only well-formed XML of bounded depth is let through.
namespace zembatrix
{
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const void* data, std::size_t size) noexcept;

    // True for one well-formed XML document (XML declaration, comments and processing
    // instructions around a single root element; no DOCTYPE) whose elements nest no
    // deeper than `maxDepth`. Checked without recursion.
    bool isWellFormedXml (const char* text, std::size_t size, int maxDepth);

    // Our documents are two levels deep; anything past this is damage or an attack.
    constexpr int maxXmlDepth = 32;

    inline bool isSafeXmlText (const void* data, std::size_t size)
    {
        return isValidUtf8 (data, size) && isWellFormedXml (static_cast<const char*> (data), size, maxXmlDepth);
    }
} // namespace zembatrix
