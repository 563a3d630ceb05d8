#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Plays takes that do not fit in memory from disk. Such a take keeps its first frames
// (its head) in memory; the rest lives in a file of the streamer's, and a reader thread
// reads it, a chunk at a time, into a ring of chunks ahead of each voice that plays it.
//
// The audio thread only claims and releases a ring (a slot), says which chunk it has got
// to, and looks whether a chunk has arrived: atomics only, no lock, no allocation, no
// wait. A chunk that has not arrived when a voice needs it starves the voice, which fades
// out and is counted (OneShotVoice). Offline, where a block may take as long as it needs,
// a voice waits for its chunk instead, so that an offline render is bit for bit what it
// would be from memory.
//
// One streamer serves the whole process: it exists while a streamed take does (each one
// holds it), so a process without such takes has no reader thread.
class DiskStreamer
{
public:
    static constexpr int chunkFrames = 4096;                    // what the reader reads at a time
    static constexpr int headChunks = 4;                        // the first chunks of a take stay in memory
    static constexpr int headFrames = chunkFrames * headChunks; // 0.37 s at 44.1 kHz
    static constexpr int ringChunks = 6;                        // how far ahead of a voice the reader reads
    static constexpr int guardFrames = 4;                       // each chunk also holds the next one's first frames
    static constexpr int numSlots = 128;                        // voices that may stream at once, in all instances together
    static constexpr int maxChannels = 2;

    // A file of takes, each channel's frames (and guardFrames of silence) one after the
    // other, as floats. It has no name in any folder: it goes when the last take that reads
    // from it does, or with the process.
    class File : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<File>;
        explicit File (int descriptor) noexcept : fd (descriptor) {}
        ~File() override;
        const int fd;
        std::atomic<juce::int64> end { 0 }; // bytes given to takes so far
    };

    // The file that a group of takes (one import's) is written to, made with the first
    // of them: it goes when the last of them does, so a session that imports kit after
    // kit does not fill the disk.
    struct Target
    {
        std::mutex lock;
        File::Ptr file;
    };

    // Where a streamed take's frames are, and what they are: played backwards, a take
    // reads the same frames from the end.
    struct Place
    {
        File::Ptr file;
        juce::int64 offset = 0; // of channel 0; channel c starts (length + guardFrames) frames later
        int numChannels = 1;
        int length = 0;
        bool reversed = false;
    };

    // The process's streamer, made when first asked for. Not on the audio thread.
    static std::shared_ptr<DiskStreamer> instance();

    DiskStreamer();
    ~DiskStreamer();

    //==============================================================================
    // Any thread but the audio thread.

    // Writes the first `length` frames of each channel of `audio` to the target's file
    // (in the user's cache folder), and says where; false when the disk refuses. Takes of
    // one target may be written on several threads at once.
    static bool write (const juce::AudioBuffer<float>& audio, int length, Target&, Place& place);

    // Frames [first, first + n) of a take into `out` (one pointer a channel), silence
    // past its end; false when the file cannot be read.
    static bool read (const Place&, int first, int n, float* const* out) noexcept;

    // How many hits starved since the streamer was made.
    juce::uint64 starvedHits() const noexcept { return starved.load (std::memory_order_relaxed); }

    // For tests: a paused reader reads nothing, as if the disk had stopped answering.
    void pauseReading (bool shouldPause) noexcept { paused.store (shouldPause); }

    //==============================================================================
    // Audio thread: lock-free and wait-free, allocating nothing.

    // A ring for a voice that starts to play `place` from chunk `firstChunk`; -1 when
    // every ring is in use (the voice plays its head and starves).
    int claim (const Place&, int firstChunk) noexcept;
    void release (int slot) noexcept;

    // The voice has got to `chunk`: the reader may drop the chunks before it.
    void moveTo (int slot, int chunk) noexcept;

    // A chunk's frames for one channel (chunkFrames + guardFrames of them), or nullptr
    // while the reader has not read it.
    const float* chunk (int slot, int chunkIndex, int channel) const noexcept;

    void countStarved() noexcept { starved.fetch_add (1, std::memory_order_relaxed); }

    // Offline only (it may lock and sleep): waits until the reader has read a chunk.
    // False when it never will (the reader is paused).
    bool waitFor (int slot, int chunkIndex) noexcept;

private:
    enum SlotState
    {
        freeSlot,
        claiming, // a voice fills in the take
        playing,  // the reader reads ahead of the voice
        released  // the voice is done; the reader empties the ring and frees the slot
    };

    struct Entry
    {
        std::atomic<int> chunk { -1 }; // which chunk the entry holds; -1: none
        std::array<float*, maxChannels> frames {};
    };

    struct Slot
    {
        std::atomic<int> state { freeSlot };
        std::atomic<int> current { 0 }; // the chunk the voice reads
        File* file = nullptr;           // held (a reference counted) while the slot is in use
        juce::int64 offset = 0;
        int numChannels = 1, length = 0;
        bool reversed = false;
        std::array<Entry, ringChunks> ring;
    };

    void run();
    bool readAhead (Slot&, int distance);
    static bool newFile (File::Ptr&);

    std::unique_ptr<float[]> storage; // every ring's frames, left untouched (out of resident memory) until used
    std::array<Slot, numSlots> slots;
    std::atomic<int> nextSlot { 0 };
    std::atomic<juce::uint64> starved { 0 };
    std::atomic<bool> paused { false }, stopping { false };
    juce::WaitableEvent wake;

    std::thread reader;
};
