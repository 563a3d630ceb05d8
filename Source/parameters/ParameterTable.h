#pragma once

#include "FixedTable.h"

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

    // When the editor copies a control into the mirror (besides the parameter listener):
    // every slider move rewrites the track values and the master level; the effect
    // settings and the toggles are copied only when their own control changes.
    enum class Copy
    {
        onAnySliderMove,
        onOwnChange
    };

    // One parameter: everything about it lives in its row. Its control in the editor is
    // a button for on/off parameters and a slider for the others; a knob may step more
    // finely than the parameter (knobStep) and may put a value at its centre (knobCentre).
    struct ParameterRow
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        bool discrete;
        TextKind text;
        Field field;
        int element;
        float knobStep, knobCentre; // 0: the parameter's step; 0: a linear knob
        Copy copy;
    };

    constexpr int numParameters = 43;

    // clang-format off
    // id         name              min      max         step    default discrete text               field                     el knobStep knobCentre copy
    constexpr auto parameterTable = exactly<numParameters, ParameterRow> ({
        { "level",  "Master Vol",    0.0f,   1.5f,      0.0f,  1.0f,  false, TextKind::number,  Field::masterLevel,       0, 0.01f, 0.0f,    Copy::onAnySliderMove },
        { "pitch1", "Pitch 1",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        0, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pitch2", "Pitch 2",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        1, 0.0f,  0.0f,    Copy::onAnySliderMove },
        // "pitch3" is deliberately not flagged discrete: hosts have always shown it as a
        // continuous value, and automation stored against it relies on that.
        { "pitch3", "Pitch 3",       -6.0f,  6.0f,      1.0f,  0.0f,  false, TextKind::integer, Field::trackPitch,        2, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pitch4", "Pitch 4",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        3, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pitch5", "Pitch 5",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        4, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pitch6", "Pitch 6",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        5, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pitch7", "Pitch 7",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        6, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pitch8", "Pitch 8",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        7, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan1",   "Pan 1",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          0, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan2",   "Pan 2",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          1, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan3",   "Pan 3",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          2, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan4",   "Pan 4",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          3, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan5",   "Pan 5",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          4, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan6",   "Pan 6",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          5, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan7",   "Pan 7",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          6, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "pan8",   "Pan 8",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          7, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "high",   "HP Filter Amt", 50.0f,  22000.0f,  0.0f,  50.0f, false, TextKind::number,  Field::highPassFrequency, 0, 0.0f,  1000.0f, Copy::onOwnChange },
        { "notch",  "LP Filter Amt", 10.0f,  10000.0f,  0.0f,  10.0f, false, TextKind::number,  Field::lowPassFrequency,  0, 0.0f,  1000.0f, Copy::onOwnChange },
        { "reverb", "Reverb Amt",    0.0f,   0.3f,      0.0f,  0.0f,  false, TextKind::number,  Field::reverbAmount,      0, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ef3",    "T3Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         0, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ef4",    "T4Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         1, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ef5",    "T5Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         2, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ef6",    "T6Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         3, 0.0f,  0.0f,    Copy::onOwnChange },
        { "hpf",    "HPF On",        0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::highPassOn,        0, 0.0f,  0.0f,    Copy::onOwnChange },
        { "lpf",    "LPF On",        0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::lowPassOn,         0, 0.0f,  0.0f,    Copy::onOwnChange },
        { "rev",    "Rev On",        0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::reverbOn,          0, 0.0f,  0.0f,    Copy::onOwnChange },
        { "vol1",   "vol 1",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       0, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol2",   "vol 2",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       1, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol3",   "vol 3",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       2, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol4",   "vol 4",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       3, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol5",   "vol 5",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       4, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol6",   "vol 6",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       5, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol7",   "vol 7",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       6, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "vol8",   "vol 8",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       7, 0.0f,  0.0f,    Copy::onAnySliderMove },
        { "ismu1",  "Mute On1",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        0, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu2",  "Mute On2",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        1, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu3",  "Mute On3",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        2, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu4",  "Mute On4",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        3, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu5",  "Mute On5",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        4, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu6",  "Mute On6",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        5, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu7",  "Mute On7",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        6, 0.0f,  0.0f,    Copy::onOwnChange },
        { "ismu8",  "Mute On8",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        7, 0.0f,  0.0f,    Copy::onOwnChange },
    });
    // clang-format on

    // On/off parameters are driven by buttons in the editor, all others by sliders.
    constexpr bool isButtonParameter (const ParameterRow& row) noexcept { return row.text == TextKind::onOff; }
} // namespace zembatrix
