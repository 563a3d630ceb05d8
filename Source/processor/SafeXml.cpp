/*
 * Two linear scans over raw bytes, neither of which allocates or recurses. The first decodes each
 * UTF-8 sequence and refuses the text at the first bad one. The second steps through XML markup
 * with a single index and a depth counter, stopping as soon as a start tag goes past the limit.
 * Both take an explicit size, so the text needs no terminating NUL.
 */
#include "processor/SafeXml.h"

#include <cstring>

namespace zembatrix
{
    bool isValidUtf8 (const void* data, std::size_t size) noexcept
    {
        const auto* s = static_cast<const unsigned char*> (data);
        std::size_t i = 0;

        while (i < size)
        {
            const auto c = s[i];

            if (c < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            unsigned int codePoint = 0, minimum = 0;

            if ((c & 0xe0) == 0xc0) { extra = 1; codePoint = c & 0x1fu; minimum = 0x80; }
            else if ((c & 0xf0) == 0xe0) { extra = 2; codePoint = c & 0x0fu; minimum = 0x800; }
            else if ((c & 0xf8) == 0xf0) { extra = 3; codePoint = c & 0x07u; minimum = 0x10000; }
            else return false;

            // The lead byte and its continuation bytes must all fit: with extra = 2 and two bytes
            // left, 2 <= 2 refuses. As i < size here, the subtraction cannot wrap.
            if (size - i <= (std::size_t) extra)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = s[i + (std::size_t) k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two
            // bytes must reach.
            if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += (std::size_t) extra + 1;
        }

        return true;
    }

    bool nestingStaysWithin (const char* text, std::size_t size, int maxDepth) noexcept
    {
        std::size_t i = 0;
        int depth = 0;

        const auto startsWith = [&] (const char* prefix) {
            const auto length = std::strlen (prefix);
            return size - i >= length && std::memcmp (text + i, prefix, length) == 0;
        };

        const auto skipPast = [&] (const char* terminator) {
            const auto length = std::strlen (terminator);

            while (i < size && ! startsWith (terminator))
                ++i;

            // Without a terminator i stops at size, which ends the main loop; i never passes size,
            // so size - i in startsWith stays valid.
            i = i < size ? i + length : size;
        };

        while (i < size)
        {
            if (text[i] != '<')
            {
                ++i;
                continue;
            }

            ++i;

            // The longer "!--" and "![CDATA[" must be tried before the bare "!", or a '>' inside a
            // comment would end it early and the tags after it would be counted.
            if (startsWith ("?"))
                skipPast ("?>");
            else if (startsWith ("!--"))
                skipPast ("-->");
            else if (startsWith ("![CDATA["))
                skipPast ("]]>");
            else if (startsWith ("!"))
                skipPast (">");
            else if (startsWith ("/"))
            {
                --depth;
                skipPast (">");
            }
            else
            {
                // A start tag: find its end outside quoted attribute values.
                char quote = 0, previous = 0;

                while (i < size)
                {
                    const auto c = text[i++];

                    if (quote != 0)
                    {
                        if (c == quote)
                            quote = 0;
                    }
                    else if (c == '"' || c == '\'')
                    {
                        quote = c;
                    }
                    else if (c == '>')
                    {
                        // A self-closing tag adds no level: with maxDepth 2, <a><b><c/> passes but
                        // <a><b><c> reaches 3 and fails.
                        if (previous != '/' && ++depth > maxDepth)
                            return false;

                        break;
                    }

                    // Updated inside quotes too, so in <a b="/"> the character before '>' is the
                    // quote, not the slash.
                    previous = c;
                }
            }
        }

        return true;
    }
} // namespace zembatrix
