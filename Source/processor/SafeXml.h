#pragma once

#include <cstddef>

// Checks on XML text from outside (a host's state, the settings file) before JUCE's
// XML reader sees it. JUCE 7.0.5's reader walks past the end of its buffer on invalid
// UTF-8, and recurses once per nesting level, so both are refused up front.
namespace zembatrix
{
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const void* data, std::size_t size) noexcept;

    // True when no element nests deeper than `maxDepth` (comments, processing
    // instructions, CDATA and quoted attribute values are skipped).
    bool nestingStaysWithin (const char* text, std::size_t size, int maxDepth) noexcept;

    // Our documents are two levels deep; anything past this is damage or an attack.
    constexpr int maxXmlDepth = 32;

    inline bool isSafeXmlText (const void* data, std::size_t size) noexcept
    {
        return isValidUtf8 (data, size) && nestingStaysWithin (static_cast<const char*> (data), size, maxXmlDepth);
    }
} // namespace zembatrix
