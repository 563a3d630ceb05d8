// zembatrix-assets: draws the editor's background artwork and the application icon, and
// writes snapshots of the editor for people to look at.
//
//   zembatrix-assets artwork OUT.png [SCALE]   the 720 x 480 panel, at 1 or 2 times that
//                                              size in pixels (deterministic)
//   zembatrix-assets icon OUT.png [SIZE]       the application icon, SIZE x SIZE pixels
//                                              (default 256)
//   zembatrix-assets icon-svg OUT.svg          the same icon as SVG, for any size
//   zembatrix-assets snapshots DIR             DIR/editor-startup.png, editor-naming.png, editor-track-page.png,
//                                              editor-own-sample.png, editor-message.png, editor-multi.png and
//                                              editor-200.png

#include "editor/EditorLayout.h"
#include "editor/ZembatrixEditor.h"
#include "plugin/ZembatrixProcessor.h"
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace layout = zembatrix::layout;

namespace
{
    juce::Rectangle<float> boxOf (layout::Box b) { return juce::Rectangle<int> (b.x, b.y, b.w, b.h).toFloat(); }

    // Takes the generator by reference, so the two cheeks continue one random sequence and get
    // different grain. Changing how many numbers are drawn here alters whatever is drawn from it
    // afterwards.
    void drawWoodCheek (juce::Graphics& g, juce::Rectangle<float> area, juce::Random& random)
    {
        juce::ColourGradient wood (juce::Colour (0xff6b3a1e), area.getX(), 0.0f, juce::Colour (0xff9a5b2e), area.getRight(), 0.0f, false);
        wood.addColour (0.5, juce::Colour (0xffb06d3a));
        g.setGradientFill (wood);
        g.fillRect (area);

        // Grain: long, slightly wavy darker lines.
        for (int line = 0; line < 34; ++line)
        {
            // Each line takes three numbers in a fixed order: position, opacity and, at the
            // stroke, thickness.
            const auto x = area.getX() + random.nextFloat() * area.getWidth();
            const auto alpha = 0.10f + random.nextFloat() * 0.25f;
            juce::Path grain;
            grain.startNewSubPath (x, area.getY());

            // Each line sways by up to 2.2 units, its phase shifted by the line number so that
            // neighbours do not run parallel. The clamp keeps the points of a line near the edge
            // inside the cheek. From 0 to 480 in steps of 24 this makes 21 points.
            for (float y = area.getY(); y <= area.getBottom(); y += 24.0f)
                grain.lineTo (juce::jlimit (area.getX(), area.getRight(), x + std::sin (y * 0.021f + (float) line) * 2.2f), y);

            g.setColour (juce::Colour (0xff3b1d0c).withAlpha (alpha));
            g.strokePath (grain, juce::PathStrokeType (0.6f + random.nextFloat() * 1.2f));
        }

        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.drawRect (area, 1.0f);
    }

    // Builds a frame from the bottom up: a shadow 2 units lower, the body, the outline and a faint
    // inner highlight. Each layer partly covers the one before, so the order matters.
    void drawFrame (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fill)
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (area.translated (0.0f, 2.0f), 9.0f);

        juce::ColourGradient gradient (fill.brighter (0.12f), 0.0f, area.getY(), fill.darker (0.15f), 0.0f, area.getBottom(), false);
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (area, 9.0f);

