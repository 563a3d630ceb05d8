#pragma once

#include <array>

// The 43 plug-in parameters, in the order in which they are created and in which a
// host lists them. Everything that deals with parameters (creation, listeners, control
// attachments) loops over this one table.
namespace zembatrix
{
    enum class TextKind
    {
        number,  // the float as a plain String
        integer, // the value truncated toward zero
        onOff    // "off" / "on"
    };

    // The PluginParameters field a parameter is mirrored into; `element` picks the
    // array element for per-track fields.
    enum class Field
    {
        masterLevel,
        trackPitch,
        trackPan,
        highPassFrequency,
        lowPassFrequency,
        reverbAmount,
        trackFxOn,
        highPassOn,
        lowPassOn,
        reverbOn,
        trackVolume,
        trackMuted
    };

    struct ParameterRow
    {
        const char* id;
        const char* name;
        float minimum, maximum, step;
        bool discrete;
        TextKind text;
        Field field;
        int element;
    };

    // clang-format off
    constexpr std::array<ParameterRow, 43> parameterTable {{
        { "level",  "Master Vol",    0.0f,  1.5f,     0.0f,  false, TextKind::number,  Field::masterLevel,       0 },
        { "pitch1", "Pitch 1",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        0 },
        { "pitch2", "Pitch 2",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        1 },
        // "pitch3" is deliberately not flagged discrete: hosts have always shown it as a
        // continuous value, and automation stored against it relies on that.
        { "pitch3", "Pitch 3",      -6.0f,  6.0f,     1.0f,  false, TextKind::integer, Field::trackPitch,        2 },
        { "pitch4", "Pitch 4",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        3 },
        { "pitch5", "Pitch 5",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        4 },
        { "pitch6", "Pitch 6",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        5 },
        { "pitch7", "Pitch 7",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        6 },
        { "pitch8", "Pitch 8",      -6.0f,  6.0f,     1.0f,  true,  TextKind::integer, Field::trackPitch,        7 },
        { "pan1",   "Pan 1",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          0 },
        { "pan2",   "Pan 2",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          1 },
        { "pan3",   "Pan 3",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          2 },
        { "pan4",   "Pan 4",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          3 },
        { "pan5",   "Pan 5",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          4 },
        { "pan6",   "Pan 6",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          5 },
        { "pan7",   "Pan 7",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          6 },
        { "pan8",   "Pan 8",         0.0f,  1.0f,     0.05f, true,  TextKind::number,  Field::trackPan,          7 },
        { "high",   "HP Filter Amt", 50.0f, 22000.0f, 0.0f,  false, TextKind::number,  Field::highPassFrequency, 0 },
        { "notch",  "LP Filter Amt", 10.0f, 10000.0f, 0.0f,  false, TextKind::number,  Field::lowPassFrequency,  0 },
        { "reverb", "Reverb Amt",    0.0f,  0.3f,     0.0f,  false, TextKind::number,  Field::reverbAmount,      0 },
        { "ef3",    "T3Fx On",       0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackFxOn,         0 },
        { "ef4",    "T4Fx On",       0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackFxOn,         1 },
        { "ef5",    "T5Fx On",       0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackFxOn,         2 },
        { "ef6",    "T6Fx On",       0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackFxOn,         3 },
        { "hpf",    "HPF On",        0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::highPassOn,        0 },
        { "lpf",    "LPF On",        0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::lowPassOn,         0 },
        { "rev",    "Rev On",        0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::reverbOn,          0 },
        { "vol1",   "vol 1",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       0 },
        { "vol2",   "vol 2",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       1 },
        { "vol3",   "vol 3",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       2 },
        { "vol4",   "vol 4",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       3 },
        { "vol5",   "vol 5",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       4 },
        { "vol6",   "vol 6",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       5 },
        { "vol7",   "vol 7",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       6 },
        { "vol8",   "vol 8",         0.0f,  1.0f,     0.01f, false, TextKind::number,  Field::trackVolume,       7 },
        { "ismu1",  "Mute On1",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        0 },
        { "ismu2",  "Mute On2",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        1 },
        { "ismu3",  "Mute On3",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        2 },
        { "ismu4",  "Mute On4",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        3 },
        { "ismu5",  "Mute On5",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        4 },
        { "ismu6",  "Mute On6",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        5 },
        { "ismu7",  "Mute On7",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        6 },
        { "ismu8",  "Mute On8",      0.0f,  1.0f,     1.0f,  true,  TextKind::onOff,   Field::trackMuted,        7 },
    }};
    // clang-format on

    constexpr int numParameters = (int) parameterTable.size();

    // On/off parameters are driven by buttons in the editor, all others by sliders.
    constexpr bool isButtonParameter (const ParameterRow& row) noexcept { return row.text == TextKind::onOff; }
} // namespace zembatrix
