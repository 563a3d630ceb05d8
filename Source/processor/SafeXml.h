#pragma once

#include <cstddef>
#include <cstring>

// Checks on XML text from outside (a host's state, the settings file) before JUCE's
// XML reader sees it. JUCE 7.0.5's reader walks past the end of its buffer on invalid
// UTF-8, can loop for ever on a NUL character inside the text, and recurses once per
// nesting level, so all three are refused up front (XML allows no NUL anyway).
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
        const auto* text = static_cast<const char*> (data);
        return isValidUtf8 (data, size)
            && std::memchr (text, 0, size) == nullptr
            && nestingStaysWithin (text, size, maxXmlDepth);
    }
} // namespace zembatrix
