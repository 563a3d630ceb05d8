#include "render/RenderCommand.h"

#include "catalogue/Grooves.h"
#include "engine/MidiEvents.h"
#include "kitimport/KitImporter.h"
#include "plugin/ZembatrixProcessor.h"
#include "render/OfflineRenderer.h"
#include "render/WavWriter.h"
#include "state/FactoryKits.h"
#include "state/GrooveMidiFile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
    const char* const usage =
        "Usage: zembatrix-render [options] INPUT.mid OUTPUT.wav\n"
        "       zembatrix-render --groove \"STYLE/NAME\" --bars N [options] OUTPUT.wav\n"
        "       zembatrix-render --export-groove \"STYLE/NAME\" --bars N [--tempo BPM] FILE.mid\n"
        "       zembatrix-render --list-grooves\n"
        "\n"
        "Renders a Standard MIDI File (type 0 or 1, tempo changes honoured, notes on any\n"
        "channel), or one of the built-in grooves, through Zembatrix into a stereo WAV file,\n"
        "including the sound's tail.\n"
        "\n"
        "Options:\n"
        "  --groove ID       play a groove, e.g. \"Samba Reggae/Main\" (see --list-grooves),\n"
        "                    for --bars bars, on the tracks' notes; no MIDI file is needed\n"
        "  --bars N          how many bars of the groove, 1 to 999\n"
        "  --tempo BPM       the groove's tempo, 40 to 240 (default: its style's usual tempo)\n"
        "  --export-groove ID  write the groove as a Standard MIDI File instead of audio\n"
        "  --list-grooves    list every groove as STYLE/NAME\n"
        "  --import-kit PATH put a Hydrogen drumkit (its folder, drumkit.xml or .h2drumkit)\n"
        "                    or an SFZ file on the tracks (after --state and --kit)\n"
        "  --map T=NAME      track T takes the imported kit's instrument NAME (repeatable)\n"
        "  --mixer-settings  take the imported kit's volumes and pans as well\n"
        "  --list-kit PATH   list a kit's instruments and which track each would take\n"
        "  --state FILE      start from a saved plug-in state (the bytes a host stores,\n"
        "                    e.g. from the stand-alone app's \"Save current state...\")\n"
        "  --kit NAME        use a factory kit, e.g. \"Samba Lento\" or Salsa (after --state)\n"
        "  --sample T=FILE   play an audio file (WAV, AIFF, FLAC, Ogg) on track T, from 1\n"
        "                    to the number of tracks (8)\n"
        "                    (repeatable; after --state and --kit)\n"
        "  --set ID=VALUE    set a parameter, e.g. level=1.2, rev=1 or pitch3=-2; a track's\n"
        "                    shaping with start3=10 (%), length3=50 (%), decay3=300 (ms,\n"
        "                    0 off), fine3=-15 (cents), reverse3=1 (repeatable; after\n"
        "                    --state, --kit and --sample)\n"
        "  --expressive on|off  play velocity layers and alternate takes, or not (after\n"
        "                    --state; default: as the state has it, else off)\n"
        "  --save-state FILE write the plug-in state of the render, own samples included,\n"
        "                    for --state or a host to load\n"
        "  --stems DIR       also write each track's part of the mix (after its pan and\n"
        "                    effects, at the master level) as DIR/track1.wav ... track8.wav\n"
        "  --rate HZ         sample rate, 8000 to 384000 (default 44100)\n"
        "  --block N         block size in samples, 1 to 65536 (default 512)\n"
        "  --format F        16, 24 or float (default 24)\n"
        "  --help            show this text\n"
        "  --version         show the program's version\n";

    struct Options
    {
        juce::File state, input, output;
        juce::String kit;
        std::optional<bool> expressive;
        juce::StringPairArray settings;
        std::vector<std::pair<int, juce::File>> samples;
        juce::File saveState, stems;
        int groove = -1, bars = 0;
        juce::File importKit;
        std::vector<std::pair<int, juce::String>> kitMap;
        bool mixerSettings = false;
        bool exportGroove = false;
        std::optional<double> tempo;
        double rate = 44100.0;
        int block = 512;
        int bits = 24;
    };

    struct Failure
    {
        juce::String message;
    };

    int styleIndexOf (int grooveIndex)
    {
        for (int s = 0; s < zembatrix::grooves::numStyles(); ++s)
            if (juce::String (zembatrix::grooves::style (s).name) == zembatrix::grooves::groove (grooveIndex).style)
                return s;

        return 0;
    }

    // What the renderer needs to know of each block, found in one pass over its samples'
    // bits, four at a time: whether every sample is finite, how many lie beyond full
    // scale, and how loud it is.
    struct BlockScan
    {
        bool finite = true;
        juce::int64 beyondFullScale = 0;
        float peak = 0.0f;
    };

    BlockScan scanBlock (const juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
    {
        constexpr juce::uint32 exponentBits = 0x7f800000, magnitudeBits = 0x7fffffff, oneBits = 0x3f800000;
        juce::uint32 notFinite = 0, loudest = 0;
        juce::int64 beyond = 0;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* samples = buffer.getReadPointer (ch, start);
            int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
            const auto magnitudeMask = _mm_set1_epi32 ((int) magnitudeBits), exponentMask = _mm_set1_epi32 ((int) exponentBits);
            const auto one = _mm_set1_epi32 ((int) oneBits);
            auto notFinite4 = _mm_setzero_si128(), beyond4 = _mm_setzero_si128();
            auto loudest4 = _mm_setzero_ps();

            for (; i + 4 <= numSamples; i += 4)
            {
                const auto bits = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (samples + i));
                const auto magnitude = _mm_and_si128 (bits, magnitudeMask);
                notFinite4 = _mm_or_si128 (notFinite4, _mm_cmpeq_epi32 (_mm_and_si128 (bits, exponentMask), exponentMask));
                beyond4 = _mm_sub_epi32 (beyond4, _mm_cmpgt_epi32 (magnitude, one)); // a lane counts up to numSamples / 4
                loudest4 = _mm_max_ps (loudest4, _mm_castsi128_ps (magnitude));      // finite magnitudes order as floats
            }

            alignas (16) juce::uint32 lanes[4];
            alignas (16) float louds[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), notFinite4);
            notFinite |= lanes[0] | lanes[1] | lanes[2] | lanes[3];
            _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), beyond4);
            beyond += (juce::int64) lanes[0] + lanes[1] + lanes[2] + lanes[3];
            _mm_store_ps (louds, loudest4);

            for (const auto loud : louds)
            {
                juce::uint32 b;
                std::memcpy (&b, &loud, sizeof (b));
                loudest = juce::jmax (loudest, b);
            }