        g.setColour (juce::Colour (0xff5a5f6b));
        // A stroke is centred on its path. Half a unit of inset keeps the 1.2 wide outline almost
        // wholly within the area.
        g.drawRoundedRectangle (area.reduced (0.5f), 9.0f, 1.2f);
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.drawRoundedRectangle (area.reduced (2.0f), 7.5f, 1.0f);
    }

    // The panel in its own 720 x 480 units, drawn at `scale` pixels a unit: everything is
    // vector drawing, so the double size has the detail that a stretched copy lacks.
    juce::Image drawArtwork (int scale)
    {
        // The image starts out cleared to transparent. Its size is in pixels, while the transform
        // below lets the rest of the function work in panel units at either scale.
        juce::Image image (juce::Image::ARGB, layout::editorWidth * scale, layout::editorHeight * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        // The fixed seed gives the same texture and grain on each run. A number drawn at a new
        // place shifts everything drawn from the generator after it.
        juce::Random random (20261217);
        const auto width = (float) layout::editorWidth;
        const auto height = (float) layout::editorHeight;

        // Dark panel with a faint brushed texture.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff272a31), 0.0f, 0.0f, juce::Colour (0xff15161a), 0.0f, height, false));
        g.fillAll();

        // Each scratch is 20 to 100 units long, cut off at the right edge, and has an opacity of
        // 1.5 to 3.5 %.
        for (int i = 0; i < 900; ++i)
        {
            const auto y = random.nextFloat() * height;
            const auto x = random.nextFloat() * width;
            g.setColour (juce::Colours::white.withAlpha (0.015f + random.nextFloat() * 0.02f));
            g.drawHorizontalLine ((int) y, x, juce::jmin (width, x + 20.0f + random.nextFloat() * 80.0f));
        }

        // The cheeks are opaque and come after the texture, so they hide the scratches that run
        // into the side strips.
        constexpr float cheek = 26.0f;
        drawWoodCheek (g, { 0.0f, 0.0f, cheek, height }, random);
        drawWoodCheek (g, { width - cheek, 0.0f, cheek, height }, random);

        // The logo.
        g.setFont (juce::Font (38.0f, juce::Font::bold | juce::Font::italic));
        // The name is drawn twice: first a dark copy 2 units right and down as the shadow, then
        // the coloured one over it.
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawText ("Zembatrix", juce::Rectangle<float> (44.0f, 18.0f, 280.0f, 46.0f), juce::Justification::centredLeft);
        // The gradient's ends are panel coordinates, not relative to the text box, so they have to
        // move along with the box.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffd27a), 0.0f, 16.0f, juce::Colour (0xffe06a1b), 0.0f, 60.0f, false));
        g.drawText ("Zembatrix", juce::Rectangle<float> (42.0f, 16.0f, 280.0f, 46.0f), juce::Justification::centredLeft);
        g.setFont (juce::Font (10.5f, juce::Font::bold));
        g.setColour (juce::Colour (0xffb9a27c));
        g.drawText ("P E R C U S S I O N   S A M P L E R", juce::Rectangle<float> (46.0f, 60.0f, 300.0f, 14.0f), juce::Justification::centredLeft);

        // The frames below with literal coordinates must be moved by hand when the layout changes.
        // Those made with boxOf follow it.
        const juce::Colour frameFill (0xff2f333c);

        // Kit-name display: both captions and both labels.
        drawFrame (g, { 362.0f, 14.0f, 192.0f, 62.0f }, frameFill.darker (0.2f));

        // The groove control beside it.
        drawFrame (g, boxOf (layout::grooveControl).expanded (4.0f, 2.0f), frameFill.darker (0.2f));

        // Master knob well.
        const auto master = boxOf (layout::masterKnob).expanded (5.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillEllipse (master);
        g.setColour (juce::Colour (0xff5a5f6b));
        g.drawEllipse (master, 1.2f);

        // Track area, with a darker lane behind each fader.
        drawFrame (g, { 40.0f, 90.0f, 498.0f, 251.0f }, frameFill);

        for (int t = 0; t < zembatrix::numTracks; ++t)
        {
            // Tracks count from 0 here, but from 1 in the session calls and the parameter ids used
            // for the snapshots.
            const auto fader = boxOf (layout::fader (t, layout::editorHeight));
            // The lane is 26 units wide around the fader's centre line and reaches 6 units past it
            // at both ends.
            const auto lane = juce::Rectangle<float> (fader.getCentreX() - 13.0f, fader.getY() - 6.0f, 26.0f, fader.getHeight() + 12.0f);
            g.setColour (juce::Colour (0xff17191d));
            g.fillRoundedRectangle (lane, 6.0f);
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.drawRoundedRectangle (lane, 6.0f, 1.0f);

            // Tick marks beside the lane.
            g.setColour (juce::Colours::white.withAlpha (0.12f));
            for (int tick = 0; tick <= 10; ++tick)
            {
                // Eleven ticks divide the fader's height less 6 units at each end. A fader at y
                // 100 with height 112 has its first tick at 106, the middle one at 156 and the
                // last at 206. Ticks 0, 5 and 10 are 5 units long, the others 2.
                const auto y = fader.getY() + 6.0f + (fader.getHeight() - 12.0f) * (float) tick / 10.0f;
                g.drawHorizontalLine ((int) y, lane.getRight() + 2.0f, lane.getRight() + (tick % 5 == 0 ? 7.0f : 4.0f));
            }
        }

        // Kit area at the right.
        drawFrame (g, { 572.0f, 110.0f, 112.0f, 190.0f }, frameFill);

        // The two knob rows, with the track effects and the effect knobs.
        drawFrame (g, { 40.0f, 345.0f, 644.0f, 123.0f }, frameFill);
        // The dividers come after the frame, whose fill would cover them.
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawVerticalLine (466, 350.0f, 460.0f);
        g.drawVerticalLine (566, 350.0f, 460.0f);

        return image;
    }

    // The icon is a list of filled outlines in a 256 x 256 box, so that the PNGs of every
    // size and the SVG are one drawing: strokes and the letter are turned into outlines
    // before they are listed.
    struct IconShape
    {
        juce::Path outline;
        // A plain colour or a gradient. A gradient's points are in the same 256 x 256 box as the
        // outline.
        juce::FillType fill;
    };

    // The result straddles the path, with half the thickness on each side, and is to be filled
    // rather than stroked.
    juce::Path strokeOf (const juce::Path& path, float thickness)
    {
        juce::Path stroked;
        juce::PathStrokeType (thickness).createStrokedPath (stroked, path);
        return stroked;
    }

    // A drum seen from above and the side, with a "Z" on its skin, on a rounded dark tile.
    std::vector<IconShape> iconShapes()
    {
        // The list is in painting order: both the PNG and the SVG draw later shapes over earlier
        // ones.
        std::vector<IconShape> shapes;

        const juce::Rectangle<float> tile (8.0f, 8.0f, 240.0f, 240.0f);
        juce::Path tilePath, tileEdge;
        tilePath.addRoundedRectangle (tile, 44.0f);
        // The edge runs 1 unit inside the tile, with the corner radius smaller by the same amount
        // to stay concentric. Its 3 unit stroke ends half a unit outside the tile, at 7.5 and
        // 248.5, still within the box.
        tileEdge.addRoundedRectangle (tile.reduced (1.0f), 43.0f);
        shapes.push_back ({ tilePath, juce::ColourGradient (juce::Colour (0xff30343d), 0.0f, tile.getY(), juce::Colour (0xff15161a), 0.0f,
                                                            tile.getBottom(), false) });
        shapes.push_back ({ strokeOf (tileEdge, 3.0f), juce::Colour (0xff5a5f6b) });

        // The shell, then the skin on top of it.
        const juce::Rectangle<float> skin (44.0f, 58.0f, 168.0f, 64.0f);
        // The rectangle goes from the skin's middle at y 90 down to 182. The ellipse, the skin's
        // shape moved down by 92, rounds off the bottom and reaches y 214.
        juce::Path shell;
        shell.addRectangle (skin.getX(), skin.getCentreY(), skin.getWidth(), 92.0f);
        shell.addEllipse (skin.translated (0.0f, 92.0f));
        shapes.push_back (
            { shell, juce::ColourGradient (juce::Colour (0xffb06d3a), skin.getX(), 0.0f, juce::Colour (0xff6b3a1e), skin.getRight(), 0.0f, false) });

        juce::Path lugs;
        for (int lug = 0; lug < 5; ++lug)
        {
            // The lugs start at x 60, 94, 128, 162 and 196 and lean 8 units to the right, so the
            // last ends at 204, inside the shell's right edge at 212.
            const auto x = skin.getX() + 16.0f + (float) lug * 34.0f;
            lugs.addLineSegment ({ x, skin.getCentreY() + 8.0f, x + 8.0f, skin.getCentreY() + 92.0f }, 5.0f);
        }
        // Listed before the skin, which then hides their upper ends.
        shapes.push_back ({ lugs, juce::Colour (0xffe06a1b) });

        juce::Path skinPath;
        skinPath.addEllipse (skin);
        shapes.push_back ({ skinPath, juce::ColourGradient (juce::Colour (0xfffff3df), 0.0f, skin.getY(), juce::Colour (0xffd9c3a0), 0.0f,
                                                            skin.getBottom(), false) });
        shapes.push_back ({ strokeOf (skinPath, 4.0f), juce::Colour (0xff3b1d0c) });

        // The letter as Graphics::drawText would place it, as an outline.
        const auto letterBox = skin.translated (0.0f, -2.0f);
        juce::GlyphArrangement glyphs;
        // The line is laid out at the origin first, and justifyGlyphs then moves it to the centre
        // of the box. As an outline the letter needs no font where the SVG is shown.
        glyphs.addLineOfText (juce::Font (58.0f, juce::Font::bold | juce::Font::italic), "Z", 0.0f, 0.0f);
        glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), letterBox.getX(), letterBox.getY(), letterBox.getWidth(), letterBox.getHeight(),
                              juce::Justification::centred);
        juce::Path letter;
        glyphs.createPath (letter);
        shapes.push_back ({ letter, juce::Colour (0xffe06a1b) });

        return shapes;
    }

    // The side of the box that the coordinates in iconShapes() are written for. The PNG scale and
    // the SVG viewBox both depend on it.
    constexpr int iconUnits = 256;

    juce::Image drawIcon (int size)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        // Scales outlines and gradients together: at size 64 the factor is 0.25, and the tile's
        // margin of 8 units becomes 2 pixels.
        g.addTransform (juce::AffineTransform::scale ((float) size / (float) iconUnits));

        for (const auto& shape : iconShapes())
        {
            g.setFillType (shape.fill);
            g.fillPath (shape.outline);
        }

        return image;
    }

    // Zeros are trimmed before the point, which protects those of the whole part: 100.00 becomes
    // "100." and then "100", and 44.50 becomes "44.5".
    juce::String svgNumber (float value) { return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."); }

    // Six hex digits without alpha. The icon's colours are opaque; a translucent one would lose
    // its transparency in the SVG.
    juce::String svgColour (juce::Colour colour) { return "#" + colour.toDisplayString (false).toLowerCase(); }

    juce::String svgPathData (const juce::Path& path)
    {
        juce::String d;
        const auto point = [] (float x, float y) { return svgNumber (x) + " " + svgNumber (y); };

        // Capital letters mean absolute coordinates in SVG. The iterator gives control points
        // first and the end point last, the order SVG expects, so a line to (10, 20.5) becomes
        // "L10 20.5". Each command starts with a letter, so none needs a separator.
        for (juce::Path::Iterator it (path); it.next();)
        {
            using Type = juce::Path::Iterator::PathElementType;
            switch (it.elementType)
            {
                case Type::startNewSubPath: d << "M" << point (it.x1, it.y1); break;
                case Type::lineTo: d << "L" << point (it.x1, it.y1); break;
                case Type::quadraticTo: d << "Q" << point (it.x1, it.y1) << " " << point (it.x2, it.y2); break;
                case Type::cubicTo: d << "C" << point (it.x1, it.y1) << " " << point (it.x2, it.y2) << " " << point (it.x3, it.y3); break;
                case Type::closePath: d << "Z"; break;
                default: break;
            }
        }

        return d;
    }

    // The icon's shapes as SVG: a path each, filled with a colour or a linear gradient.
    juce::String iconSvg()
    {
        // Gradients and paths are gathered separately in one pass, because the gradients go into a
        // defs block ahead of the paths that refer to them.
        juce::String defs, paths;
        int gradients = 0;

        for (const auto& shape : iconShapes())
        {
            juce::String fill;

            if (shape.fill.isGradient())
            {
                // Two points describe a linear gradient. A radial one would need an element of its
                // own here.
                const auto& gradient = *shape.fill.gradient;
                // Counts up before use, so the ids are g1, g2 and so on, unique within the
                // document.
                const auto id = "g" + juce::String (++gradients);
                // With userSpaceOnUse the points are read in viewBox units, as JUCE holds them.
                // The SVG default would take them as fractions of the shape's bounding box.
                defs << "    <linearGradient id=\"" << id << "\" gradientUnits=\"userSpaceOnUse\" x1=\"" << svgNumber (gradient.point1.x)
                     << "\" y1=\"" << svgNumber (gradient.point1.y) << "\" x2=\"" << svgNumber (gradient.point2.x) << "\" y2=\""
                     << svgNumber (gradient.point2.y) << "\">\n";
                // The stops include the two end colours, at offsets 0 and 1.
                for (int i = 0; i < gradient.getNumColours(); ++i)
                    defs << "      <stop offset=\"" << svgNumber ((float) gradient.getColourPosition (i)) << "\" stop-color=\""
                         << svgColour (gradient.getColour (i)) << "\"/>\n";
                defs << "    </linearGradient>\n";
                fill = "url(#" + id + ")";
            }
            else
            {
                fill = svgColour (shape.fill.colour);
            }

            paths << "  <path fill=\"" << fill << "\" d=\"" << svgPathData (shape.outline) << "\"/>\n";
        }

        // One number serves as width, height and viewBox, so a unit is one pixel by default and a
        // viewer can scale the drawing freely.
        const juce::String size (iconUnits);
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" + size
               + "\" viewBox=\"0 0 " + size + " " + size + "\">\n  <defs>\n" + defs + "  </defs>\n" + paths + "</svg>\n";
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        // A folder that cannot be made is noticed below, when the stream fails to open. Deleting
        // the old file matters because the stream would otherwise append to it.
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        return stream.openedOk() && png.writeImageToStream (image, stream);
    }

    // A short, bright click: something to load as an own sample.
    juce::File writeClave (const juce::File& file)
    {
        // A tenth of a second at 44100 Hz. The sine advances 0.16 radians a sample, about 1123 Hz,
        // and falls to 1/e every 600 samples, so it has nearly died away by the end.
        juce::AudioBuffer<float> audio (1, 4410);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.7f * (float) (std::sin (i * 0.16) * std::exp (-i / 600.0)));

        juce::WavAudioFormat wav;
        // The writer takes over the released stream. Its destructor completes the WAV header, so
        // the file is ready to load once this function has returned.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    int writeSnapshots (const juce::File& folder)
    {
        // Gathers the results with &=, which still evaluates the right-hand side, so one failed
        // picture does not keep the others from being written.
        bool ok = true;

        {
            ProcessorFixture fixture;
            auto& processor = *fixture.processor;
            // Declared after the fixture and therefore destroyed before it: an editor has to go
            // before its processor.
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-startup.png"));

            if (auto* e = dynamic_cast<ZembatrixEditor*> (editor.get()))
            {
                // Runs the button's handler directly, with no mouse event to simulate.
                e->saveKitButton.onClick();
                e->kitNameBox.setText ("My Groove", false);
                ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-naming.png"));
                // Ends the naming, so that it does not carry over into the pictures that follow.
                e->cancelButton.onClick();

                // An own sample on track 3, as "Load Custom" or a dropped file puts it there.
                ok &= processor.session.loadCustomSample (3, writeClave (fixture.settings.folder.getChildFile ("My Clave.wav")));
                ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-own-sample.png"));

                // A message on the track line: a user kit recalled whose own sample is gone.
                processor.session.showTrackMessage ("Sample missing on track 1");
                // Runs the message loop for 50 ms, so that updates posted to it can arrive before
                // the picture is taken.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
                ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-message.png"));
            }
        }

        {
            // The track page of track 1, shaped: a later start, a shorter length, a decay
            // and a little fine tuning.
            ProcessorFixture fixture;
            auto& processor = *fixture.processor;
            // The values are set before the editor exists, so it opens on them. The first entry
            // names std::pair, and the others take their type from it.
            for (const auto& [id, value] : { std::pair { "start1", 3.0f }, { "length1", 55.0f }, { "decay1", 600.0f }, { "fine1", -8.0f } })
                setParameter (processor, id, value);

            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            if (auto* e = dynamic_cast<ZembatrixEditor*> (editor.get()))
                e->trackPage.showTrack (1);
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-track-page.png"));
        }

        {
            // Zembatrix Multi with a choke group and tracks on their own outputs.
            TempSettingsFolder settings;
            // Built directly, because the fixture's processor has no choice of outputs. The folder
            // is declared first so that it outlives the processor.
            ZembatrixProcessor processor (settings.folder, ZembatrixProcessor::Outputs::perTrack);
            for (const auto track : { 7, 8 })
                processor.session.setChokeGroup (track, 1);
            // Track 8 is in both lists and so combines a choke group with an output of its own.
            for (const auto track : { 1, 2, 8 })
                processor.session.setOwnOutput (track, true);

            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-multi.png"));
        }

        {
            // The editor at 200 %, as the panel's menu or the settings file sets it.
            ProcessorFixture fixture;
            // Set before createEditor, so the scale is already in place when the editor is built.
            fixture.processor->session.kits.setEditorScale (2.0f);
            std::unique_ptr<juce::AudioProcessorEditor> editor (fixture.processor->createEditor());
            ok &= writePng (editor->createComponentSnapshot (editor->getLocalBounds()), folder.getChildFile ("editor-200.png"));
        }

        // This is the exit code of the program: 0 when every step succeeded, otherwise 1.
        return ok ? 0 : 1;
    }
} // namespace

