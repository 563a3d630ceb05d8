#pragma once

#include "engine/DiskStreamer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// A recording decoded once: at most two channels and a length limit, as floats, shared
// by every sound made from it (a note change, or an own sample loaded once). A recording
// too large for the memory budget of imported kits is streamed: `data` holds its head
// only, and the rest is read from disk as it plays (DiskStreamer).
class SampleAudio : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SampleAudio>;

    // Room for `numSamples` playable samples and four more (message thread: it
    // allocates). The sounds are decoded and reversed in state/SoundDecoding.
    SampleAudio (double rate, int numSamples, int numChannels);

    // A streamed recording of `numSamples`: room for its head and four more samples,
    // which the caller fills from the frames `place` says.
    SampleAudio (double rate, int numSamples, std::shared_ptr<DiskStreamer>, DiskStreamer::Place);

    // A compact recording: one whose samples are all exactly 16-bit or 24-bit values (an
    // imported take of a 16 or 24-bit kit) keeps them as such, in two or three bytes
    // (`compactBytes`) instead of a float's four, in `compact`: each channel's `length`
    // samples and four zeros, one channel after the other, least significant byte first.
    // `data` then holds no samples. A voice turns them into floats a chunk at a time,
    // each exactly the float it was.
    SampleAudio (double rate, int numSamples, int numChannels, int bytesPerSample, std::vector<std::uint8_t> wholeNumbers);

    // The whole number at a place in `compact` (channel c's sample i is at
    // c * (length + 4) + i), and the float it stands for.
    int wholeAt (size_t index) const noexcept
    {
        const auto* b = compact.data() + index * (size_t) compactBytes;
        return compactBytes == 2 ? (int) (std::int16_t) (b[0] | (b[1] << 8)) : (int) ((std::uint32_t) (b[0] | (b[1] << 8) | (b[2] << 16)) << 8) >> 8;
    }

    float compactScale() const noexcept { return compactBytes == 2 ? 1.0f / 32768.0f : 1.0f / 8388608.0f; }

    bool isStereo() const noexcept { return data.getNumChannels() > 1; }
    bool isStreamed() const noexcept { return streamer != nullptr; }
    bool isCompact() const noexcept { return ! compact.empty(); }

    // Bytes of audio held in memory.
    juce::int64 bytesInMemory() const noexcept
    {
        return isCompact() ? (juce::int64) compact.size() : (juce::int64) data.getNumChannels() * data.getNumSamples() * (juce::int64) sizeof (float);
    }

    // The largest magnitude of any channel over samples [from, from + n): what a
    // waveform shows. From `peaks` where the samples are on disk.
    float magnitude (int from, int n) const noexcept;

    const double sampleRate;
    const int length;   // playable samples; `data` holds four more, zero beyond the recording
    const int inMemory; // of them in `data`: all of them, or a streamed recording's head

    // Channel 1 only for a stereo recording.
    juce::AudioBuffer<float> data;

    // Where a streamed recording's frames are, and the streamer that reads them.
    const std::shared_ptr<DiskStreamer> streamer;
    const DiskStreamer::Place place;

    // A streamed recording's magnitude over each peakFrames samples.
    static constexpr int peakFrames = 256;
    std::vector<float> peaks;

    const int compactBytes = 0;
    const std::vector<std::uint8_t> compact;
};