#endif

            for (; i < numSamples; ++i)
            {
                juce::uint32 bits;
                std::memcpy (&bits, samples + i, sizeof (bits));
                const auto magnitude = bits & magnitudeBits;
                notFinite |= (juce::uint32) ((bits & exponentBits) == exponentBits);
                beyond += magnitude > oneBits;
                loudest = juce::jmax (loudest, magnitude);
            }
        }

        BlockScan scan;
        scan.finite = notFinite == 0;
        scan.beyondFullScale = beyond;
        std::memcpy (&scan.peak, &loudest, sizeof (loudest));
        return scan;
    }

    // Tail after the last event: until the output stays below -100 dBFS for half a
    // second, and never longer than a minute (a reverb left on may ring for long).
    constexpr float silenceThreshold = 1.0e-5f;
    constexpr double silentSecondsToStop = 0.5;
    constexpr double maxTailSeconds = 60.0;

    // Frames written to the file in one call.
    constexpr int chunkFrames = 32768;

    Options parse (const juce::StringArray& args)
    {
        Options o;
        juce::StringArray positional;

        const auto valueAfter = [&] (int& i) -> juce::String {
            if (i + 1 >= args.size())
                throw Failure { args[i] + " needs a value" };
            return args[++i];
        };

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& a = args[i];

            if (a == "--state")
                o.state = juce::File::getCurrentWorkingDirectory().getChildFile (valueAfter (i));
            else if (a == "--kit")
                o.kit = valueAfter (i);
            else if (a == "--sample")
            {
                const auto v = valueAfter (i);
                const auto track = v.upToFirstOccurrenceOf ("=", false, false).trim();

                if (! v.containsChar ('=') || track.isEmpty() || track.length() > 3 || ! track.containsOnly ("0123456789")
                    || ! zembatrix::isValidTrackNumber (track.getIntValue()))
                    throw Failure { "--sample takes TRACK=FILE with a track from 1 to " + juce::String (zembatrix::numTracks) + ", not '" + v + "'" };

                o.samples.push_back (
                    { track.getIntValue(), juce::File::getCurrentWorkingDirectory().getChildFile (v.fromFirstOccurrenceOf ("=", false, false)) });
            }
            else if (a == "--save-state")
                o.saveState = juce::File::getCurrentWorkingDirectory().getChildFile (valueAfter (i));
            else if (a == "--stems")
                o.stems = juce::File::getCurrentWorkingDirectory().getChildFile (valueAfter (i));
            else if (a == "--set")
            {
                const auto v = valueAfter (i);
                const auto id = v.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto value = v.fromFirstOccurrenceOf ("=", false, false).trim();

                if (! v.containsChar ('=') || id.isEmpty() || ! value.containsOnly ("0123456789.-+eE") || value.isEmpty())
                    throw Failure { "--set takes ID=VALUE with a number, e.g. level=1.2, not '" + v + "'" };

                o.settings.set (id, value);
            }
            else if (a == "--groove" || a == "--export-groove")
            {
                const auto v = valueAfter (i);
                o.groove = zembatrix::grooves::indexOf (v.toStdString());
                o.exportGroove = a == "--export-groove";

                if (o.groove < 0)
                    throw Failure { "there is no groove '" + v + "' (see --list-grooves)" };
            }
            else if (a == "--bars")
            {
                const auto v = valueAfter (i);
                o.bars = v.getIntValue();
                if (! v.containsOnly ("0123456789") || v.length() > 3 || o.bars < 1)
                    throw Failure { "--bars must be a whole number from 1 to 999, not '" + v + "'" };
            }
            else if (a == "--tempo")
            {
                const auto v = valueAfter (i);
                const auto bpm = v.getDoubleValue();
                if (! v.containsOnly ("0123456789.") || v.isEmpty() || bpm < GroovePlayer::minTempo || bpm > GroovePlayer::maxTempo)
                    throw Failure { "--tempo must be a number from 40 to 240, not '" + v + "'" };
                o.tempo = bpm;
            }
            else if (a == "--import-kit")
                o.importKit = juce::File::getCurrentWorkingDirectory().getChildFile (valueAfter (i));
            else if (a == "--mixer-settings")
                o.mixerSettings = true;
            else if (a == "--map")
            {
                const auto v = valueAfter (i);
                const auto track = v.upToFirstOccurrenceOf ("=", false, false).trim();

                if (! v.containsChar ('=') || track.isEmpty() || track.length() > 3 || ! track.containsOnly ("0123456789")
                    || ! zembatrix::isValidTrackNumber (track.getIntValue()))
                    throw Failure { "--map takes TRACK=INSTRUMENT with a track from 1 to " + juce::String (zembatrix::numTracks) + ", not '" + v
                                    + "'" };

                o.kitMap.push_back ({ track.getIntValue(), v.fromFirstOccurrenceOf ("=", false, false).trim() });
            }
            else if (a == "--expressive")
            {
                const auto v = valueAfter (i);
                if (v != "on" && v != "off")
                    throw Failure { "--expressive must be on or off, not '" + v + "'" };
                o.expressive = v == "on";
            }
            else if (a == "--rate")
            {
                const auto v = valueAfter (i);
                o.rate = v.getDoubleValue();
                if (! v.containsOnly ("0123456789.") || o.rate < 8000.0 || o.rate > 384000.0)
                    throw Failure { "--rate must be a number from 8000 to 384000, not '" + v + "'" };
            }
            else if (a == "--block")
            {
                const auto v = valueAfter (i);
                o.block = v.getIntValue();
                if (! v.containsOnly ("0123456789") || o.block < 1 || o.block > 65536)
                    throw Failure { "--block must be a whole number from 1 to 65536, not '" + v + "'" };
            }
            else if (a == "--format")
            {
                const auto v = valueAfter (i);
                if (v == "16" || v == "24")
                    o.bits = v.getIntValue();
                else if (v == "float")
                    o.bits = 32;
                else
                    throw Failure { "--format must be 16, 24 or float, not '" + v + "'" };
            }
            else if (a.startsWith ("--"))
                throw Failure { "unknown option " + a };
            else
                positional.add (a);
        }

        if (o.groove >= 0)
        {
            if (o.bars == 0)
                throw Failure { "--groove and --export-groove need --bars" };

            if (positional.size() == 2 && ! o.exportGroove)
                o.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
            else if (positional.size() != 1)
                throw Failure { o.exportGroove ? "expected FILE.mid after --export-groove (see --help)" : "expected OUTPUT.wav (see --help)" };

            o.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional.strings.getLast());

            // A render never writes its audio over a MIDI file.
            if (! o.exportGroove && o.output.hasFileExtension ("mid;midi"))
                throw Failure { "the output of a render is a WAV file, not " + o.output.getFileName() };

            return o;
        }

        if (o.bars != 0 || o.tempo.has_value())
            throw Failure { "--bars and --tempo go with --groove or --export-groove" };

        if (positional.size() != 2)
            throw Failure { "expected INPUT.mid and OUTPUT.wav (see --help)" };

        o.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
        o.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
        return o;
    }

    // Every channel event of every track, at its sample position, in time order (events
    // at the same time in track order, then file order, as a MidiBuffer would keep them).
    juce::MidiBuffer readMidi (const juce::File& file, double rate, int& lastEventSample)
    {
        if (! file.existsAsFile())
            throw Failure { "cannot read " + file.getFullPathName() + ": no such file" };

        juce::FileInputStream stream (file);
        juce::MidiFile midi;

        // The events as the file has them: the framework's matching of note-offs to
        // note-ons would insert a note-off before every repeated note, one move of the
        // whole list each, which grows with the square of a long file's length (the
        // engine releases a ringing hit on a repeated note all the same).
        if (! stream.openedOk() || ! midi.readFrom (stream, false))
            throw Failure { file.getFullPathName() + " is not a Standard MIDI File" };

        midi.convertTimestampTicksToSeconds();

        struct TimedEvent
        {
            int sample;
            const juce::MidiMessage* message;
        };

        std::vector<TimedEvent> timed;
        int noteOns = 0;
        lastEventSample = 0;

        for (int track = 0; track < midi.getNumTracks(); ++track)
        {
            for (const auto* holder : *midi.getTrack (track))
            {
                const auto& message = holder->message;

                if (message.isMetaEvent() || message.isSysEx() || message.getRawDataSize() > 3)
                    continue;

                const auto seconds = message.getTimeStamp();
                if (seconds < 0.0 || seconds * rate > (double) std::numeric_limits<int>::max() / 2)
                    throw Failure { file.getFullPathName() + " has an event at " + juce::String (seconds) + " s, outside what can be rendered" };

                const auto sample = (int) std::llround (seconds * rate);
                timed.push_back ({ sample, &message });
                lastEventSample = juce::jmax (lastEventSample, sample);

                if (message.isNoteOn())
                    ++noteOns;
            }
        }

        if (noteOns == 0)
            throw Failure { file.getFullPathName() + " contains no notes" };

        std::stable_sort (timed.begin(), timed.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });

        juce::MidiBuffer events;
        events.ensureSize (timed.size() * (size_t) (zembatrix::midiEventHeaderBytes + 3));

        for (const auto& event : timed)
            zembatrix::appendInOrder (events, event.message->getRawData(), event.message->getRawDataSize(), event.sample);

        return events;
    }

    void applyState (ZembatrixProcessor& processor, const juce::File& state, juce::OutputStream& err)
    {
        juce::MemoryBlock data;

        if (! state.existsAsFile() || ! state.loadFileAsData (data))
            throw Failure { "cannot read the state file " + state.getFullPathName() };

        if (! processor.session.isAcceptedStateDocument (data.getData(), (int) data.getSize()))
            throw Failure { state.getFullPathName() + " is not a Zembatrix state" };

        processor.setStateInformation (data.getData(), (int) data.getSize());

        // A damaged sample leaves its track with the sound it had: the render goes on,
        // but says so.
        for (const auto& problem : processor.session.lastRestoreProblems())
            err << "zembatrix-render: warning: track " << juce::String (problem.trackNumber) << " keeps its previous sound: the sample \""
                << problem.fileName << "\" in " << state.getFileName() << " cannot be used: " << problem.reason << "\n";
    }

    void applyKit (ZembatrixProcessor& processor, const juce::String& kit)
    {
        for (int i = 0; i < zembatrix::numFactoryKits; ++i)
        {
            if (kit.equalsIgnoreCase (zembatrix::factoryKits[(size_t) i].name))
            {
                processor.session.applyFactoryKitChoice (i + 1);
                return;
            }
        }

        juce::StringArray names;
        for (const auto& factoryKit : zembatrix::factoryKits)
            names.add (factoryKit.name);

        throw Failure { "unknown kit '" + kit + "'; the kits are: " + names.joinIntoString (", ") };
    }

    void applySettings (ZembatrixProcessor& processor, const juce::StringPairArray& settings)
    {
        for (const auto& id : settings.getAllKeys())
        {
            auto* parameter = processor.valueTreeState.getParameter (id);

            if (parameter == nullptr)
                throw Failure { "--set: there is no parameter '" + id + "'" };

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (settings[id].getFloatValue()));
        }
    }

    void applySamples (ZembatrixProcessor& processor, const std::vector<std::pair<int, juce::File>>& samples)
    {
        for (const auto& [track, file] : samples)
            if (! processor.session.loadCustomSample (track, file))
                throw Failure { "--sample: " + processor.session.shown().trackMessage };
    }

    // The kit's instruments for the tracks: the automatic choice, with --map's changes.
    zembatrix::kitimporter::TrackChoice choiceFor (const zembatrix::kitimport::Kit& kit, const std::vector<std::pair<int, juce::String>>& map)
    {
        auto choice = zembatrix::kitimport::automaticMapping (kit);

        for (const auto& [track, name] : map)
        {
            int found = -1;
            for (size_t i = 0; i < kit.instruments.size() && found < 0; ++i)
                if (kit.instruments[i].name.equalsIgnoreCase (name))
                    found = (int) i;

            if (found < 0)
                throw Failure { "--map: the kit has no instrument '" + name + "' (see --list-kit)" };

            choice[(size_t) zembatrix::indexOf (track)] = found;
        }

        return choice;
    }

    void importKit (ZembatrixProcessor& processor, const Options& o, juce::OutputStream& err)
    {
        const auto scratch = juce::File::createTempFile ("zembatrix-kit-list");
        const juce::ScopeGuard removeScratch { [scratch] { scratch.deleteRecursively(); } };
        const auto kit = zembatrix::kitimport::readKit (o.importKit, scratch);

        if (! processor.session.importKitNow (o.importKit, o.mixerSettings, choiceFor (kit, o.kitMap)))
            throw Failure { processor.session.shown().trackMessage };

        if (processor.session.shown().trackMessage.contains (":"))
            err << "zembatrix-render: " << processor.session.shown().trackMessage << "\n";
    }

    void listKit (const juce::File& path, juce::OutputStream& out)
    {
        const auto scratch = juce::File::createTempFile ("zembatrix-kit-list");
        const juce::ScopeGuard removeScratch { [scratch] { scratch.deleteRecursively(); } };
        const auto kit = zembatrix::kitimport::readKit (path, scratch);

        if (kit.instruments.empty())
            throw Failure { "nothing could be read from " + path.getFullPathName()
                            + (kit.skipped.isEmpty() ? juce::String() : ": " + kit.skipped.joinIntoString ("; ")) };

        out << "Kit: " << kit.name << " (" << juce::String ((int) kit.instruments.size()) << " instruments)\n";

        for (size_t i = 0; i < kit.instruments.size(); ++i)
        {
            const auto& instrument = kit.instruments[i];
            int takes = 0;
            for (const auto& layer : instrument.layers)
                takes += (int) layer.takes.size();

            out << "  " << instrument.name << ": " << zembatrix::kitimport::roleName (zembatrix::kitimport::roleOf (instrument))
                << (instrument.midiNote >= 0 ? ", note " + juce::String (instrument.midiNote) : juce::String()) << ", "
                << juce::String ((int) instrument.layers.size()) << " layer" << (instrument.layers.size() == 1 ? "" : "s") << ", "
                << juce::String (takes) << " take" << (takes == 1 ? "" : "s")
                << (instrument.chokeGroup != 0 ? ", mute group " + juce::String (instrument.chokeGroup) : juce::String()) << "\n";
        }

        out << "Tracks, chosen automatically:\n";
        const auto choice = zembatrix::kitimport::automaticMapping (kit);
        for (size_t t = 0; t < choice.size(); ++t)
            out << "  track " << juce::String (zembatrix::trackNumberOf ((int) t)) << ": "
                << (choice[t] >= 0 ? kit.instruments[(size_t) choice[t]].name : juce::String ("(stays as it is)")) << "\n";

        for (const auto& line : kit.skipped)
            out << "Skipped: " << line << "\n";

        if (! kit.ignoredOpcodes.isEmpty())
            out << "Ignored: " << kit.ignoredOpcodes.joinIntoString (", ") << "\n";
    }

    // The state first, then the kit, own samples and single parameters.
    void applyStateAndKit (ZembatrixProcessor& processor, const Options& o, juce::OutputStream& err)
    {
        if (o.state != juce::File())
            applyState (processor, o.state, err);

        if (o.expressive.has_value())
            processor.session.setExpressiveHits (*o.expressive);

        if (o.kit.isNotEmpty())
            applyKit (processor, o.kit);

        if (o.importKit != juce::File())
            importKit (processor, o, err);

        applySamples (processor, o.samples);
        applySettings (processor, o.settings);
        processor.session.prepareReversedSounds();
    }

    void saveState (ZembatrixProcessor& processor, const juce::File& file)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        if (! file.getParentDirectory().isDirectory() || ! file.replaceWithData (state.getData(), state.getSize()))
            throw Failure { "cannot write the state file " + file.getFullPathName() };
    }

    // A WAV file written under a temporary name and renamed when it is complete, so that
    // a failed run never leaves a file that looks finished.
    class WavOutput
    {
    public:
        WavOutput (const juce::File& file, double rate, int bits)
            : target (file), partial (file.getSiblingFile ("." + file.getFileName() + ".partial"))
        {
            partial.deleteFile();

            if (! target.getParentDirectory().isDirectory())
                throw Failure { "cannot write " + target.getFullPathName() + ": no such folder" };

            auto stream = partial.createOutputStream();
            if (stream == nullptr)
                throw Failure { "cannot write " + target.getFullPathName() };

            writer = std::make_unique<WavWriter> (std::move (stream), rate, 2, bits);
            if (! writer->ok())
                throw Failure { "cannot write a WAV file at " + juce::String (rate) + " Hz with that format" };
        }

        ~WavOutput()
        {
            writer.reset();
            partial.deleteFile();
        }

        void write (const float* const* channels, int numSamples, bool silent)
        {
            if (! (silent ? writer->writeSilence (numSamples) : writer->write (channels, numSamples)))
                throw Failure { "writing " + target.getFullPathName() + " failed (disk full?)" };
        }

        void finish()
        {
            if (! writer->finish())
                throw Failure { "writing " + target.getFullPathName() + " failed (disk full?)" };

            writer.reset();

            if (! partial.moveFileTo (target))
                throw Failure { "cannot write " + target.getFullPathName() };
        }

    private:
        juce::File target, partial;
        std::unique_ptr<WavWriter> writer;
    };

    // The tracks' notes as the processor has them now.
    std::array<int, zembatrix::numTracks> trackNotesOf (const ZembatrixProcessor& processor)
    {
        std::array<int, zembatrix::numTracks> notes {};
        for (size_t t = 0; t < notes.size(); ++t)
            notes[t] = processor.engine.activeNotes[t].load();
        return notes;
    }

    double grooveTempo (const Options& o) { return o.tempo.value_or ((double) zembatrix::grooves::style (styleIndexOf (o.groove)).tempo); }

    // A processor with a settings folder of its own, so that rendering never touches the
    // user's kits, with the state, kit, samples and settings the options give.
    struct RenderProcessor
    {
        RenderProcessor (const Options& o, juce::OutputStream& err)
        {
            settings.createDirectory();
            processor = std::make_unique<ZembatrixProcessor> (settings);
            processor->setNonRealtime (true);
            applyStateAndKit (*processor, o, err);
        }

        ~RenderProcessor()
        {
            processor.reset();
            settings.deleteRecursively();
        }

        juce::File settings = juce::File::createTempFile ("zembatrix-render");
        std::unique_ptr<ZembatrixProcessor> processor;
    };

    // How the groove plays, as the state given and --set leave the parameters.
    zembatrix::grooves::Playing playingOf (const ZembatrixProcessor& processor)
    {
        const auto& p = processor.pluginParameters;
        return { p.grooveIntensity.load(), p.grooveHumanise.load(), p.grooveFeel.load() };
    }

    // The groove on the tracks' notes, as a state or kit given leaves them.
    void exportGroove (const Options& o, juce::OutputStream& out, juce::OutputStream& err)
    {
        RenderProcessor render (o, err);
        const auto file =
            zembatrix::grooves::toMidiFile (o.groove, o.bars, grooveTempo (o), trackNotesOf (*render.processor), playingOf (*render.processor));
        juce::MemoryOutputStream bytes;

        if (! file.writeTo (bytes) || ! o.output.replaceWithData (bytes.getData(), bytes.getDataSize()))
            throw Failure { "cannot write " + o.output.getFullPathName() };

        out << "Wrote " << o.output.getFullPathName() << " (" << juce::String (o.bars) << " bars at " << juce::String (grooveTempo (o)) << " BPM)\n";
    }

    void render (const Options& o, juce::OutputStream& out, juce::OutputStream& err, bool showProgress,
                 const std::function<void (ZembatrixProcessor&)>& beforeRender)
    {
        int lastEventSample = 0;
        auto events = o.input != juce::File() ? readMidi (o.input, o.rate, lastEventSample) : juce::MidiBuffer();

        RenderProcessor render (o, err);
        auto& processor = *render.processor;

        // A groove plays on the notes the tracks have once the state and kit are set, and
        // joins a MIDI file's events when there is one.
        if (o.groove >= 0)
        {
            int lastGrooveSample = 0;
            const auto grooveEvents = zembatrix::grooves::toEvents (o.groove, o.bars, grooveTempo (o), o.rate, trackNotesOf (processor),
                                                                    lastGrooveSample, playingOf (processor));
            events.addEvents (grooveEvents, 0, -1, 0);
            lastEventSample = juce::jmax (lastEventSample, lastGrooveSample);
        }

        if (beforeRender)
            beforeRender (processor);

        if (o.saveState != juce::File())
            saveState (processor, o.saveState);

        WavOutput mixFile (o.output, o.rate, o.bits);
        std::vector<std::unique_ptr<WavOutput>> stemFiles;

        if (o.stems != juce::File())
        {
            if (! o.stems.createDirectory())
                throw Failure { "cannot make the folder " + o.stems.getFullPathName() };

            for (int t = 1; t <= zembatrix::numTracks; ++t)
                stemFiles.push_back (std::make_unique<WavOutput> (o.stems.getChildFile ("track" + juce::String (t) + ".wav"), o.rate, o.bits));
        }

        // Blocks are rendered one by one (the tail is judged block by block) into a chunk
        // of about a second, which is written in one call.
        OfflineRenderer renderer (processor, o.rate, o.block);
        renderer.setEvents (events);
        const auto blocksPerChunk = juce::jmax (1, chunkFrames / o.block);
        juce::AudioBuffer<float> chunk (2, blocksPerChunk * o.block);
        juce::AudioBuffer<float> stemBlock (2 * zembatrix::numTracks, o.block),
            stemChunk (stemFiles.empty() ? 0 : 2 * zembatrix::numTracks, chunk.getNumSamples());
        int filled = 0;

        if (! stemFiles.empty())
            processor.captureStems (&stemBlock);

        // A chunk of nothing but blocks the engine left silent is written as zeros, with
        // no conversion.
        bool chunkSilent = true;

        const auto writeChunk = [&] {
            mixFile.write (chunk.getArrayOfWritePointers(), filled, chunkSilent);

            for (size_t t = 0; t < stemFiles.size(); ++t)
                stemFiles[t]->write (stemChunk.getArrayOfWritePointers() + 2 * t, filled, false);

            filled = 0;
            chunkSilent = true;
        };

        const auto tailLimit = lastEventSample + (juce::int64) (maxTailSeconds * o.rate);
        const auto silentToStop = (juce::int64) (silentSecondsToStop * o.rate);
        juce::int64 silentFor = 0, clipped = 0;
        auto lastReport = juce::Time::getMillisecondCounter();

        while (renderer.getPosition() <= lastEventSample || (silentFor < silentToStop && renderer.getPosition() < tailLimit))
        {
            renderer.render (chunk, filled, o.block);

            for (int ch = 0; ch < stemChunk.getNumChannels(); ++ch)
                stemChunk.copyFrom (ch, filled, stemBlock, ch, 0, o.block);

            const auto silent = renderer.lastBlockWasSilent();
            chunkSilent = chunkSilent && silent;
            const auto scan = silent ? BlockScan() : scanBlock (chunk, filled, o.block);

            // The engine keeps every value finite; should that ever fail, no file that
            // looks finished may come out of it.
            if (! scan.finite)
                throw Failure { "the render produced a non-finite sample (NaN or Inf) near "
                                + juce::String ((double) renderer.getPosition() / o.rate, 3) + " s; nothing was written" };

            if (o.bits != 32)
                clipped += scan.beyondFullScale;

            silentFor = scan.peak < silenceThreshold ? silentFor + o.block : 0;

            filled += o.block;
            if (filled == chunk.getNumSamples())
                writeChunk();

            if (showProgress && juce::Time::getMillisecondCounter() - lastReport > 250)
            {
                lastReport = juce::Time::getMillisecondCounter();
                const auto done = (double) renderer.getPosition() / o.rate;
                out << "\rRendering " << juce::String (done, 1) << " s of " << juce::String (lastEventSample / o.rate, 1) << " s + tail";
                out.flush();
            }
        }

        writeChunk();
        processor.captureStems (nullptr);
        mixFile.finish();

        for (auto& stem : stemFiles)
            stem->finish();

        if (showProgress)
            out << "\r";

        out << "Wrote " << o.output.getFullPathName() << " (" << juce::String ((double) renderer.getPosition() / o.rate, 2) << " s, "
            << juce::String ((int) o.rate) << " Hz, " << (o.bits == 32 ? juce::String ("32-bit float") : juce::String (o.bits) + "-bit") << ")\n";

        if (clipped > 0)
            out << "Warning: " << juce::String (clipped) << " samples clipped at full scale in the " << juce::String (o.bits)
                << "-bit file. Use --format float, or lower the master level.\n";
    }
} // namespace

