#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Checks on XML text from outside (a host's state, the settings file) before JUCE's
// XML reader sees it. JUCE 7.0.5's reader walks past the end of its buffer on invalid
// UTF-8, loops for ever on some documents (a NUL inside the text, a processing
// instruction followed by text inside an element, a document cut off in a tag) and
// recurses once per nesting level. Only what JUCE's own writer produces is let through:
// well-formed elements, attributes and text of bounded depth after an optional XML
// declaration, with no comments, processing instructions, CDATA or DOCTYPE.
namespace zembatrix
{
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const void* data, std::size_t size) noexcept;

    // True for one well-formed XML document of that plain form whose elements nest no
    // deeper than `maxDepth`. Checked without recursion.
    bool isWellFormedXml (const char* text, std::size_t size, int maxDepth);

    // Where the text of each element named `tagName` (in any case) directly inside the
    // root lies, as byte offsets [begin, end), in document order. Lets the bulky text of
    // such elements be read straight from the bytes instead of through JUCE's reader.
    // Safe on any input; for a document that is not well formed the ranges mean little,
    // so the rest of the text must be checked on its own.
    struct TextRange
    {
        std::size_t begin, end;
    };

    std::vector<TextRange> childTextRanges (const char* text, std::size_t size, std::string_view tagName);

    // Our documents are two levels deep; anything past this is damage or an attack.
    constexpr int maxXmlDepth = 32;

    inline bool isSafeXmlText (const void* data, std::size_t size)
    {
        return isValidUtf8 (data, size) && isWellFormedXml (static_cast<const char*> (data), size, maxXmlDepth);
    }
} // namespace zembatrix
