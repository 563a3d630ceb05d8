#pragma once

#include "engine/OneShotVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>

// Making the engine's sounds from audio (the message thread, or a thread of the model's
// such as the kit import: every call allocates and decodes). The engine only plays what these make.
namespace zembatrix::sounds
{
    // Decodes up to `maxSeconds` of the reader's audio, at most two channels, as floats;
    // nullptr when it holds none.
    SampleAudio::Ptr decode (juce::AudioFormatReader& reader, double maxSeconds);

    // The same audio backwards (a streamed recording streams backwards).
    SampleAudio::Ptr reversedOf (const SampleAudio&);

    // The same audio streamed from disk: its head kept, the rest written to the target's
    // file; nullptr when the disk refuses it. Only a recording longer than a head gains
    // from it.
    SampleAudio::Ptr streamedOf (const SampleAudio&, DiskStreamer::Target&);
    // The same audio kept compact (16-bit whole numbers), when every sample is exactly
    // such a value (bit for bit, once turned back into a float); nullptr when not.
    SampleAudio::Ptr compactOf (const SampleAudio&);

    inline bool gainsFromStreaming (const SampleAudio& audio) { return ! audio.isStreamed() && audio.length > DiskStreamer::headFrames; }

    // Decodes the reader's audio into a sound that answers to `note`; nullptr when it
    // holds none.
    TrackSound::Ptr decodeSound (juce::AudioFormatReader& reader, int note, double maxSeconds);
} // namespace zembatrix::sounds
