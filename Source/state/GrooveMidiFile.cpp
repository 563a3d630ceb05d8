#include "state/GrooveMidiFile.h"

#include "catalogue/Grooves.h"
#include "engine/GroovePlayer.h"

#include <algorithm>
#include <cmath>

namespace zembatrix::grooves
{
    std::vector<Note> notesOf (int grooveIndex, int bars, const std::array<int, numTracks>& trackNotes, const Playing& playing)
    {
        std::vector<Note> notes;

        if (grooveIndex < 0 || grooveIndex >= numGrooves() || bars <= 0)
            return notes;

        const auto& g = groove (grooveIndex);
        const auto total = bars * g.barQuarters();
        const auto tpq = (double) ticksPerQuarter;

        for (int cycle = 0; cycle * g.lengthQuarters() < total - 1.0e-9; ++cycle)
        {
            for (int i = 0; i < g.numHits; ++i)
            {
                const auto& hit = g.hits[i];
                const auto placed = place (g, i, (std::int64_t) cycle * g.lengthTicks, playing);

                if (! placed)
                    continue;

                const auto start = cycle * g.lengthQuarters() + placed->tick / tpq;
                const auto note = trackNotes[hit.track];

                if (start < total - 1.0e-9 && note >= 0 && note <= 127)
                    notes.push_back ({ start, start + hit.stepTicks / tpq, hit.track, note, placed->velocity });
            }
        }

        std::stable_sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.start < b.start; });

        // A hit still held ends where its track's next one starts.
        for (size_t i = 0; i < notes.size(); ++i)
            for (auto j = i + 1; j < notes.size() && notes[j].start < notes[i].end; ++j)
                if (notes[j].track == notes[i].track)
                    notes[i].end = notes[j].start;

        return notes;
    }

    juce::MidiFile toMidiFile (int grooveIndex, int bars, double bpm, const std::array<int, numTracks>& trackNotes, const Playing& playing)
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (fileTicksPerQuarter);

        if (grooveIndex < 0 || grooveIndex >= numGrooves())
            return file;

        const auto& g = groove (grooveIndex);
        const auto ticks = [] (double quarters) { return std::round (quarters * fileTicksPerQuarter); };

        juce::MidiMessageSequence meta, sequence;
        meta.addEvent (juce::MidiMessage::textMetaEvent (3, juce::String (g.style) + " - " + g.name), 0.0);
        meta.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / bpm)), 0.0);
        meta.addEvent (juce::MidiMessage::timeSignatureMetaEvent (g.numerator, g.denominator), 0.0);
        meta.addEvent (juce::MidiMessage::endOfTrack(), ticks (bars * g.barQuarters()));

        // At one tick, note-offs before note-ons, so that a track's hit ends before its next.
        struct Timed
        {
            double tick;
            bool on;
            juce::MidiMessage message;
        };

        std::vector<Timed> events;
        for (const auto& note : notesOf (grooveIndex, bars, trackNotes, playing))
        {
            events.push_back (
                { ticks (note.start), true, juce::MidiMessage::noteOn (GroovePlayer::channel, note.note, (juce::uint8) note.velocity) });
            events.push_back ({ ticks (note.end), false, juce::MidiMessage::noteOff (GroovePlayer::channel, note.note) });
        }

        std::stable_sort (events.begin(), events.end(),
                          [] (const Timed& a, const Timed& b) { return a.tick != b.tick ? a.tick < b.tick : ! a.on && b.on; });

        for (const auto& event : events)
            sequence.addEvent (event.message, event.tick);

        sequence.addEvent (juce::MidiMessage::endOfTrack(), juce::jmax (ticks (bars * g.barQuarters()), events.empty() ? 0.0 : events.back().tick));
        file.addTrack (meta);
        file.addTrack (sequence);
        return file;
    }

    juce::MidiBuffer toEvents (int grooveIndex, int bars, double bpm, double sampleRate, const std::array<int, numTracks>& trackNotes,
                               int& lastSample, const Playing& playing)
    {
        juce::MidiBuffer events;
        lastSample = 0;
        const auto samplesPerQuarter = 60.0 / bpm * sampleRate;
        const auto sampleOf = [samplesPerQuarter] (double quarters) { return (int) std::floor (quarters * samplesPerQuarter + 0.5); };

        for (const auto& note : notesOf (grooveIndex, bars, trackNotes, playing))
        {
            events.addEvent (juce::MidiMessage::noteOn (GroovePlayer::channel, note.note, (juce::uint8) note.velocity), sampleOf (note.start));
            events.addEvent (juce::MidiMessage::noteOff (GroovePlayer::channel, note.note), sampleOf (note.end));
            lastSample = juce::jmax (lastSample, sampleOf (note.end));
        }

        return events;
    }

    juce::String fileNameOf (int grooveIndex)
    {
        if (grooveIndex < 0 || grooveIndex >= numGrooves())
            return "Groove.mid";

        const auto& g = groove (grooveIndex);
        return juce::File::createLegalFileName (juce::String (g.style) + " - " + g.name + ".mid");
    }
} // namespace zembatrix::grooves
