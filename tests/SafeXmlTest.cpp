#include "processor/SafeXml.h"

#include <gtest/gtest.h>

#include <string>

TEST (SafeXml, Utf8MustBeWellFormed)
{
    struct Case { std::string bytes; bool valid; };
    const Case cases[] {
        { "plain ascii", true },       { "caf\xc3\xa9", true },          { "\xe2\x82\xac", true },
        { "\xf0\x9f\xa5\x81", true },  { "\xff", false },                { "\xc3", false },
        { "\xc0\xaf", false },         { "\xed\xa0\x80", false },        { "\xf4\x90\x80\x80", false },
        { "\xe2\x82", false },         { "a\x80", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zembatrix::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

TEST (SafeXml, NestingIsCountedOutsideQuotesCommentsAndCdata)
{
    const auto within = [] (const std::string& text, int depth) { return zembatrix::nestingStaysWithin (text.data(), text.size(), depth); };

    EXPECT_TRUE (within ("<?xml version=\"1.0\"?><a><b/><c x=\"<d><e>\"></c></a>", 2));
    EXPECT_FALSE (within ("<a><b><c></c></b></a>", 2));
    EXPECT_TRUE (within ("<a><!-- <b><c><d> --><![CDATA[<x><y><z>]]></a>", 1));
    EXPECT_TRUE (within ("<a/><b/><c/>", 1));
    EXPECT_TRUE (within ("<a", 1)); // cut off: nothing deeper than one level
}

TEST (SafeXml, TextWithANulCharacterIsRefused)
{
    // JUCE's reader looped for ever on this settings file found by the fuzzer.
    const std::string withNul ("<PROPERTIES><VALUE name=\"0kitname\" val=\"Kit\0\0 1\"/></PROPERTIES>", 62);
    EXPECT_FALSE (zembatrix::isSafeXmlText (withNul.data(), withNul.size()));

    const std::string clean ("<PROPERTIES><VALUE name=\"0kitname\" val=\"Kit 1\"/></PROPERTIES>");
    EXPECT_TRUE (zembatrix::isSafeXmlText (clean.data(), clean.size()));
}
