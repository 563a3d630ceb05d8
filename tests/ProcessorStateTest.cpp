#include "state/StateDocument.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    juce::MemoryBlock envelope (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    juce::MemoryBlock envelope (const juce::String& xmlText)
    {
        auto xml = juce::parseXML (xmlText);
        jassert (xml != nullptr);
        return envelope (*xml);
    }

    std::unique_ptr<juce::XmlElement> documentOf (ZembatrixProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    void apply (ZembatrixProcessor& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }

    float parameterValue (ZembatrixProcessor& p, const char* id)
    {
        auto* param = p.valueTreeState.getParameter (id);
        return param->convertFrom0to1 (param->getValue());
    }

    const char* const documentWithNotes = R"(<Zembatrix inst0="Conga1" note0="60" inst1="Bdrum" note1="50" inst2="Tamb" note2="40"
        inst3="PanL" note3="41" inst4="PanHi" note4="43" inst5="Shaker" note5="45" inst6="Cuica1" note6="47"
        inst7="Cuica2" note7="48" disKit="Loaded"/>)";
} // namespace

TEST (ProcessorState, DocumentRoundTripsIntoAFreshProcessor)
{
    ProcessorFixture a;
    auto& p = *a.processor;
    apply (p, envelope (documentWithNotes)); // its kit name is "Loaded"
    setParameter (p, "vol3", 0.42f);
    setParameter (p, "pitch5", -2.0f);
    setParameter (p, "ismu7", 1.0f);
    setParameter (p, "ef4", 1.0f);
    setParameter (p, "level", 1.25f);
    setParameter (p, "high", 1234.0f);
    p.session.applyInstrumentChoice (2, menuIdOf ("Conga1"));
    p.session.applyNoteMenuChoice (4, noteItemOf (60));

    juce::MemoryBlock block;
    p.getStateInformation (block);

    ProcessorFixture b;
    auto& q = *b.processor;
    apply (q, block);

    EXPECT_FLOAT_EQ (parameterValue (q, "vol3"), 0.42f);
    EXPECT_FLOAT_EQ (parameterValue (q, "pitch5"), -2.0f);
    EXPECT_FLOAT_EQ (parameterValue (q, "ismu7"), 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (q, "ef4"), 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (q, "level"), 1.25f);
    EXPECT_NEAR (parameterValue (q, "high"), 1234.0f, 0.01f);
    EXPECT_EQ (q.pluginParameters.trackPitch[4].load(), -2);
    EXPECT_TRUE (q.pluginParameters.trackMuted[6].load());

    EXPECT_EQ (q.session.tracks.instrumentNames, p.session.tracks.instrumentNames);
    EXPECT_EQ (q.session.tracks.selectedNotes, p.session.tracks.selectedNotes);
    EXPECT_EQ (q.session.shown().kitName, juce::String ("Loaded"));
    EXPECT_EQ (q.session.shown().trackLabels[1], juce::String ("Conga1"));
    EXPECT_EQ (q.engine.activeNotes[3].load(), 60);

    // Track 5's next hit plays at the restored pitch.
    EXPECT_EQ (q.pluginParameters.trackPitch[4].load(), -2);
}

TEST (ProcessorState, NewProcessorWritesTheStartUpKitInAFixedAttributeOrder)
{
    ProcessorFixture f;
    const auto xml = documentOf (*f.processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("Zembatrix"));

    const juce::StringArray names { "Surdo", "Bdrum", "Tamb", "PanL", "PanHi", "Shaker", "Cuica1", "Cuica2" };
    const int notes[] { 36, 38, 40, 41, 43, 45, 47, 48 };

    ASSERT_EQ (xml->getNumAttributes(), 17);
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ (xml->getAttributeName (2 * t), "inst" + juce::String (t));
        EXPECT_EQ (xml->getAttributeValue (2 * t), names[t]);
        EXPECT_EQ (xml->getAttributeName (2 * t + 1), "note" + juce::String (t));
        EXPECT_EQ (xml->getAttributeValue (2 * t + 1), juce::String (notes[t]));
    }
    EXPECT_EQ (xml->getAttributeName (16), juce::String ("disKit"));
    EXPECT_EQ (xml->getAttributeValue (16), juce::String ("Samba Lento"));

    int params = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
        ++params;
    }
    EXPECT_EQ (params, 43);

    // The envelope: magic "VC2!", the text's length, the text and one zero byte.
    juce::MemoryBlock block;
    f.processor->getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4) + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (ProcessorState, AMissingOrZeroFirstNoteMeansDefaultNotes)
{
    const char* const documents[] {
        R"(<Zembatrix inst0="Surdo" note0="0" note1="50" note2="51" disKit="x"/>)",
        R"(<Zembatrix inst0="Surdo" note1="50" note2="51" note3="52" note4="53" note5="54" note6="55" note7="56"/>)",
    };

    for (auto* text : documents)
    {
        ProcessorFixture f;
        auto& p = *f.processor;
        p.session.kits.kits[3].tracks[2].note = 99;
        apply (p, envelope (text));

        const std::array<int, 8> defaults { 36, 38, 40, 41, 43, 45, 47, 48 };
        EXPECT_EQ (p.session.tracks.selectedNotes, defaults) << text;
        EXPECT_EQ (p.engine.activeNotes[1].load(), 38);
        for (const auto& kit : p.session.kits.kits)
            for (size_t t = 0; t < 8; ++t)
                EXPECT_EQ (kit.tracks[t].note, defaults[t]);
    }
}

