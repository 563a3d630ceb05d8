#pragma once

#include "FixedTable.h"
#include "Tracks.h"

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
    };

    // Seven for the whole mix, four for each track (pitch, pan, volume, mute) and an effect
    // switch for each effect track: 43.
    constexpr int numParameters = 7 + 4 * numTracks + numEffectTracks;

    // clang-format off
    // id         name              min      max         step    default discrete text               field                     el knobStep knobCentre
    constexpr auto parameterTable = exactly<numParameters, ParameterRow> ({
        { "level",  "Master Vol",    0.0f,   1.5f,      0.0f,  1.0f,  false, TextKind::number,  Field::masterLevel,       0, 0.01f, 0.0f },
        { "pitch1", "Pitch 1",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        0, 0.0f,  0.0f },
        { "pitch2", "Pitch 2",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        1, 0.0f,  0.0f },
        // "pitch3" is deliberately not flagged discrete: hosts have always shown it as a
        // continuous value, and automation stored against it relies on that.
        { "pitch3", "Pitch 3",       -6.0f,  6.0f,      1.0f,  0.0f,  false, TextKind::integer, Field::trackPitch,        2, 0.0f,  0.0f },
        { "pitch4", "Pitch 4",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        3, 0.0f,  0.0f },
        { "pitch5", "Pitch 5",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        4, 0.0f,  0.0f },
        { "pitch6", "Pitch 6",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        5, 0.0f,  0.0f },
        { "pitch7", "Pitch 7",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        6, 0.0f,  0.0f },
        { "pitch8", "Pitch 8",       -6.0f,  6.0f,      1.0f,  0.0f,  true,  TextKind::integer, Field::trackPitch,        7, 0.0f,  0.0f },
        { "pan1",   "Pan 1",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          0, 0.0f,  0.0f },
        { "pan2",   "Pan 2",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          1, 0.0f,  0.0f },
        { "pan3",   "Pan 3",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          2, 0.0f,  0.0f },
        { "pan4",   "Pan 4",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          3, 0.0f,  0.0f },
        { "pan5",   "Pan 5",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          4, 0.0f,  0.0f },
        { "pan6",   "Pan 6",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          5, 0.0f,  0.0f },
        { "pan7",   "Pan 7",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          6, 0.0f,  0.0f },
        { "pan8",   "Pan 8",         0.0f,   1.0f,      0.05f, 0.5f,  true,  TextKind::number,  Field::trackPan,          7, 0.0f,  0.0f },
        { "high",   "HP Filter Amt", 50.0f,  22000.0f,  0.0f,  50.0f, false, TextKind::number,  Field::highPassFrequency, 0, 0.0f,  1000.0f },
        { "notch",  "LP Filter Amt", 10.0f,  10000.0f,  0.0f,  10.0f, false, TextKind::number,  Field::lowPassFrequency,  0, 0.0f,  1000.0f },
        { "reverb", "Reverb Amt",    0.0f,   0.3f,      0.0f,  0.0f,  false, TextKind::number,  Field::reverbAmount,      0, 0.0f,  0.0f },
        { "ef3",    "T3Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         0, 0.0f,  0.0f },
        { "ef4",    "T4Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         1, 0.0f,  0.0f },
        { "ef5",    "T5Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         2, 0.0f,  0.0f },
        { "ef6",    "T6Fx On",       0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackFxOn,         3, 0.0f,  0.0f },
        { "hpf",    "HPF On",        0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::highPassOn,        0, 0.0f,  0.0f },
        { "lpf",    "LPF On",        0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::lowPassOn,         0, 0.0f,  0.0f },
        { "rev",    "Rev On",        0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::reverbOn,          0, 0.0f,  0.0f },
        { "vol1",   "vol 1",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       0, 0.0f,  0.0f },
        { "vol2",   "vol 2",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       1, 0.0f,  0.0f },
        { "vol3",   "vol 3",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       2, 0.0f,  0.0f },
        { "vol4",   "vol 4",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       3, 0.0f,  0.0f },
        { "vol5",   "vol 5",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       4, 0.0f,  0.0f },
        { "vol6",   "vol 6",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       5, 0.0f,  0.0f },
        { "vol7",   "vol 7",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       6, 0.0f,  0.0f },
        { "vol8",   "vol 8",         0.0f,   1.0f,      0.01f, 0.8f,  false, TextKind::number,  Field::trackVolume,       7, 0.0f,  0.0f },
        { "ismu1",  "Mute On1",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        0, 0.0f,  0.0f },
        { "ismu2",  "Mute On2",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        1, 0.0f,  0.0f },
        { "ismu3",  "Mute On3",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        2, 0.0f,  0.0f },
        { "ismu4",  "Mute On4",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        3, 0.0f,  0.0f },
        { "ismu5",  "Mute On5",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        4, 0.0f,  0.0f },
        { "ismu6",  "Mute On6",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        5, 0.0f,  0.0f },
        { "ismu7",  "Mute On7",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        6, 0.0f,  0.0f },
        { "ismu8",  "Mute On8",      0.0f,   1.0f,      1.0f,  0.0f,  true,  TextKind::onOff,   Field::trackMuted,        7, 0.0f,  0.0f },
    });
    // clang-format on

    // A per-track field has one row for each track (`count` of them), in track order, so
    // that a track added to numTracks does not build until its parameters are here.
    constexpr bool hasARowForEach (Field field, int count)
    {
        int next = 0;

        for (const auto& row : parameterTable)
            if (row.field == field && row.element != next++)
                return false;

        return next == count;
    }

    static_assert (hasARowForEach (Field::trackPitch, numTracks) && hasARowForEach (Field::trackPan, numTracks)
                       && hasARowForEach (Field::trackVolume, numTracks) && hasARowForEach (Field::trackMuted, numTracks),
                   "every track needs its pitch, pan, volume and mute parameter rows");
    static_assert (hasARowForEach (Field::trackFxOn, numEffectTracks), "every effect track needs its effect switch row");

    // On/off parameters are driven by buttons in the editor, all others by sliders.
    constexpr bool isButtonParameter (const ParameterRow& row) noexcept { return row.text == TextKind::onOff; }
} // namespace zembatrix
