#include "state/SafeXml.h"

#include <gtest/gtest.h>

#include <string>

TEST (SafeXml, Utf8MustBeWellFormed)
{
    struct Case
    {
        std::string bytes;
        bool valid;
    };

    // clang-format off
    const Case cases[] {
        { "plain ascii", true },       { "caf\xc3\xa9", true },          { "\xe2\x82\xac", true },
        { "\xf0\x9f\xa5\x81", true },  { "\xff", false },                { "\xc3", false },
        { "\xc0\xaf", false },         { "\xed\xa0\x80", false },        { "\xf4\x90\x80\x80", false },
        { "\xe2\x82", false },         { "a\x80", false },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (zembatrix::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

TEST (SafeXml, OnlyWellFormedDocumentsOfBoundedDepthPass)
{
    struct Case
    {
        std::string text;
        bool ok;
    };
    const Case cases[] {
        // What JUCE writes for the state and the settings file.
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"0kitname\" val=\"A &amp; B &#10;\"/>\n</PROPERTIES>\n", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Zembatrix inst0=\"Surdo\" disKit='x'><PARAM id=\"level\" value=\"1.0\"/></Zembatrix>", true },
        { "<a>text &lt; more &#x41;<b/></a>\n", true },
        { "<VALUE name=\"k\"><kit x=\"1\"/></VALUE>", true },
        { "\xef\xbb\xbf<a/>", true },
        // Damage: everything here once made JUCE's reader misbehave or is not XML.
        { "<a><b></a></b>", false },    // crossed tags
        { "<a", false },                // cut off in a tag
        { "<a b=\"1\" c=\"2", false },  // cut off in a value
        { "<a>text", false },           // root never closed
        { "<a/><b/>", false },          // two roots
        { "<a x=1/>", false },          // unquoted value
        { "<a x=\"<\"/>", false },      // '<' in a value
        { "<a>&bogus;</a>", false },    // unknown entity
        { "<a><?</a>", false },         // broken processing instruction
        { "<a><?pi x?>.5</a>", false }, // a processing instruction inside: JUCE loops
        { "<a><!-- c --></a>", false }, // JUCE's writer makes no comments
        { "<!-- c --><a/>", false },
        { "<a><![CDATA[x]]></a>", false },
        { "<!DOCTYPE a><a/>", false },           // no DOCTYPE
        { std::string ("<a>\0</a>", 8), false }, // NUL in the text
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zembatrix::isWellFormedXml (c.text.data(), c.text.size(), 32), c.ok) << c.text;

    EXPECT_TRUE (zembatrix::isWellFormedXml ("<a><b><c/></b></a>", 18, 2));
    EXPECT_FALSE (zembatrix::isWellFormedXml ("<a><b><c></c></b></a>", 21, 2));

    // Deep nesting is refused without recursion, however deep.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE (zembatrix::isWellFormedXml (deep.data(), deep.size(), 32));
}

TEST (SafeXml, SettingsFilesTheFuzzerFoundAreRefused)
{
    // Each of these hung JUCE's XML reader or made it read past its buffer.
    const std::string nulInValue ("<PROPERTIES><VALUE name=\"0kitname\" val=\"Kit\0\0 1\"/></PROPERTIES>", 62);
    const std::string piInBody (
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"popnum\" val=\"3\"/>\" encoding<?xml versio=\"UTF-8\"?>\n<PROPERTIES><VALUE");
    const std::string invalidUtf8 ("<PROPERTIES><VALUE name=\"popnum\" val=\"1\"/></P\xff\xff\xffROPERTIES>");

    for (const auto& text : { nulInValue, piInBody, invalidUtf8 })
        EXPECT_FALSE (zembatrix::isSafeXmlText (text.data(), text.size()));
}