// A track's sound: the recordings it can play and the one note it answers to. Most
// sounds hold one recording. An expressive sound holds velocity layers (softest first),
// each with one or more takes: a hit plays the layer its velocity falls in, and the
// takes of a layer take turns, so that repeated hits never play the same take twice
// in a row. It holds no pitch: a voice takes the track's pitch when its note starts,
// so a pitch change never rebuilds a sound.
class TrackSound : public juce::SynthesiserSound
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TrackSound>;

    // One recording a hit can play, the gain it is played at, and how much faster than
    // its own rate (an imported take's tuning).
    struct Take
    {
        SampleAudio::Ptr audio;
        float gain = 1.0f;
        double speed = 1.0;
        SampleAudio::Ptr reversed; // the audio backwards, when the track plays it so

        // The part of a hit's random value (0 to 1) for which this take plays (an SFZ
        // region's lorand and hirand); the whole range for a take in turn.
        float randomLo = 0.0f, randomHi = 1.0f;

        double duration() const noexcept { return audio->length / audio->sampleRate / speed; } // seconds at pitch 0
    };

    // The takes of one layer, and the velocities it answers to: an imported kit's
    // layers say so; without a range (0) the layers share the velocities evenly.
    struct Layer
    {
        std::vector<Take> takes;
        int loVelocity = 0, hiVelocity = 0;
    };

    // A negative note gives a sound that answers to no note at all.
    TrackSound (SampleAudio::Ptr recording, int noteToAnswer);

    // Layers softest first, none of them empty; the loudest layer's first take is the
    // sound's own recording (`audio`).
    TrackSound (std::vector<Layer> layers, int noteToAnswer);

    bool appliesToNote (int midiNoteNumber) override { return midiNoteNumber == note && note >= 0; }
    bool appliesToChannel (int) override { return true; }

    const juce::String& getName() const noexcept { return name; }

    // Whether any of its recordings is stereo.
    bool isStereo() const noexcept { return anyStereo; }

    // Whether its takes were built with their audio backwards as well.
    bool hasReversedTakes() const noexcept { return layers.front().takes.front().reversed != nullptr; }

    // The take for a hit at a MIDI velocity (1 to 127): its layer is the loudest whose
    // range holds the velocity (the nearest one below when none does), or with shared ranges
    // the velocity's share of the layers (1 to 42, 43 to 85, 86 to 127 of three); its
    // take is the next one of that layer. Takes with random ranges share a turn: of
    // those, the one whose range holds the hit's random value plays. Audio thread; the
    // turns and the random values start again with every new sound, so the same hits on
    // the same state always play the same takes.
    const Take& takeFor (int velocity) const noexcept;

    // The gain of a hit at each MIDI velocity, 0 to 127 (an imported SFZ instrument's
    // amp_veltrack and amp_velcurve_N). Without one, a hit's gain is its velocity / 127.
    // Message thread, before the sound is handed to the engine.
    void setVelocityGains (const std::vector<float>& gains);
    float gainAtVelocity (float velocity) const noexcept
    {
        return hasVelocityGains ? velocityGains[(size_t) juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f))] : velocity;
    }
    int layerFor (int velocity) const noexcept;

    // How many of its hits may sound at once on a track (0: as many as the track has
    // voices), and how long a hit fades when it is stopped by a choke or by that limit, in
    // seconds (< 0: OneShotVoice::chokeSeconds). Message thread, before the sound is
    // handed to the engine.
    void setStopping (int maxHits, float fadeSeconds) noexcept
    {
        polyphony = juce::jmax (0, maxHits);
        offSeconds = fadeSeconds;
    }
    int maxHits() const noexcept { return polyphony; }
    float stopSeconds() const noexcept { return offSeconds; }

    int numLayers() const noexcept { return (int) layers.size(); }
    int numTakes (int layer) const noexcept { return (int) layers[(size_t) layer].takes.size(); }
    const Take& take (int layer, int index) const noexcept { return layers[(size_t) layer].takes[(size_t) index]; }

    const SampleAudio::Ptr audio;
    const int note;
    const double sourceSampleRate;
    const int length;
    const juce::AudioBuffer<float>& data;

private:
    const std::vector<Layer> layers;
    const bool anyStereo;
    mutable std::vector<int> nextTake; // per layer: the first take of the next turn
    mutable juce::uint32 randomState = 0x9e3779b9u;
    std::array<float, 128> velocityGains {};
    bool hasVelocityGains = false;
    int polyphony = 0;
    float offSeconds = -1.0f;
    const juce::String name { "Voice" };
};

// The one sound of a track's synthesiser: a slot through which the sound that the
// track's hits play is handed over. The message thread puts a sound in (set); the audio
// thread takes what is there at the start of each block (takeForBlock), so that a whole
// block sees one sound, and a voice keeps its own reference to it while its hit plays.
// Whoever puts a sound in keeps it alive for as long as the audio thread may still be
// taking it (TrackSetup's pool), so that no sound is ever freed on the audio thread.
class SoundSlot : public juce::SynthesiserSound
{
public:
    void set (TrackSound* sound) noexcept { latest.store (sound); }
    TrackSound* get() const noexcept { return latest.load(); } // the sound put in last

    // Audio thread. The sound is taken at a block's start and let go at its end, so that
    // between blocks nothing here points at a sound the message thread may since have
    // freed.
    void takeForBlock() noexcept { forBlock = latest.load(); }
    void endBlock() noexcept { forBlock = nullptr; }
    TrackSound* playing() const noexcept { return forBlock; }

    bool appliesToNote (int midiNoteNumber) override { return forBlock != nullptr && forBlock->appliesToNote (midiNoteNumber); }
    bool appliesToChannel (int) override { return true; }

private:
    // Sequentially consistent on purpose (the default order): the hand-over is a store
    // then a load on each side. The message thread stores a new sound here and then
    // loads whether a block runs, and the engine's block count, to learn when the old one
    // is free; the audio thread stores that a block runs and then loads this. Only a single total order guarantees
    // that one of the two sees the other's store, so a sound is never freed while a
    // block may still take it; acquire/release alone would allow both loads to miss.
    std::atomic<TrackSound*> latest { nullptr };
    TrackSound* forBlock = nullptr; // the block's sound; null between blocks
};

// A track's shaping, as the parameter mirror holds it: the voices read it when a hit
// starts. Start and length in percent of the sound; decay the time in ms the hit takes
// to fall by 60 dB (0: off); fine tune in cents; reverse.
struct TrackShape
{
    const std::atomic<float>* start = nullptr;
    const std::atomic<float>* length = nullptr;
    const std::atomic<float>* decay = nullptr;
    const std::atomic<float>* fine = nullptr;
    const std::atomic<bool>* reverse = nullptr;
};

