#pragma once

#include "engine/OneShotVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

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

    // A file read as a sample, or the one-line reason it could not be.
    struct Loaded
    {
        Ptr sample;
        juce::String problem;
    };

    // Reads a file of any format the manager knows (WAV, AIFF, FLAC, Ogg Vorbis): at most
    // two channels and ten seconds are kept (`wasCut` says when more was there).
    static Loaded fromFile (const juce::File&, juce::AudioFormatManager&);

    // The sample stored as `flac` (as states and kits keep it), or nullptr when the bytes
    // are not what `expectedHash` says or do not decode to audio within the limits.
    static Ptr fromFlac (const juce::MemoryBlock& flac, const juce::String& fileName, const juce::String& expectedHash);

    // The sample as a state document's child element ("SAMPLE", with the track index,
    // the original file name, the hash and the audio's shape as attributes, and the FLAC
    // bytes as base64 text), and back from such an element and its text. fromXml gives
    // no sample, and says why, for anything damaged or out of bounds: bad base64, a hash
    // that does not match, audio that does not decode or does not have the shape declared.
    static constexpr const char* xmlTag = "SAMPLE";
    void writeXml (juce::OutputStream&, int trackIndex) const;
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

private:
    CustomSample (const juce::String& originalFileName, juce::MemoryBlock flacBytes, juce::String flacHash, SampleAudio::Ptr decoded, bool cut);

    mutable std::string base64; // made once, when a state first needs it
};
