#pragma once

#include "engine/OneShotVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A recording of the user's own, loaded from a file. It is kept as 24-bit FLAC, which
// is what a state document or a user kit stores, and the track plays the audio decoded
// from exactly those bytes, so that a session restored anywhere sounds the same, bit for
// bit. Built on the message thread only.
class CustomSample : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CustomSample>;

    static constexpr double maxSeconds = 10.0;
    static constexpr int maxChannels = 2;
    static constexpr juce::int64 maxFileBytes = (juce::int64) 2 << 30; // a file larger is not a sample

    // The audio files a sample can come from: as a file chooser's patterns, and a test
    // of one file's name.
    static juce::String filePatterns() { return "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg"; }
    static bool isSampleFile (const juce::File& file) { return file.hasFileExtension ("wav;wave;aif;aiff;flac;ogg"); }

    // A file read as a sample, or the one-line reason it could not be.
    struct Loaded
    {
        Ptr sample;
        juce::String problem;
    };

    // Reads a file of any format the manager knows (WAV, AIFF, FLAC, Ogg Vorbis): at most
    // two channels and ten seconds are kept (`wasCut` says when more was there). A region
    // reads frames `offset` to `end` (inclusive; -1: to the file's end) only.
    // Formats JUCE does not read (W64, CAF, AU, VOC, MP3 where the system has it) are
    // read through libsndfile.
    static Loaded fromFile (const juce::File&, juce::AudioFormatManager&, juce::int64 offset = 0, juce::int64 end = -1);

    // The audio of a file's region as fromFile reads it (at most two channels and ten
    // seconds, `wasCut` when there was more), or the one-line reason it cannot be read.
    static juce::String readAudio (const juce::File&, juce::AudioFormatManager&, juce::int64 offset, juce::int64 end, juce::AudioBuffer<float>& audio,
                                   double& rate, bool& wasCut, int* bitsPerSample = nullptr);

    // Audio made here (an imported kit's microphones mixed into one take), stored like a
    // file's: at most two channels and ten seconds. Silence is allowed. Stored in 16 bits
    // when `bits` is 16 (sources of 16 bits: their resolution), else in 24.
    static Loaded fromAudio (const juce::AudioBuffer<float>&, double rate, const juce::String& fileName, bool wasCut = false, int bits = 24);

    // The sample stored as `flac` (as states and kits keep it), or nullptr when the bytes
    // are not what `expectedHash` says or do not decode to audio within the limits.
    static Ptr fromFlac (const juce::MemoryBlock& flac, const juce::String& fileName, const juce::String& expectedHash);

    // The sample as a state document's child element ("SAMPLE", with the track index,
    // the original file name, the hash and the audio's shape as attributes, and the FLAC
    // bytes as base64 text), and back from such an element and its text. fromXml gives
    // no sample, and says why, for anything damaged or out of bounds: bad base64, a hash
    // that does not match, audio that does not decode or does not have the shape declared.
    // An element with a "track" attribute is a track's sample; one with take="1" instead
    // is a further take of a track's layers (see SampleLayers), which readers that do not
    // know layers pass over. `extraAttribute` and its value are written when given.
    static constexpr const char* xmlTag = "SAMPLE";
    void writeXml (juce::OutputStream&, int trackIndex, const juce::String& extraAttribute = {}, const juce::String& extraValue = {}) const;
    static Loaded fromXml (const juce::XmlElement&, const char* text, std::size_t textSize);
    static int trackIndexOf (const juce::XmlElement&); // -1 when missing or out of range

    // A content hash as states and kits store it (32 lower-case hex digits), and the
    // hash of some bytes.
    static bool isHash (const juce::String&);
    static juce::String hashOf (const juce::MemoryBlock&);

    const juce::String name;     // shown on the track: the file name without its extension
    const juce::String fileName; // the original file name
    const juce::String hash;     // 128-bit hash of `flac`, in hex: the sample's identity
    const juce::MemoryBlock flac;
    const SampleAudio::Ptr audio; // what the track plays
    const bool wasCut;

    // The same sample with its audio streamed from disk past its head (an imported kit's
    // take over the memory budget), written to the target's file: itself when it is too
    // short to gain from it, nullptr when the disk refuses it. It plays bit for bit the same.
    Ptr streamed (DiskStreamer::Target&) const;

    // The same sample kept in 16 bits in memory (SampleAudio's compact form) when its audio
    // is exactly that, else itself. It plays bit for bit the same.
    Ptr compacted() const;

    // Bytes of audio decoded and held in memory, for the limits on a kit's size.
    juce::int64 decodedBytes() const noexcept { return audio->bytesInMemory(); }

