#include "engine/DiskStreamer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

DiskStreamer::File::~File()
{
    if (fd >= 0)
        ::close (fd);
}

namespace
{
    // All `size` bytes at `at` through pread or pwrite, which may do less at a time or be
    // interrupted; false when the file refuses.
    template <typename Transfer, typename Bytes>
    bool transferAll (Transfer transfer, int fd, Bytes* bytes, juce::int64 size, juce::int64 at) noexcept
    {
        using Byte = std::conditional_t<std::is_const_v<Bytes>, const char, char>;
        auto* next = reinterpret_cast<Byte*> (bytes);

        while (size > 0)
        {
            const auto done = transfer (fd, next, (size_t) size, (off_t) at);

            if (done < 0 && errno == EINTR)
                continue;

            if (done <= 0)
                return false;

            next += done;
            at += done;
            size -= done;
        }

        return true;
    }
} // namespace

std::shared_ptr<DiskStreamer> DiskStreamer::instance()
{
    static std::mutex lock;
    static std::weak_ptr<DiskStreamer> existing;

    const std::lock_guard<std::mutex> guard (lock);
    auto streamer = existing.lock();

    if (streamer == nullptr)
    {
        streamer = std::make_shared<DiskStreamer>();
        existing = streamer;
    }

    return streamer;
}

DiskStreamer::DiskStreamer() : storage (new float[(size_t) numSlots * ringChunks * maxChannels * (chunkFrames + guardFrames)])
{
    auto* frames = storage.get();

    for (auto& slot : slots)
        for (auto& entry : slot.ring)
            for (auto& channel : entry.frames)
            {
                channel = frames;
                frames += chunkFrames + guardFrames;
            }

    reader = std::thread ([this] { run(); });
}

DiskStreamer::~DiskStreamer()
{
    stopping.store (true);
    wake.signal();
    reader.join();

    for (auto& slot : slots)
        if (slot.file != nullptr)
            slot.file->decReferenceCount();
}

//==============================================================================
bool DiskStreamer::newFile (File::Ptr& file)
{
    // The user's cache folder is on disk where /tmp may be memory; a file without a name
    // (O_TMPFILE) leaves nothing behind, whatever happens to the process.
    const auto cache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    auto folder =
        cache.startsWithChar ('/') ? juce::File (cache) : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    folder = folder.getChildFile ("zembatrix");

    for (const auto& place : { folder, juce::File::getSpecialLocation (juce::File::tempDirectory) })
    {
        if (! place.createDirectory())
            continue;

        auto fd = ::open (place.getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

        if (fd < 0)
        {
            // A file system without unnamed files: a named one, unlinked at once.
            const auto named = place.getNonexistentChildFile ("takes", ".stream", false);
            fd = ::open (named.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);

            if (fd >= 0)
                ::unlink (named.getFullPathName().toRawUTF8());
        }

        if (fd >= 0)
        {
            file = new File (fd);
            return true;
        }
    }

    return false;
}

bool DiskStreamer::write (const juce::AudioBuffer<float>& audio, int length, Target& target, Place& place)
{
    const auto channels = juce::jlimit (1, maxChannels, audio.getNumChannels());
    const auto frames = (juce::int64) length + guardFrames;
    const std::vector<float> silence ((size_t) guardFrames, 0.0f);
    File::Ptr file;

    {
        const std::lock_guard<std::mutex> guard (target.lock);

        if (target.file == nullptr && ! newFile (target.file))
            return false;

        file = target.file;
    }

    if (file == nullptr)
        return false;

    // Each take has bytes of its own in the file, so takes are written side by side.
    const auto start = file->end.fetch_add (channels * frames * (juce::int64) sizeof (float));

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto at = start + ch * frames * (juce::int64) sizeof (float);

        if (! transferAll (::pwrite, file->fd, audio.getReadPointer (ch), (juce::int64) length * (juce::int64) sizeof (float), at)
            || ! transferAll (::pwrite, file->fd, silence.data(), guardFrames * (juce::int64) sizeof (float),
                              at + (juce::int64) length * (juce::int64) sizeof (float)))
            return false;
    }

    place = { file, start, channels, length, false };
    return true;
}