// The shape of a track that is never shaped: every field at its default.
inline constexpr TrackShape unshapedTrack {};

// A voice made for one-shot hits. It plays a take of a TrackSound by linear
// interpolation at the speed 2^(pitch / 12) x recording rate / device rate, with the
// pitch read from the track when the note starts, at the hit's velocity times the
// take's gain; a release fades it linearly to silence over two seconds of the
// recording's rate (attack 0, sustain 1). The track's shape is taken at the hit as well:
// it may start later in the sound, stop before its end (with a short fade), fade away
// exponentially, be tuned finely, or play backwards. The inner loops carry no per-sample
// branches: the end of the recording (or the cut) is found before a block is rendered, a
// held note without decay needs no envelope at all, and any other reads its envelope
// from a small table filled once per block.
class OneShotVoice : public juce::SynthesiserVoice
{
public:
    // `trackPitch` is the pitch (in semitones) for the track's next hit; `stereoOutput`
    // says whether the track renders both channels in the current block (when it does
    // not, only mono sounds play and only channel 0 is written); `readsMayWait` whether
    // the block may wait for a streamed take's disk reads (offline).
    OneShotVoice (const std::atomic<int>& trackPitch, const TrackShape& trackShape, const bool& stereoOutput, const bool& readsMayWait);
    ~OneShotVoice() override;

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    bool isPlayingStereoSound() const noexcept;

    // A hit in the track's choke group, or a hit beyond its sound's polyphony: fades the
    // voice out from wherever it is, over the time its sound gives (a few milliseconds of
    // the device's rate unless it says otherwise), and ends it.
    void choke() noexcept;

    // Whether it is sounding and not already on its way out by a choke.
    bool isSoundingUnchoked() const noexcept { return sound != nullptr && stage != Stage::silent && stage != Stage::choked; }
    const TrackSound* playingSound() const noexcept { return sound.get(); }

    static constexpr float releaseSeconds = 2.0f;
    static constexpr double chokeSeconds = 0.003;
    static constexpr double cutFadeSeconds = 0.005; // the fade before a shortened sound ends
    static constexpr double maxLateSeconds = 0.05;  // how late a streamed hit that starts beyond its head may begin

private:
    enum class Stage
    {
        held,     // gain at its full value
        released, // fading out
        choked,   // fading out fast, to end
        silent    // faded out, but counted as playing until the recording ends
    };

    // Renders up to `numSamples` samples without looking for the recording's end; the
    // caller has made sure it is not reached, nor the end of what `inL` and `inR` hold
    // (the recording from sample `base` on).
    void renderRun (const float* inL, const float* inR, int base, float* left, float* right, int numSamples) noexcept;

    // What a run of a streamed or compact take may read: the chunk that holds the
    // position (from memory, from the streamer, or turned into floats here), and how far.
    // False when the voice must end: its chunk has not arrived.
    struct Span
    {
        const float* left = nullptr;
        const float* right = nullptr;
        int base = 0, end = 0;
    };

    bool chunkSpan (Span&, int samplesLeftInBlock) noexcept;
    void stopStreaming() noexcept;
    int fillEnvelope (float* envelope, int numSamples) noexcept;
    int fillEnvelopeChecked (float* envelope, int numSamples) noexcept;
    int fadeSamplesOf (double seconds) const noexcept;
    void fadeOut (int fadeSamples, bool endOnTheLastSample = false) noexcept; // to silence, linearly

    const std::atomic<int>& pitch;
    const TrackShape& shape;
    const bool& stereo;
    const bool& mayWait;

    TrackSound::Ptr sound;              // the sound this hit plays, held while it does
    const SampleAudio* audio = nullptr; // the take this hit plays
    double position = 0.0, ratio = 1.0;
    double fadeAt = -1.0;   // where a shortened sound starts its fade; < 0: none
    int cutFadeSamples = 1; // and how many samples the fade takes
    float gain = 0.0f, envelope = 0.0f, releaseStep = 0.0f;
    float decayFactor = 1.0f, decayGain = 1.0f; // per sample, and so far; 1: no decay
    bool decayedAway = false;
    Stage stage = Stage::silent;

    // A streamed take's ring in the streamer (-1: none), and whether the hit has starved.
    DiskStreamer* streamer = nullptr;
    int streamSlot = -1;
    bool starved = false;
    bool begun = false;  // whether the hit has rendered anything yet
    int lateSamples = 0; // how long a hit that starts beyond its head has waited for its first chunk

    // A piece of a compact take, as floats: which piece (-1: none yet).
    static constexpr int compactPieceFrames = 256;
    juce::AudioBuffer<float> converted { 2, compactPieceFrames + DiskStreamer::guardFrames };
    int convertedChunk = -1;
};
