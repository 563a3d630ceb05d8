#include "state/XmlReader.h"
#include "state/StateDocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST (XmlReader, Utf8MustBeWellFormed)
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
        EXPECT_EQ (zembatrix::xml::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

TEST (XmlReader, OnlyWellFormedDocumentsOfBoundedDepthPass)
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
        EXPECT_EQ (zembatrix::xml::isPlainDocument (c.text.data(), c.text.size()), c.ok) << c.text;

    zembatrix::xml::Limits twoDeep;
    twoDeep.maxDepth = 3;
    EXPECT_TRUE (zembatrix::xml::parse ("<a><b><c/></b></a>", 18, twoDeep).ok());
    twoDeep.maxDepth = 2;
    EXPECT_FALSE (zembatrix::xml::parse ("<a><b><c></c></b></a>", 21, twoDeep).ok());

    // Deep nesting is refused without recursion, however deep.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE (zembatrix::xml::isPlainDocument (deep.data(), deep.size()));
}

TEST (XmlReader, SettingsFilesTheFuzzerFoundAreRefused)
{
    // Each of these hung JUCE's XML reader or made it read past its buffer.
    const std::string nulInValue ("<PROPERTIES><VALUE name=\"0kitname\" val=\"Kit\0\0 1\"/></PROPERTIES>", 62);
    const std::string piInBody (
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"popnum\" val=\"3\"/>\" encoding<?xml versio=\"UTF-8\"?>\n<PROPERTIES><VALUE");
    const std::string invalidUtf8 ("<PROPERTIES><VALUE name=\"popnum\" val=\"1\"/></P\xff\xff\xffROPERTIES>");

    for (const auto& text : { nulInValue, piInBody, invalidUtf8 })
        EXPECT_FALSE (zembatrix::xml::isPlainDocument (text.data(), text.size()));
}

// Kits written by hand may carry comments and processing instructions; no document may
// declare a type, so no entity is ever expanded or fetched, however it is nested.
TEST (XmlReader, KitsMayCarryCommentsButNoDocumentDeclaresEntities)
{
    namespace xml = zembatrix::xml;
    xml::Limits kit;
    kit.form = xml::Form::any;

    const std::string commented =
        "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<drumkit_info><?app x?><name>A &amp; B</name>"
        "<![CDATA[raw <text>]]></drumkit_info>";
    const auto read = xml::parse (commented.data(), commented.size(), kit);
    ASSERT_TRUE (read.ok()) << read.error;
    EXPECT_EQ (read.childText (read.root(), "name"), std::optional<std::string> ("A & B"));
    EXPECT_FALSE (xml::isPlainDocument (commented.data(), commented.size()));

    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;\">]><lolz>&lol3;</lolz>";
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
    const std::string parameter = "<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://example.invalid/p.dtd\"> %p;]><a/>";

    for (const auto& hostile : { laughs, external, parameter })
    {
        for (const auto form : { xml::Form::plain, xml::Form::any })
        {
            xml::Limits limits;
            limits.form = form;
            const auto result = xml::parse (hostile.data(), hostile.size(), limits);
            EXPECT_FALSE (result.ok()) << hostile;
            EXPECT_TRUE (result.nodes.empty());
        }
    }

    // Other encodings, as declared; names in a namespace are found by their local name.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><k:drumkit_info xmlns:k=\"x\"><k:name>Caf\xe9</k:name></k:drumkit_info>";
    const auto decoded = xml::parse (latin1.data(), latin1.size(), kit);
    ASSERT_TRUE (decoded.ok()) << decoded.error;
    EXPECT_EQ (xml::localName (decoded.root().name), "drumkit_info");
    EXPECT_EQ (decoded.childText (decoded.root(), "name"), std::optional<std::string> ("Caf\xc3\xa9"));

    const std::u16string wide = u"\ufeff<a x=\"\u00e9\"/>";
    const auto utf16 = xml::parse (wide.data(), wide.size() * 2, kit);
    ASSERT_TRUE (utf16.ok()) << utf16.error;
    EXPECT_EQ (utf16.root().attributes.at (0).second, "\xc3\xa9");
}