bool DiskStreamer::read (const Place& place, int first, int n, float* const* out) noexcept
{
    // Played backwards, frame i is frame (length - 1 - i) of the file: the same range,
    // read forwards from the other end and turned round.
    const auto stored = place.length + guardFrames;
    const auto from = place.reversed ? place.length - (first + n) : first;
    const auto lo = juce::jlimit (0, stored, from), hi = juce::jlimit (0, stored, from + n);
    const auto readable = place.reversed ? juce::jmin (hi, place.length) : hi;

    for (int ch = 0; ch < place.numChannels; ++ch)
    {
        auto* frames = out[ch];
        std::fill (frames, frames + n, 0.0f);

        if (readable <= lo)
            continue;

        if (! transferAll (::pread, place.file->fd, frames + (lo - from), (juce::int64) (readable - lo) * (juce::int64) sizeof (float),
                           place.offset + ((juce::int64) ch * stored + lo) * (juce::int64) sizeof (float)))
            return false;

        if (place.reversed)
            std::reverse (frames, frames + n);
    }

    return true;
}

//==============================================================================
int DiskStreamer::claim (const Place& place, int firstChunk) noexcept
{
    const auto start = nextSlot.load (std::memory_order_relaxed);

    for (int i = 0; i < numSlots; ++i)
    {
        const auto index = (start + i) % numSlots;
        auto& slot = slots[(size_t) index];
        int expected = freeSlot;

        if (! slot.state.compare_exchange_strong (expected, claiming, std::memory_order_acquire))
            continue;

        // The reader let go of the slot's last file when it freed it; the voice's sound
        // holds this one, so taking a reference never frees anything here.
        place.file->incReferenceCount();
        slot.file = place.file.get();
        slot.offset = place.offset;
        slot.numChannels = place.numChannels;
        slot.length = place.length;
        slot.reversed = place.reversed;
        slot.current.store (firstChunk, std::memory_order_relaxed);
        slot.state.store (playing, std::memory_order_release);
        nextSlot.store ((index + 1) % numSlots, std::memory_order_relaxed);
        return index;
    }

    return -1;
}

void DiskStreamer::release (int slot) noexcept
{
    if (slot >= 0)
        slots[(size_t) slot].state.store (released, std::memory_order_release);
}

void DiskStreamer::moveTo (int slot, int chunkIndex) noexcept
{
    auto& reached = slots[(size_t) slot].current;

    if (chunkIndex > reached.load (std::memory_order_relaxed))
        reached.store (chunkIndex, std::memory_order_release);
}

const float* DiskStreamer::chunk (int slot, int chunkIndex, int channel) const noexcept
{
    const auto& entry = slots[(size_t) slot].ring[(size_t) (chunkIndex % ringChunks)];
    return entry.chunk.load (std::memory_order_acquire) == chunkIndex ? entry.frames[(size_t) channel] : nullptr;
}

bool DiskStreamer::waitFor (int slot, int chunkIndex) noexcept
{
    moveTo (slot, chunkIndex);

    while (chunk (slot, chunkIndex, 0) == nullptr)
    {
        if (paused.load() || stopping.load())
            return false;

        wake.signal();
        std::this_thread::yield();
    }

    return true;
}

//==============================================================================
bool DiskStreamer::readAhead (Slot& slot, int distance)
{
    const auto state = slot.state.load (std::memory_order_acquire);

    if (state == released)
    {
        // The voice is done with the ring: empty it and let go of the file.
        for (auto& entry : slot.ring)
            entry.chunk.store (-1, std::memory_order_relaxed);

        slot.file->decReferenceCount();
        slot.file = nullptr;
        slot.state.store (freeSlot, std::memory_order_release);
        return true;
    }

    if (state != playing)
        return false;

    // The chunk `distance` ahead of the one the voice reads, if the take has it and it is
    // not in memory anyway. The chunk in its entry is one the voice has passed (chunks only
    // ever move on), so it can be overwritten.
    const auto target = slot.current.load (std::memory_order_acquire) + distance;
    const auto lastChunk = slot.length / chunkFrames;

    if (target < headChunks || target > lastChunk)
        return false;

    auto& entry = slot.ring[(size_t) (target % ringChunks)];

    if (entry.chunk.load (std::memory_order_relaxed) == target)
        return false;

    entry.chunk.store (-1, std::memory_order_relaxed);
    const Place place { slot.file, slot.offset, slot.numChannels, slot.length, slot.reversed };

    if (! read (place, target * chunkFrames, chunkFrames + guardFrames, entry.frames.data()))
        return false; // never arrives: the voice starves and fades

    entry.chunk.store (target, std::memory_order_release);
    return true;
}

void DiskStreamer::run()
{
    while (! stopping.load())
    {
        bool any = false;

        // The chunks the voices need soonest first: the next one of every voice, then the
        // one after, and so on.
        if (! paused.load())
            for (int distance = 0; distance < ringChunks; ++distance)
                for (auto& slot : slots)
                    any = readAhead (slot, distance) || any;

        // Voices start without waking the reader (that would take a lock): it looks
        // again every millisecond, well within a take's head.
        if (! any)
            wake.wait (1);
    }
}
