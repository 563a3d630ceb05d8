#include "editor/ControlAttachments.h"
#include "support/AudioTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    enum class Text
    {
        number,
        integer,
        onOff,
        percent,
        decay,
        cents,
        groove
    };

    struct ExpectedParameter
    {
        juce::String id, name;
        float minimum, maximum, step, defaultValue;
        bool discrete;
        Text text;
    };

    // The parameter list as a host must see it, written out independently of the
    // production table.
    std::vector<ExpectedParameter> expectedParameters()
    {
        std::vector<ExpectedParameter> rows;
        rows.push_back ({ "level", "Master Vol", 0.0f, 1.5f, 0.0f, 1.0f, false, Text::number });

        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "pitch" + juce::String (t), "Pitch " + juce::String (t), -6.0f, 6.0f, 1.0f, 0.0f, t != 3, Text::integer });

        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "pan" + juce::String (t), "Pan " + juce::String (t), 0.0f, 1.0f, 0.05f, 0.5f, true, Text::number });

        rows.push_back ({ "high", "HP Filter Amt", 50.0f, 22000.0f, 0.0f, 50.0f, false, Text::number });
        rows.push_back ({ "notch", "LP Filter Amt", 10.0f, 10000.0f, 0.0f, 10.0f, false, Text::number });
        rows.push_back ({ "reverb", "Reverb Amt", 0.0f, 0.3f, 0.0f, 0.0f, false, Text::number });

        for (int t = 3; t <= 6; ++t)
            rows.push_back ({ "ef" + juce::String (t), "T" + juce::String (t) + "Fx On", 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });

        rows.push_back ({ "hpf", "HPF On", 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });
        rows.push_back ({ "lpf", "LPF On", 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });
        rows.push_back ({ "rev", "Rev On", 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });

        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "vol" + juce::String (t), "vol " + juce::String (t), 0.0f, 1.0f, 0.01f, 0.8f, false, Text::number });

        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "ismu" + juce::String (t), "Mute On" + juce::String (t), 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });

        // Each track's shaping, after all of the above.
        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "start" + juce::String (t), "Start " + juce::String (t), 0.0f, 100.0f, 0.0f, 0.0f, false, Text::percent });
        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "length" + juce::String (t), "Length " + juce::String (t), 0.0f, 100.0f, 0.0f, 100.0f, false, Text::percent });
        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "decay" + juce::String (t), "Decay " + juce::String (t), 0.0f, 5000.0f, 0.0f, 0.0f, false, Text::decay });
        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "fine" + juce::String (t), "Fine " + juce::String (t), -100.0f, 100.0f, 1.0f, 0.0f, true, Text::cents });
        for (int t = 1; t <= 8; ++t)
            rows.push_back ({ "reverse" + juce::String (t), "Reverse " + juce::String (t), 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });

        // The groove's, after those.
        rows.push_back ({ "groove", "Groove", 0.0f, 8.0f, 1.0f, 0.0f, true, Text::groove });
        rows.push_back ({ "grooveplay", "Groove Play", 0.0f, 1.0f, 1.0f, 1.0f, true, Text::onOff });
        rows.push_back ({ "groovefill", "Groove Fill", 0.0f, 1.0f, 1.0f, 0.0f, true, Text::onOff });
        rows.push_back ({ "intensity", "Intensity", 0.0f, 100.0f, 0.0f, 50.0f, false, Text::percent });
        rows.push_back ({ "humanise", "Humanise", 0.0f, 100.0f, 0.0f, 0.0f, false, Text::percent });
        rows.push_back ({ "feel", "Feel", 0.0f, 200.0f, 0.0f, 100.0f, false, Text::percent });

        return rows;
    }

    juce::RangedAudioParameter& parameter (ZembatrixProcessor& p, const juce::String& id)
    {
        auto* param = p.valueTreeState.getParameter (id);
        EXPECT_NE (param, nullptr) << id;
        return *param;
    }
} // namespace

// The first 43 are where hosts have always found them; the shaping comes after them, and
// the groove's after that.
TEST (Parameters, HostSeesTheParametersInOrderWithTheirRangesAndDefaults)
{
    ProcessorFixture f;
    const auto& params = f.processor->getParameters();
    const auto expected = expectedParameters();

    ASSERT_EQ (params.size(), 89);
    ASSERT_EQ ((int) expected.size(), 89);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (e.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_EQ (ranged->getLabel(), juce::String());
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, e.minimum);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, e.maximum);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().interval, e.step);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().skew, 1.0f);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getValue()), e.defaultValue);
        EXPECT_EQ (ranged->isDiscrete(), e.discrete);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
    }
}