// A document becomes the JUCE elements that JUCE's own reader would have made of it.
TEST (XmlReader, DocumentsBecomeTheElementsJuceWouldRead)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zembatrix inst0=\"Surdo &amp; Co\" line=\"a&#10;b\">\n  "
        "<PARAM id=\"level\" value=\"1.0\"/>\n  <SAMPLE name=\"x\">QUJD</SAMPLE>\n</Zembatrix>\n";
    const auto read = zembatrix::xml::parse (text.data(), text.size());
    ASSERT_TRUE (read.ok()) << read.error;

    const auto ours = zembatrix::xml::toJuceXml (read);
    ASSERT_NE (ours, nullptr);
    const auto juces = juce::XmlDocument::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (juces, nullptr);
    EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
    EXPECT_EQ (ours->toString(), juces->toString());
}

// A state's long sample texts are set aside before the rest is read, where the document
// plainly holds them; wherever it does not (a text with an entity, a short one, one in
// a comment or deeper than the root's children), the document reads exactly as a whole
// read gives it.
TEST (XmlReader, StateDocumentsHandTheirSampleTextsOverAsWritten)
{
    const juce::String body (juce::String::repeatedString ("QUJD", 1500));          // 6000 base64 characters
    const juce::String longBody (juce::String::repeatedString ("QUJD", 1100000));   // long enough to be searched on two threads
    const juce::String manyElements (juce::String::repeatedString ("<P/>", 70000)); // more markup than positions are kept for
    const auto envelope = [] (const juce::String& text) {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return block;
    };

    struct Case
    {
        juce::String document;
        juce::StringArray texts; // what each root SAMPLE's text must read as; empty: refused
    };

    const Case cases[] {
        { "<Z a=\"1\"><SAMPLE track=\"0\" hash=\"x\">" + body + "</SAMPLE><PARAM id=\"v\"/><SAMPLE take=\"1\">" + body.toLowerCase()
              + "</SAMPLE></Z>",
          { body, body.toLowerCase() } },
        { "<Z><SAMPLE track=\"0\">" + body + "&amp;</SAMPLE></Z>", { body + "&" } },
        { "<Z><SAMPLE track=\"0\">QUJD</SAMPLE></Z>", { "QUJD" } },
        { "<Z><Q><SAMPLE track=\"0\">" + body + "</SAMPLE></Q><SAMPLE track=\"1\">x</SAMPLE></Z>", { "x" } },
        { "<Z><!-- <SAMPLE track=\"0\">" + body + "</SAMPLE> --><SAMPLE track=\"1\">y</SAMPLE></Z>", {} },
        { "<Z><SAMPLE track=\"0\">" + body + "</SAMPLE>", {} },
        { "<Z><SAMPLE track=\"0\">" + body + "]]></SAMPLE></Z>", {} },
        { "<Z><SAMPLE track=\"0\">" + longBody + "</SAMPLE><SAMPLE take=\"1\">" + body + "</SAMPLE><SAMPLE take=\"1\">" + body.toLowerCase()
              + "</SAMPLE></Z>",
          { longBody, body, body.toLowerCase() } },
        { "<Z>" + manyElements + "<SAMPLE track=\"0\">" + body + "</SAMPLE>" + manyElements + "<SAMPLE take=\"1\">" + body.toLowerCase()
              + "</SAMPLE></Z>",
          { body, body.toLowerCase() } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.document.substring (0, 60));
        const auto block = envelope (c.document);
        const auto document = zembatrix::state::read (block.getData(), (int) block.getSize(), "SAMPLE");

        if (c.texts.isEmpty())
        {
            EXPECT_EQ (document.root, nullptr);
            continue;
        }

        ASSERT_NE (document.root, nullptr);
        ASSERT_EQ ((int) document.sampleTexts.size(), c.texts.size());

        for (int i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ (juce::String (std::string (document.sampleTexts[(size_t) i])), c.texts[i]) << i;

        for (auto* sample : document.root->getChildWithTagNameIterator ("SAMPLE"))
            EXPECT_TRUE (sample->getAllSubText().isEmpty());
    }
}