int runRenderCommand (const juce::StringArray& args, juce::OutputStream& out, juce::OutputStream& err, bool showProgress,
                      const std::function<void (ZembatrixProcessor&)>& beforeRender)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        out << usage;
        return 0;
    }

    // The version the build was given (the project's, in CMakeLists.txt), as the
    // plug-ins and the stand-alone app report it.
    if (args.contains ("--version"))
    {
        out << "zembatrix-render " << JucePlugin_VersionString << "\n";
        return 0;
    }

    if (const auto index = args.indexOf ("--list-kit"); index >= 0)
    {
        try
        {
            if (index + 1 >= args.size())
                throw Failure { "--list-kit needs a value" };

            listKit (juce::File::getCurrentWorkingDirectory().getChildFile (args[index + 1]), out);
            return 0;
        }
        catch (const Failure& failure)
        {
            err << "zembatrix-render: " << failure.message << "\n";
            return 1;
        }
    }

    if (args.contains ("--list-grooves"))
    {
        for (int i = 0; i < zembatrix::grooves::numGrooves(); ++i)
        {
            const auto& g = zembatrix::grooves::groove (i);
            out << g.style << "/" << g.name << "  (" << zembatrix::groovefile::kindName (g.kind) << ", " << juce::String (g.bars) << " bar"
                << (g.bars > 1 ? "s" : "") << " of " << juce::String (g.numerator) << "/" << juce::String (g.denominator) << ")\n";
        }

        return 0;
    }

    try
    {
        const auto options = parse (args);

        if (options.exportGroove)
            exportGroove (options, out, err);
        else
            render (options, out, err, showProgress, beforeRender);

        return 0;
    }
    catch (const Failure& failure)
    {
        err << "zembatrix-render: " << failure.message << "\n";
        return 1;
    }
}