TEST (ProcessorState, KitNameAndTagRules)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    apply (p, envelope (R"(<Zembatrix inst0="Surdo" note0="36"/>)"));
    EXPECT_EQ (p.session.shown().kitName, juce::String()); // no "disKit": the label empties

    apply (p, envelope (R"(<ZEMBATRIX inst0="Bdrum" note0="36" disKit="Caps"/>)"));
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Caps"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Bdrum"));

    apply (p, envelope (R"(<Other inst0="Snare" note0="36" disKit="Nope"/>)"));
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Caps"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Bdrum"));
}

TEST (ProcessorState, NotesAreReadTheWayAtoiReadsThem)
{
    struct Case
    {
        const char* text;
        int note;
    };
    const Case cases[] { { " 42abc", 42 },
                         { "x", 0 },
                         { "-5", -5 },
                         { "+7", 7 },
                         { "\t 60", 60 },
                         { "", 0 },
                         { "99999999999999", 2147483647 },
                         { "-99999999999999", -2147483647 - 1 } };

    for (const auto& c : cases)
        EXPECT_EQ (zembatrix::state::readIntegerLikeAtoi (c.text), c.note) << "'" << c.text << "'";

    ProcessorFixture f;
    auto& p = *f.processor;
    apply (p, envelope (R"(<Zembatrix inst0="Surdo" note0="36" note1=" 42abc" note2="x" note3="-5" note4="99999999999"/>)"));
    EXPECT_EQ (p.session.tracks.selectedNotes[1], 42);
    EXPECT_EQ (p.session.tracks.selectedNotes[2], 0);
    EXPECT_EQ (p.session.tracks.selectedNotes[3], -5);
    EXPECT_EQ (p.session.tracks.selectedNotes[4], 2147483647);

    // A note outside the MIDI range keeps its value and leaves the track silent.
    for (int note = 0; note < 128; ++note)
    {
        EXPECT_FALSE (p.engine.sounds[3]->appliesToNote (note));
        EXPECT_FALSE (p.engine.sounds[4]->appliesToNote (note));
    }
    EXPECT_EQ (documentOf (p)->getStringAttribute ("note3"), juce::String ("-5"));
}

TEST (ProcessorState, AnEmptyFirstInstrumentChangesNamesButReloadsNoTrack)
{
    for (auto* text : { R"(<Zembatrix inst0="" inst1="Conga1" note0="36"/>)", R"(<Zembatrix inst1="Conga1" note0="36"/>)" })
    {
        ProcessorFixture f;
        auto& p = *f.processor;
        const auto* sound = p.engine.sounds[1].get();

        apply (p, envelope (text));
        EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String());
        EXPECT_EQ (p.session.tracks.instrumentNames[1], juce::String ("Conga1"));
        EXPECT_EQ (p.engine.sounds[1].get(), sound) << text;
        EXPECT_EQ (p.session.shown().trackLabels[1], juce::String ("Bdrum"));
    }
}

TEST (ProcessorState, UnknownAttributesAreCarriedIntoLaterDocuments)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    apply (p, envelope (R"(<Zembatrix future="kept" inst0="Surdo" note0="36"/>)"));

    for (int i = 0; i < 2; ++i)
    {
        const auto xml = documentOf (p);
        EXPECT_EQ (xml->getStringAttribute ("future"), juce::String ("kept"));
        EXPECT_EQ (xml->getAttributeName (0), juce::String ("future"));
    }
}

