#pragma once

#include "FixedTable.h"
#include "Tracks.h"

#include <array>

// The 89 plug-in parameters, in the order in which they are created and in which a
// host lists them: the 43 of the mix and the tracks, then each track's shaping (start,
// length, decay, fine tune, reverse), then the groove's (which groove, play, fill,
// intensity, humanise, feel), each added later at the end so that hosts find the
// earlier ones where they always were. Everything that deals with parameters (creation,
// listeners, control attachments) loops over this one table.
namespace zembatrix
{
    enum class TextKind
    {
        number,  // the float as a plain String
        integer, // the value truncated toward zero
        onOff,   // "off" / "on"
        percent, // "12.5 %"
        decay,   // "off" at 0, else "350 ms"
        cents,   // "+12 ct"
        groove   // "none", else the name of the current style's groove of that number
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
        trackMuted,
        trackStart,
        trackLength,
        trackDecay,
        trackFine,
        trackReverse,
        grooveChoice,
        groovePlay,
        grooveFill,
        grooveIntensity,
        grooveHumanise,
        grooveFeel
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

    // Seven for the whole mix, four for each track (pitch, pan, volume, mute), an effect
    // switch for each effect track (43 so far), and five more for each track's shaping.
    constexpr int numShapeParametersPerTrack = 5;
    constexpr int numGrooveParameters = 6;
    constexpr int numParameters = 7 + 4 * numTracks + numEffectTracks + numShapeParametersPerTrack * numTracks + numGrooveParameters;

    // The Groove parameter counts the current style's grooves from 1 (0: none); no style
    // has more than this.
    constexpr int maxGroovesPerStyle = 8;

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
        // Each track's shaping. Start and length in percent of the sound; decay the time
        // the hit takes to fall by 60 dB (0: off); fine tune in cents; reverse.
        { "start1",  "Start 1",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 0, 0.1f, 0.0f },
        { "start2",  "Start 2",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 1, 0.1f, 0.0f },
        { "start3",  "Start 3",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 2, 0.1f, 0.0f },
        { "start4",  "Start 4",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 3, 0.1f, 0.0f },
        { "start5",  "Start 5",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 4, 0.1f, 0.0f },
        { "start6",  "Start 6",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 5, 0.1f, 0.0f },
        { "start7",  "Start 7",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 6, 0.1f, 0.0f },
        { "start8",  "Start 8",      0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::trackStart, 7, 0.1f, 0.0f },
        { "length1", "Length 1",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 0, 0.1f, 0.0f },
        { "length2", "Length 2",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 1, 0.1f, 0.0f },
        { "length3", "Length 3",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 2, 0.1f, 0.0f },
        { "length4", "Length 4",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 3, 0.1f, 0.0f },
        { "length5", "Length 5",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 4, 0.1f, 0.0f },
        { "length6", "Length 6",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 5, 0.1f, 0.0f },
        { "length7", "Length 7",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 6, 0.1f, 0.0f },
        { "length8", "Length 8",     0.0f, 100.0f, 0.0f, 100.0f, false, TextKind::percent, Field::trackLength, 7, 0.1f, 0.0f },
        { "decay1",  "Decay 1",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 0, 1.0f, 500.0f },
        { "decay2",  "Decay 2",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 1, 1.0f, 500.0f },
        { "decay3",  "Decay 3",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 2, 1.0f, 500.0f },
        { "decay4",  "Decay 4",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 3, 1.0f, 500.0f },
        { "decay5",  "Decay 5",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 4, 1.0f, 500.0f },
        { "decay6",  "Decay 6",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 5, 1.0f, 500.0f },
        { "decay7",  "Decay 7",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 6, 1.0f, 500.0f },
        { "decay8",  "Decay 8",      0.0f, 5000.0f, 0.0f, 0.0f, false, TextKind::decay, Field::trackDecay, 7, 1.0f, 500.0f },
        { "fine1",   "Fine 1",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 0, 0.0f, 0.0f },
        { "fine2",   "Fine 2",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 1, 0.0f, 0.0f },
        { "fine3",   "Fine 3",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 2, 0.0f, 0.0f },
        { "fine4",   "Fine 4",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 3, 0.0f, 0.0f },
        { "fine5",   "Fine 5",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 4, 0.0f, 0.0f },
        { "fine6",   "Fine 6",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 5, 0.0f, 0.0f },
        { "fine7",   "Fine 7",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 6, 0.0f, 0.0f },
        { "fine8",   "Fine 8",       -100.0f, 100.0f, 1.0f, 0.0f, true, TextKind::cents, Field::trackFine, 7, 0.0f, 0.0f },
        { "reverse1", "Reverse 1",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 0, 0.0f, 0.0f },
        { "reverse2", "Reverse 2",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 1, 0.0f, 0.0f },
        { "reverse3", "Reverse 3",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 2, 0.0f, 0.0f },
        { "reverse4", "Reverse 4",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 3, 0.0f, 0.0f },
        { "reverse5", "Reverse 5",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 4, 0.0f, 0.0f },
        { "reverse6", "Reverse 6",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 5, 0.0f, 0.0f },
        { "reverse7", "Reverse 7",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 6, 0.0f, 0.0f },
        { "reverse8", "Reverse 8",    0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::trackReverse, 7, 0.0f, 0.0f },
        // The groove. Which one (0: none, else the current style's first, second, ...),
        // Play, Fill (a trigger: the style's fill when it turns on), then how it plays:
        // intensity (50: as written), humanise, and how much of the style's feel.
        { "groove",     "Groove",    0.0f, (float) maxGroovesPerStyle, 1.0f, 0.0f, true, TextKind::groove, Field::grooveChoice, 0, 0.0f, 0.0f },
        { "grooveplay", "Groove Play", 0.0f, 1.0f, 1.0f, 1.0f, true, TextKind::onOff, Field::groovePlay, 0, 0.0f, 0.0f },
        { "groovefill", "Groove Fill", 0.0f, 1.0f, 1.0f, 0.0f, true, TextKind::onOff, Field::grooveFill, 0, 0.0f, 0.0f },
        { "intensity",  "Intensity", 0.0f, 100.0f, 0.0f, 50.0f, false, TextKind::percent, Field::grooveIntensity, 0, 1.0f, 0.0f },
        { "humanise",   "Humanise",  0.0f, 100.0f, 0.0f, 0.0f, false, TextKind::percent, Field::grooveHumanise, 0, 1.0f, 0.0f },
        { "feel",       "Feel",      0.0f, 200.0f, 0.0f, 100.0f, false, TextKind::percent, Field::grooveFeel, 0, 1.0f, 0.0f },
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
    static_assert (hasARowForEach (Field::trackStart, numTracks) && hasARowForEach (Field::trackLength, numTracks)
                       && hasARowForEach (Field::trackDecay, numTracks) && hasARowForEach (Field::trackFine, numTracks)
                       && hasARowForEach (Field::trackReverse, numTracks),
                   "every track needs its shaping rows");