int main (int argc, char** argv)
{
    // Components and the message loop need JUCE's GUI side running. It is shut down when main
    // returns, after the objects of the commands are gone.
    juce::ScopedJuceInitialiser_GUI juce;

    // Relative paths are resolved against the working directory. getChildFile returns an absolute
    // path unchanged.
    const auto here = juce::File::getCurrentWorkingDirectory();

    if ((argc == 3 || argc == 4) && juce::String (argv[1]) == "artwork")
    {
        // Text that is not a number reads as 0, which the check below rejects before anything is
        // drawn.
        const auto scale = argc == 4 ? juce::String (argv[3]).getIntValue() : 1;
        return (scale == 1 || scale == 2) && writePng (drawArtwork (scale), here.getChildFile (argv[2])) ? 0 : 1;
    }

    if ((argc == 3 || argc == 4) && juce::String (argv[1]) == "icon")
    {
        const auto size = argc == 4 ? juce::String (argv[3]).getIntValue() : iconUnits;
        // Sizes outside 16 to 1024 end with exit code 1, and no file is touched.
        return size >= 16 && size <= 1024 && writePng (drawIcon (size), here.getChildFile (argv[2])) ? 0 : 1;
    }

    // The two false arguments choose UTF-8 without a byte order mark, matching the XML
    // declaration, and "\n" keeps the line endings the same on every platform.
    if (argc == 3 && juce::String (argv[1]) == "icon-svg")
        return here.getChildFile (argv[2]).replaceWithText (iconSvg(), false, false, "\n") ? 0 : 1;

    if (argc == 3 && juce::String (argv[1]) == "snapshots")
        return writeSnapshots (here.getChildFile (argv[2]));

    // Reached when no command matched the arguments. Exit code 2 tells a wrong command line from a
    // command that failed, which gives 1.
    std::fprintf (stderr, "usage: zembatrix-assets artwork OUT.png [1|2] | icon OUT.png [SIZE] | icon-svg OUT.svg | snapshots DIR\n");
    return 2;
}
