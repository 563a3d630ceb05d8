#include "state/SafeXml.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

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

            // clang-format off
            if ((c & 0xe0) == 0xc0) { extra = 1; codePoint = c & 0x1fu; minimum = 0x80; }
            else if ((c & 0xf0) == 0xe0) { extra = 2; codePoint = c & 0x0fu; minimum = 0x800; }
            else if ((c & 0xf8) == 0xf0) { extra = 3; codePoint = c & 0x07u; minimum = 0x10000; }
            else return false;
            // clang-format on

            if (size - i <= (std::size_t) extra)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = s[i + (std::size_t) k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += (std::size_t) extra + 1;
        }

        return true;
    }

    namespace
    {
        // A cursor over the text with the XML grammar's small pieces.
        class XmlScanner
        {
        public:
            XmlScanner (const char* t, std::size_t n) : text (t), size (n) {}

            bool atEnd() const noexcept { return pos >= size; }
            char peek (std::size_t ahead = 0) const noexcept { return pos + ahead < size ? text[pos + ahead] : '\0'; }

            bool startsWith (const char* s) const noexcept
            {
                const auto n = std::strlen (s);
                return size - pos >= n && std::memcmp (text + pos, s, n) == 0;
            }

            bool consume (const char* s) noexcept
            {
                if (! startsWith (s))
                    return false;

                pos += std::strlen (s);
                return true;
            }

            static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

            bool skipSpace() noexcept
            {
                const auto start = pos;
                while (! atEnd() && isSpace (text[pos]))
                    ++pos;
                return pos != start;
            }

            // Letters, digits and . - _ : (ASCII), and any non-ASCII character.
            std::string_view name() noexcept
            {
                const auto isStart = [] (unsigned char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
                };
                const auto isPart = [&] (unsigned char c) { return isStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };

                if (atEnd() || ! isStart ((unsigned char) text[pos]))
                    return {};

                const auto start = pos++;
                while (! atEnd() && isPart ((unsigned char) text[pos]))
                    ++pos;

                return { text + start, pos - start };
            }

            // After '&': a predefined entity or a character reference, up to ';'.
            bool reference() noexcept
            {
                for (auto* entity : { "lt;", "gt;", "amp;", "apos;", "quot;" })
                    if (consume (entity))
                        return true;

                if (! consume ("#"))
                    return false;

                const bool hex = consume ("x");
                std::size_t digits = 0;

                while (! atEnd() && digits < 8)
                {
                    const auto c = text[pos];
                    const bool isDigit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));

                    if (! isDigit)
                        break;

                    ++pos;
                    ++digits;
                }

                return digits > 0 && consume (";");
            }

            // Skips to just past `terminator`; false when the text ends first.
            bool skipPast (const char* terminator) noexcept
            {
                while (! atEnd())
                {
                    if (consume (terminator))
                        return true;

                    ++pos;
                }

                return false;
            }

            // Attributes up to the end of a start tag; sets `empty` for "/>".
            bool restOfStartTag (bool& empty) noexcept
            {
                for (;;)
                {
                    const bool spaced = skipSpace();

                    if (consume ("/>"))
                    {
                        empty = true;
                        return true;
                    }

                    if (consume (">"))
                    {
                        empty = false;
                        return true;
                    }

                    if (! spaced || name().empty())
                        return false;

                    skipSpace();

                    if (! consume ("="))
                        return false;

                    skipSpace();
                    const auto quote = peek();

                    if (quote != '"' && quote != '\'')
                        return false;

                    ++pos;

                    for (;;)
                    {
                        if (atEnd())
                            return false;

                        const auto c = text[pos++];

                        if (c == quote)
                            break;

                        if (c == '<' || c == '\0' || (c == '&' && ! reference()))
                            return false;
                    }
                }
            }

            const char* text;
            std::size_t size;
            std::size_t pos = 0;
        };

    } // namespace

    bool isWellFormedXml (const char* text, std::size_t size, int maxDepth)
    {
        XmlScanner s (text, size);
        s.consume ("\xef\xbb\xbf"); // a UTF-8 byte-order mark, which JUCE's reader skips too

        if (s.startsWith ("<?xml") && XmlScanner::isSpace (s.peek (5)))
        {
            s.pos += 5;

            if (! s.skipPast ("?>"))
                return false;
        }

        s.skipSpace();

        if (! s.consume ("<"))
            return false;

        // The open elements, innermost last.
        std::vector<std::string_view> open;

        const auto startTag = [&] {
            const auto tagName = s.name();
            bool empty = false;

            if (tagName.empty() || ! s.restOfStartTag (empty))
                return false;

            if (! empty)
                open.push_back (tagName);

            return (int) open.size() <= maxDepth;
        };

        if (! startTag())
            return false;

        while (! open.empty())
        {
            if (s.atEnd())
                return false;

            const auto c = s.peek();

            if (c == '&')
            {
                ++s.pos;

                if (! s.reference())
                    return false;
            }
            else if (c == '\0')
            {
                return false;
            }
            else if (c != '<')
            {
                if (c == ']' && s.consume ("]]>"))
                    return false;

                // Plain text runs to the next markup: one quick pass over it.
                ++s.pos;
                while (! s.atEnd() && s.peek() != '<' && s.peek() != '&' && s.peek() != ']' && s.peek() != '\0')
                    ++s.pos;
            }
            else if (s.consume ("</"))
            {
                const auto tagName = s.name();
                s.skipSpace();

                if (tagName != open.back() || ! s.consume (">"))
                    return false;

                open.pop_back();
            }
            else if (s.startsWith ("<!") || s.startsWith ("<?"))
            {
                return false; // see the header: none of these inside the document
            }
            else
            {
                ++s.pos;

                if (! startTag())
                    return false;
            }
        }

        s.skipSpace();
        return s.atEnd();
    }

    std::vector<TextRange> childTextRanges (const char* text, std::size_t size, std::string_view tagName)
    {
        std::vector<TextRange> ranges;
        XmlScanner s (text, size);
        int depth = 0;
        std::size_t openedAt = 0;
        bool inMatch = false;

        const auto isTag = [tagName] (std::string_view name) {
            if (name.size() != tagName.size())
                return false;

            for (std::size_t i = 0; i < name.size(); ++i)
                if (std::tolower ((unsigned char) name[i]) != std::tolower ((unsigned char) tagName[i]))
                    return false;

            return true;
        };

        // Only tags, their quoted attribute values and the header need care; the text
        // between tags is skipped to the next '<' at once. Any input is safe here (every
        // step checks the end), and what it finds is only trusted where it is checked
        // again: the text left over must still pass isSafeXmlText.
        while (! s.atEnd())
        {
            if (s.peek() != '<')
            {
                const auto* next = static_cast<const char*> (std::memchr (text + s.pos, '<', size - s.pos));
                s.pos = next != nullptr ? (std::size_t) (next - text) : size;
                continue;
            }

            if (s.consume ("<?"))
            {
                s.skipPast ("?>");
            }
            else if (s.startsWith ("</"))
            {
                const auto closingTag = s.pos;
                s.skipPast (">");

                if (--depth == 1 && inMatch)
                {
                    ranges.push_back ({ openedAt, closingTag });
                    inMatch = false;
                }
            }
            else
            {
                ++s.pos;
                const auto name = s.name();
                bool empty = false;
                s.restOfStartTag (empty);

                if (! empty)
                {
                    if (++depth == 2 && isTag (name))
                    {
                        inMatch = true;
                        openedAt = s.pos;
                    }
                }
                else if (depth == 1 && isTag (name))
                {
                    ranges.push_back ({ s.pos, s.pos });
                }
            }
        }

        return ranges;
    }
} // namespace zembatrix