    // The row of a field's element (a track's volume, say): the one way code outside
    // the parameters reaches a parameter by what it is rather than by its ID.
    constexpr const ParameterRow& rowOf (Field field, int element = 0)
    {
        for (const auto& row : parameterTable)
            if (row.field == field && row.element == element)
                return row;

        return parameterTable[0]; // unreachable for the fields and elements above
    }

    // Whether a parameter is one of a track's shaping.
    constexpr bool isShapeParameter (const ParameterRow& row) noexcept
    {
        return row.field == Field::trackStart || row.field == Field::trackLength || row.field == Field::trackDecay || row.field == Field::trackFine
               || row.field == Field::trackReverse;
    }

    // Whether a parameter is one of the groove's.
    constexpr bool isGrooveParameter (const ParameterRow& row) noexcept
    {
        return row.field == Field::grooveChoice || row.field == Field::groovePlay || row.field == Field::grooveFill
               || row.field == Field::grooveIntensity || row.field == Field::grooveHumanise || row.field == Field::grooveFeel;
    }

    // Parameters the editor has no control of their own for: the groove's choice, Play and
    // Fill are the groove control's menu and buttons.
    constexpr bool hasEditorControl (const ParameterRow& row) noexcept
    {
        return row.field != Field::grooveChoice && row.field != Field::groovePlay && row.field != Field::grooveFill;
    }

    // On/off parameters are driven by buttons in the editor, all others by sliders.
    constexpr bool isButtonParameter (const ParameterRow& row) noexcept { return row.text == TextKind::onOff; }
} // namespace zembatrix