TEST (Parameters, TextConversionsWorkBothWays)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case toText[] {
        { "level", 1.0f, "1" },    { "level", 0.25f, "0.25" },     { "vol1", 0.8f, "0.8" },       { "pitch1", 3.0f, "3" },
        { "pitch3", -6.0f, "-6" }, { "pitch8", 0.0f, "0" },        { "high", 50.0f, "50" },       { "ef3", 0.0f, "off" },
        { "ef3", 1.0f, "on" },     { "ismu8", 1.0f, "on" },        { "start2", 12.5f, "12.5 %" }, { "length8", 100.0f, "100.0 %" },
        { "decay1", 0.0f, "off" }, { "decay1", 349.6f, "350 ms" }, { "fine4", 12.0f, "+12 ct" },  { "fine4", -7.0f, "-7 ct" },
        { "fine4", 0.0f, "0 ct" }, { "reverse5", 1.0f, "on" },
    };

    for (const auto& c : toText)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.text);
        auto& param = parameter (p, c.id);
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.value), 100), juce::String (c.text));
    }

    struct Back
    {
        const char* id;
        const char* text;
        float value;
    };
    const Back fromText[] {
        { "ismu1", "on", 1.0f },     { "ismu1", "On", 0.0f },    { "ismu1", "on ", 0.0f },       { "ismu1", "off", 0.0f },
        { "rev", "yes", 0.0f },      { "level", "1.25", 1.25f }, { "pitch2", "-4", -4.0f },      { "pan1", "0.75", 0.75f },
        { "start1", "25 %", 25.0f }, { "decay2", "off", 0.0f },  { "decay2", "120 ms", 120.0f }, { "fine3", "+15 ct", 15.0f },
    };

    for (const auto& c : fromText)
    {
        SCOPED_TRACE (juce::String (c.id) + " '" + c.text + "'");
        auto& param = parameter (p, c.id);
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (param.getValueForText (c.text)), c.value);
    }
}

TEST (Parameters, ListenersMirrorHostChangesWithTheirConversionRules)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    auto& mirror = p.pluginParameters;

    auto setReal = [&] (const char* id, float value) {
        auto& param = parameter (p, id);
        param.setValueNotifyingHost (param.convertTo0to1 (value));
    };

    setReal ("ismu1", 0.49f);
    EXPECT_FALSE (mirror.trackMuted[0].load());
    setReal ("ismu1", 0.5f);
    EXPECT_TRUE (mirror.trackMuted[0].load());

    setReal ("vol4", 0.33f);
    EXPECT_FLOAT_EQ (mirror.trackVolume[3].load(), 0.33f);
    setReal ("pitch6", -5.0f);
    EXPECT_EQ (mirror.trackPitch[5].load(), -5);
    setReal ("pan8", 1.0f);
    EXPECT_FLOAT_EQ (mirror.trackPan[7].load(), 1.0f);
    setReal ("ef6", 1.0f);
    EXPECT_TRUE (mirror.trackFxOn[3].load());
    setReal ("notch", 2500.0f);
    EXPECT_FLOAT_EQ (mirror.lowPassFrequency.load(), 2500.0f);
    setReal ("level", 1.5f);
    EXPECT_FLOAT_EQ (mirror.masterLevel.load(), 1.5f);

    // A host that bypasses snapping hands the listener unsnapped values.
    std::atomic<int> pitch { 0 };
    PluginParameters::IntegerListener integerListener (pitch);
    integerListener.parameterChanged ("pitch1", 2.7f);
    EXPECT_EQ (pitch.load(), 2);
    integerListener.parameterChanged ("pitch1", -2.7f);
    EXPECT_EQ (pitch.load(), -2);

    std::atomic<bool> flag { false };
    PluginParameters::BoolListener boolListener (flag);
    boolListener.parameterChanged ("ismu1", 0.49f);
    EXPECT_FALSE (flag.load());
    boolListener.parameterChanged ("ismu1", 0.5f);
    EXPECT_TRUE (flag.load());
}

TEST (Parameters, MirrorStartsAtTheDefaults)
{
    ProcessorFixture f;
    const auto& m = f.processor->pluginParameters;

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FALSE (m.trackMuted[i].load());
        EXPECT_FLOAT_EQ (m.trackVolume[i].load(), 0.8f);
        EXPECT_EQ (m.trackPitch[i].load(), 0);
        EXPECT_FLOAT_EQ (m.trackPan[i].load(), 0.5f);
    }

    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE (m.trackFxOn[k].load());

    EXPECT_FALSE (m.highPassOn.load());
    EXPECT_FALSE (m.lowPassOn.load());
    EXPECT_FALSE (m.reverbOn.load());
    EXPECT_FLOAT_EQ (m.masterLevel.load(), 1.0f);
    EXPECT_FLOAT_EQ (m.highPassFrequency.load(), 50.0f);
    EXPECT_FLOAT_EQ (m.lowPassFrequency.load(), 10.0f);
    EXPECT_FLOAT_EQ (m.reverbAmount.load(), 0.0f);
}

