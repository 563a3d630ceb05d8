#pragma once

#include "Tracks.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Where everything sits on the fixed 720 x 480 panel. Shared by the editor and by the
// artwork generator, so that the painted frames always lie behind the controls.
namespace zembatrix::layout
{
    constexpr int editorWidth = 720;
    constexpr int editorHeight = 480;

    struct Box
    {
        int x, y, w, h;
    };

    struct Caption
    {
        const char* text;
        float fontHeight;
        std::uint32_t colour;
        Box bounds;
    };

    // clang-format off
    // The fixed captions, in the order they are added (later ones lie on top).
    constexpr int numCaptions = 16;

    constexpr auto captions = exactly<numCaptions, Caption> ({
        { "Track Name:", 14.0f, 0xff00ff00, { 375,  50, 100, 20 } },
        { "Drum Kit:",   14.0f, 0xff00ff00, { 368,  20, 100, 20 } },
        { "hpf",         10.0f, 0xff808080, { 584, 388,  70, 20 } },
        { "lpf",         10.0f, 0xff808080, { 634, 388,  70, 20 } },
        { "rev",         10.0f, 0xff808080, { 610, 436,  70, 20 } },
        { "Pitch",       10.0f, 0xffffffff, { 217, 346,  70, 20 } },
        { "Track Fx",    10.0f, 0xffffffff, { 472, 346,  70, 20 } },
        { "Inst",         9.0f, 0xffd3d3d3, { 460, 320,  70, 20 } },
        { "Key",         12.0f, 0xffff0000, { 460,  95,  70, 20 } },
        { "Load",        12.0f, 0xffffffff, { 460, 117,  70, 20 } },
        { "Pan",         10.0f, 0xffffffff, { 217, 400,  70, 20 } },
        { "Volume",      12.0f, 0xffffffff, { 460, 193,  70, 20 } },
        { "Mute",        12.0f, 0xffffffff, { 460, 282,  70, 20 } },
        { "Master",      12.0f, 0xffd3d3d3, { 596,  42,  65, 65 } },
        { "Drum Kits",   12.0f, 0xffd3d3d3, { 593, 195,  70, 20 } },
        { "Fx",          12.0f, 0xffd3d3d3, { 596, 300,  65, 65 } },
    });

    // The x position of each track's controls, tracks 1 to 8.
    struct TrackColumn
    {
        int keyX, loadX, faderX, muteX, instrumentX, knobX;
    };

    constexpr auto trackColumns = exactly<numTracks, TrackColumn> ({
        {  73,  61,  68,  64,  52,  50 },
        { 123, 111, 118, 114, 103, 102 },
        { 173, 161, 168, 166, 154, 152 },
        { 225, 213, 220, 217, 205, 202 },
        { 276, 264, 271, 268, 256, 253 },
        { 327, 314, 322, 318, 307, 304 },
        { 378, 365, 373, 369, 358, 354 },
        { 428, 416, 423, 418, 409, 404 },
    });
    // clang-format on

    // The rows of the track area: y, width and height.
    struct Row
    {
        int y, w, h;
    };

    constexpr Row keyRow { 100, 8, 8 };
    constexpr Row loadRow { 117, 30, 20 };
    constexpr Row faderRow { 150, 15, 0 }; // height: the editor's height minus 360
    constexpr int faderHeightMargin = 360;
    constexpr Row muteRow { 282, 24, 20 };
    constexpr Row instrumentRow { 320, 45, 20 };
    constexpr Row pitchRow { 354, 50, 50 };
    constexpr Row panRow { 404, 50, 50 };

    constexpr Box keyButton (int t) { return { trackColumns[(std::size_t) t].keyX, keyRow.y, keyRow.w, keyRow.h }; }
    constexpr Box loadButton (int t) { return { trackColumns[(std::size_t) t].loadX, loadRow.y, loadRow.w, loadRow.h }; }

    // A track's choke group and output, between its number button and its fader.
    constexpr Row routeRow { 137, 34, 12 };
    constexpr Box routeLabel (int t) { return { trackColumns[(std::size_t) t].loadX - 2, routeRow.y, routeRow.w, routeRow.h }; }
    constexpr Box fader (int t, int editorH) { return { trackColumns[(std::size_t) t].faderX, faderRow.y, faderRow.w, editorH - faderHeightMargin }; }
    constexpr Box muteButton (int t) { return { trackColumns[(std::size_t) t].muteX, muteRow.y, muteRow.w, muteRow.h }; }
    constexpr Box instrumentButton (int t)
    {
        return { trackColumns[(std::size_t) t].instrumentX, instrumentRow.y, instrumentRow.w, instrumentRow.h };
    }
    constexpr Box pitchKnob (int t) { return { trackColumns[(std::size_t) t].knobX, pitchRow.y, pitchRow.w, pitchRow.h }; }
    constexpr Box panKnob (int t) { return { trackColumns[(std::size_t) t].knobX, panRow.y, panRow.w, panRow.h }; }

    // The effect toggles of tracks 3 to 6.
    constexpr auto trackFxButtons =
        exactly<numEffectTracks, Box> ({ { 478, 377, 24, 20 }, { 514, 377, 24, 20 }, { 478, 416, 24, 20 }, { 514, 416, 24, 20 } });

    constexpr Box masterKnob { 596, 10, 65, 65 };
    constexpr Box highPassKnob { 578, 354, 50, 50 };
    constexpr Box lowPassKnob { 628, 354, 50, 50 };
    constexpr Box reverbKnob { 603, 404, 50, 50 };
    constexpr Box highPassToggle { 614, 360, 8, 8 };
    constexpr Box lowPassToggle { 664, 360, 8, 8 };
    constexpr Box reverbToggle { 639, 410, 8, 8 };

    // The groove control, between the logo and the kit name.
    constexpr Box grooveControl { 226, 14, 124, 80 }; // its frame's 56, and a row of sliders below, clear of the key lights

    constexpr Box kitLabel { 447, 20, 100, 20 };
    // A message on the track line ("Sample missing on track 1", an import's report) takes
    // the display's whole width, in place of the "Track Name:" caption.
    constexpr Box trackMessageLine { 366, 50, 182, 20 };
    constexpr int trackNameCaption = 0; // its index in `captions`
    constexpr Box kitNameEditor { 578, 195, 100, 20 };

    // The kit area: three buttons share y 230, two share y 270.
    constexpr Box factoryKitButton { 593, 120, 70, 20 };
    constexpr Box userKitButton { 593, 160, 70, 20 };
    constexpr Box upperKitSlot { 593, 230, 70, 20 }; // "Save Kit", "Save", "Delete?"
    constexpr Box lowerKitSlot { 593, 270, 70, 20 }; // "Delete", "Cancel"

    // Between the two slots: a short line when a kit flow could not do what was asked.
    constexpr Box kitStatus { 574, 250, 108, 20 };
} // namespace zembatrix::layout