TEST (ProcessorState, RejectedDocumentsChangeNothing)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    setParameter (p, "vol2", 0.3f);
    apply (p, envelope (documentWithNotes));

    juce::MemoryBlock before;
    p.getStateInformation (before);
    const auto* sound = p.engine.sounds[2].get();

    juce::MemoryBlock valid = envelope (documentWithNotes);
    const juce::String plainXml (documentWithNotes);

    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back (plainXml.toRawUTF8(), plainXml.getNumBytesAsUTF8()); // no envelope
    bad.emplace_back (valid.getData(), 8);                                 // header only
    bad.emplace_back (valid.getData(), valid.getSize() / 2);               // truncated
    bad.emplace_back (valid.getData(), 3);
    {
        juce::MemoryBlock wrongMagic (valid);
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        bad.push_back (wrongMagic);
    }
    {
        juce::MemoryBlock negativeLength (valid);
        static_cast<juce::uint8*> (negativeLength.getData())[7] = 0x80;
        bad.push_back (negativeLength);
    }
    {
        juce::Random random (11);
        juce::MemoryBlock garbage (4096);
        random.fillBitsRandomly (garbage.getData(), garbage.getSize());
        bad.push_back (garbage);
    }

    for (const auto& block : bad)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
        juce::MemoryBlock after;
        p.getStateInformation (after);
        EXPECT_EQ (after, before);
    }

    p.setStateInformation (nullptr, 0);
    juce::MemoryBlock after;
    p.getStateInformation (after);
    EXPECT_EQ (after, before);

    // A rejected document still reloads the tracks (a fresh sound, same recording).
    EXPECT_NE (p.engine.sounds[2].get(), sound);
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Conga1"));
}

TEST (ProcessorState, DeeplyNestedDocumentIsHandledWithoutCrashing)
{
    juce::String text ("<Zembatrix inst0=\"Surdo\" note0=\"36\">");
    for (int i = 0; i < 20000; ++i)
        text << "<a>";
    for (int i = 0; i < 20000; ++i)
        text << "</a>";
    text << "</Zembatrix>";

    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = (juce::uint32) text.getNumBytesAsUTF8();
    block.append (&length, 4);
    block.append (text.toRawUTF8(), length + 1);

    ProcessorFixture f;
    f.processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (f.processor->session.shown().kitName, juce::String ("Samba Lento")); // rejected
}

TEST (ProcessorState, InvalidUtf8IsRejected)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    const juce::String text (R"(<Zembatrix inst0="Conga1" note0="60" disKit="Bad)");

    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    juce::MemoryBlock xml (text.toRawUTF8(), text.getNumBytesAsUTF8());
    xml.append ("\xff\xfe\x80\"/>", 6);
    const auto length = (juce::uint32) xml.getSize();
    block.append (&length, 4);
    block.append (xml.getData(), xml.getSize());
    block.append ("", 1);

    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.session.shown().kitName, juce::String ("Samba Lento"));
    EXPECT_EQ (p.session.tracks.instrumentNames[0], juce::String ("Surdo"));
}

TEST (ProcessorState, NonFiniteParameterValuesChangeNothingAndOutOfRangeOnesAreHeldInRange)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    setParameter (p, "level", 0.7f);
    setParameter (p, "high", 900.0f);
    setParameter (p, "notch", 3000.0f);
    setParameter (p, "vol1", 0.4f);

    auto doc = documentOf (p);
    ASSERT_NE (doc, nullptr);

    const std::map<juce::String, juce::String> values {
        { "level", "nan" },  { "high", "inf" }, { "notch", "-inf" }, { "vol1", "1e39" }, { "pan2", "3" },
        { "pitch3", "-40" }, { "ef3", "1" },    { "hpf", "1" },      { "lpf", "1" },
    };

    for (auto* param : doc->getChildWithTagNameIterator ("PARAM"))
        if (const auto it = values.find (param->getStringAttribute ("id")); it != values.end())
            param->setAttribute ("value", it->second);

    apply (p, envelope (*doc));

    struct Expected
    {
        const char* id;
        float value;
    };
    for (const auto& e : { Expected { "level", 0.7f }, Expected { "high", 900.0f }, Expected { "notch", 3000.0f }, Expected { "vol1", 0.4f },
                           Expected { "pan2", 1.0f }, Expected { "pitch3", -6.0f }, Expected { "hpf", 1.0f } })
        EXPECT_FLOAT_EQ (parameterValue (p, e.id), e.value) << e.id;

    EXPECT_FLOAT_EQ (p.pluginParameters.masterLevel.load(), 0.7f);
    EXPECT_FLOAT_EQ (p.pluginParameters.highPassFrequency.load(), 900.0f);

    // Later documents carry the values the parameters hold, never the text that was read.
    const auto written = documentOf (p);
    for (auto* param : written->getChildWithTagNameIterator ("PARAM"))
        EXPECT_TRUE (std::isfinite (param->getStringAttribute ("value").getDoubleValue())) << param->getStringAttribute ("id");

    // With both filters running on track 3, every sample stays finite.
    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 40, 127);
    const auto out = renderOffline (p, midi, 22050);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (peakOf (out, 0), 0.0f);
}