namespace
{
    // Stand-in controls in parameter order: a button for each on/off parameter, a slider
    // for each other one.
    struct Controls
    {
        Controls()
        {
            for (int i = 0; i < zembatrix::numParameters; ++i)
            {
                if (zembatrix::isButtonParameter (zembatrix::parameterTable[(size_t) i]))
                    owned.push_back (std::make_unique<juce::ToggleButton>());
                else
                    owned.push_back (std::make_unique<juce::Slider>());

                pointers[(size_t) i] = owned.back().get();
            }
        }

        std::vector<std::unique_ptr<juce::Component>> owned;
        std::array<juce::Component*, zembatrix::numParameters> pointers {};
    };
} // namespace

TEST (Parameters, AttachDetachAndAttachAgainLeavesOneAttachmentPerParameter)
{
    ProcessorFixture f;
    auto& mirror = f.processor->pluginParameters;
    Controls controls;
    ControlAttachments attachments (f.processor->valueTreeState);

    attachments.attach (controls.pointers);
    EXPECT_EQ (attachments.size(), zembatrix::numParameters);

    attachments.detach();
    EXPECT_EQ (attachments.size(), 0);

    attachments.attach (controls.pointers);
    attachments.attach (controls.pointers);
    EXPECT_EQ (attachments.size(), zembatrix::numParameters);

    // The attachments carry values both ways.
    auto* masterSlider = dynamic_cast<juce::Slider*> (controls.pointers[0]);
    EXPECT_DOUBLE_EQ (masterSlider->getValue(), 1.0);
    masterSlider->setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (mirror.masterLevel.load(), 0.5f);

    auto* mute8 = dynamic_cast<juce::Button*> (controls.pointers[42]);
    mute8->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (mirror.trackMuted[7].load());

    attachments.detach();
}

TEST (Parameters, NonFiniteValuesAreIgnoredAndOutOfRangeValuesHeldAtTheEnds)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Each path by which a value reaches a parameter: a host's normalised value, a host
    // that converts a plain value first (as the LV2 wrapper does), and a typed text.
    struct Case
    {
        const char* id;
        float before;
        std::function<void (juce::RangedAudioParameter&)> send;
        float expected;
    };

    const auto normalised = [] (float v) { return [v] (juce::RangedAudioParameter& p) { p.setValueNotifyingHost (v); }; };
    const auto plain = [] (float v) { return [v] (juce::RangedAudioParameter& p) { p.setValueNotifyingHost (p.convertTo0to1 (v)); }; };
    const auto typed = [] (const char* t) { return [t] (juce::RangedAudioParameter& p) { p.setValueNotifyingHost (p.getValueForText (t)); }; };

    const Case cases[] {
        { "level", 0.7f, normalised (nan), 0.7f },
        { "pitch4", 3.0f, normalised (nan), 3.0f },
        { "high", 900.0f, plain (nan), 900.0f },
        { "notch", 700.0f, plain (inf), 700.0f },
        { "vol2", 0.3f, plain (-inf), 0.3f },
        { "pan5", 0.25f, plain (42.0f), 1.0f },
        { "pitch6", 2.0f, plain (-99.0f), -6.0f },
        { "reverb", 0.1f, typed ("nan"), 0.1f },
        { "level", 0.5f, typed ("inf"), 0.5f },
        { "pitch1", -3.0f, typed ("-inf"), -3.0f },
        { "high", 300.0f, typed ("1e39"), 300.0f },
        { "vol8", 0.6f, typed ("7"), 1.0f },
        { "notch", 400.0f, typed ("-12"), 10.0f },
        // The framework clamps an infinite normalised value to the range's end before
        // any code of ours sees it: finite, inside the range.
        { "level", 0.5f, normalised (inf), 1.5f },
    };

    ProcessorFixture f;
    auto& p = *f.processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        setParameter (p, c.id, c.before);
        auto& param = *p.valueTreeState.getParameter (c.id);
        c.send (param);
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (param.getValue()), c.expected);
        EXPECT_FLOAT_EQ (*p.valueTreeState.getRawParameterValue (c.id), c.expected);
    }

    // The mirror holds the same values: every one finite.
    EXPECT_FLOAT_EQ (p.pluginParameters.highPassFrequency.load(), 300.0f);
    EXPECT_EQ (p.pluginParameters.trackPitch[0].load(), -3);
    EXPECT_FLOAT_EQ (p.pluginParameters.trackPan[4].load(), 1.0f);

    // A listener reached directly (as the framework would with a value it never
    // checked) keeps its field: converting NaN to an int would be undefined.
    std::atomic<int> pitch { 4 };
    PluginParameters::IntegerListener listener (pitch, { -6.0f, 6.0f });
    listener.parameterChanged ("pitch1", nan);
    EXPECT_EQ (pitch.load(), 4);
    listener.parameterChanged ("pitch1", 1.0e30f);
    EXPECT_EQ (pitch.load(), 6);
}