private:
    // fromFlac once the bytes are known to match `hash`; the sample keeps them.
    static Ptr fromCheckedFlac (juce::MemoryBlock flac, const juce::String& fileName, const juce::String& hash);

    CustomSample (const juce::String& originalFileName, juce::MemoryBlock flacBytes, juce::String flacHash, SampleAudio::Ptr decoded, bool cut);

    mutable std::string base64; // made once, when a state first needs it
};

// A track's own instrument with velocity layers and alternate takes (an imported kit's):
// each take an own sample with its gain and tuning. States and user kits keep each take
// once, by its hash, and the layout as text ("describe"). Built on the message thread or
// a background thread; shared read-only afterwards.
struct SampleLayers
{
    struct Take
    {
        CustomSample::Ptr sample;
        float gainDb = 0.0f, cents = 0.0f;
        float randomLo = 0.0f, randomHi = 1.0f; // the hit's random values it plays for
    };

    struct Layer
    {
        int loVelocity = 1, hiVelocity = 127;
        std::vector<Take> takes;
    };

    juce::String name;         // the instrument's name, shown on its track
    std::vector<Layer> layers; // softest first, none empty

    // The gain of a hit at each MIDI velocity (128 values), or none: the velocity / 127.
    std::vector<float> velocityGains;

    // How many hits may sound at once (0: as many as the track has voices), and how long
    // a stopped hit fades, in seconds (< 0: the track's own short fade).
    int polyphony = 0;
    float offSeconds = -1.0f;
    static constexpr int maxPolyphony = 64;
    static constexpr double maxOffSeconds = 10.0;

    // Where an imported instrument came from: the kit's file (as imported) and the
    // instrument's place in it; none for layers from elsewhere. A session may keep this
    // reference instead of the takes. Not part of the layout text.
    struct Source
    {
        juce::String kit;
        int instrument = -1;

        bool isKnown() const noexcept { return kit.isNotEmpty() && instrument >= 0; }
    };

    Source source;

    // The loudest layer's first take: what a track shows and keeps as its sample, and
    // what a reader that does not know layers plays.
    const CustomSample::Ptr& main() const { return layers.back().takes.front().sample; }

    // Every take's sample once, the main one first.
    std::vector<CustomSample::Ptr> samples() const;

    // The layout as text: layers by ";", "LO-HI:" then takes by ",", each
    // "HASH/GAIN_DB/CENTS", with "/RLO-RHI" after it when the take has a random range;
    // then, each only when present, "|v:" and the 128 velocity gains by ",", "|p:" and
    // the polyphony, "|o:" and the seconds a stopped hit fades. A reader passes over
    // sections it does not know.
    juce::String describe() const;

    // The layers a text describes, with each take's sample found by its hash; nothing
    // for a text that does not parse or a layout left without a playable take. Takes
    // whose sample is not found are left out and their hashes added to `missing`.
    static std::shared_ptr<const SampleLayers> fromDescription (const juce::String& text, const juce::String& name,
                                                                const std::function<CustomSample::Ptr (const juce::String& hash)>& find,
                                                                juce::StringArray& missing);
};
