/*
 * Makes samples from audio files, keeps them as FLAC bytes with a hash and the decoded audio, and
 * writes them to XML and back. On the way in, readAudio() fetches a region through JUCE or
 * libsndfile, and fromAudio() encodes it, hashes the bytes and derives the audio that those bytes
 * would decode to. On the way back, fromXml() checks the declared shape, the base64 and the hash
 * before fromCheckedFlac() decodes. SampleLayers refers to samples by that hash: describe() writes
 * a layout of layers and takes as text, and fromDescription() parses it, asking its caller for the
 * sample behind each hash.
 */
#include "state/CustomSample.h"
#include "state/SoundDecoding.h"

#include "Tracks.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    constexpr int storedBits = 24;
    // 128 bits at four bits a digit; isHash() holds every hash it is given to this length.
    constexpr int hashDigits = 32;

    //==============================================================================
    // MurmurHash3 x64/128: a 128-bit hash of the stored bytes, to know a sample again and
    // to see that its bytes arrived whole. It reads 16 bytes a round, where JUCE's SHA-256
    // took some 80 instructions a byte, which a session of eight long samples would feel.
    std::uint64_t rotl (std::uint64_t x, int r) noexcept { return (x << r) | (x >> (64 - r)); }

    // Spreads each input bit over the whole word. Every step can be undone (the multipliers are
    // odd), so two different inputs never give the same output.
    std::uint64_t finalMix (std::uint64_t k) noexcept
    {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        k ^= k >> 33;
        return k;
    }

    juce::String contentHash (const void* data, std::size_t size)
    {
        constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        const auto blocks = size / 16;
        std::uint64_t h1 = 0, h2 = 0;

        for (std::size_t i = 0; i < blocks; ++i)
        {
            std::uint64_t k1, k2;
            // Copied rather than read through a cast pointer, since the data need not be aligned.
            // The swap below makes the hash the same on machines of either byte order, which a
            // stored session relies on.
            std::memcpy (&k1, bytes + i * 16, 8);
            std::memcpy (&k2, bytes + i * 16 + 8, 8);
            k1 = juce::ByteOrder::swapIfBigEndian (k1);
            k2 = juce::ByteOrder::swapIfBigEndian (k2);

            k1 *= c1;
            k1 = rotl (k1, 31);
            k1 *= c2;
            h1 ^= k1;
            h1 = rotl (h1, 27);
            h1 += h2;
            h1 = h1 * 5 + 0x52dce729;

            k2 *= c2;
            k2 = rotl (k2, 33);
            k2 *= c1;
            h2 ^= k2;
            h2 = rotl (h2, 31);
            h2 += h1;
            h2 = h2 * 5 + 0x38495ab5;
        }

        const auto* tail = bytes + blocks * 16;
        // The 0 to 15 bytes left after the whole blocks. Bytes 9 to 15 go into k2 and the first 8
        // into k1, lowest byte first: with 11 left, tail[10], tail[9] and tail[8] are shifted by
        // 16, 8 and 0.
        const auto rest = size & 15;
        std::uint64_t k1 = 0, k2 = 0;

        for (auto i = rest; i > 8; --i)
            k2 ^= (std::uint64_t) tail[i - 1] << (8 * (i - 9));

        if (rest > 8)
        {
            k2 *= c2;
            k2 = rotl (k2, 33);
            k2 *= c1;
            h2 ^= k2;
        }

        for (auto i = juce::jmin (rest, (std::size_t) 8); i > 0; --i)
            k1 ^= (std::uint64_t) tail[i - 1] << (8 * (i - 1));

        if (rest > 0)
        {
            k1 *= c1;
            k1 = rotl (k1, 31);
            k1 *= c2;
            h1 ^= k1;
        }

        // Zero bytes in the tail leave k1 and k2 at 0, so without the size three zero bytes and
        // four would hash alike.
        h1 ^= (std::uint64_t) size;
        h2 ^= (std::uint64_t) size;
        h1 += h2;
        h2 += h1;
        h1 = finalMix (h1);
        h2 = finalMix (h2);
        // Adding the halves to each other once more makes both depend on all of the input.
        h1 += h2;
        h2 += h1;

        // toHexString drops leading zeros, so each half is padded to 16 digits; otherwise some
        // hashes would come out short and fail isHash(). No data at all hashes to 32 zeros, which
        // is well formed, so emptiness has to be checked apart from the hash.
        return juce::String::toHexString ((juce::int64) h1).paddedLeft ('0', 16) + juce::String::toHexString ((juce::int64) h2).paddedLeft ('0', 16);
    }

    //==============================================================================
    // Base64 as RFC 4648 has it, straight between bytes and text: JUCE's own coder went
    // through a stream a byte at a time.
    constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Three bytes become four characters, the last group filled up with '='. The single byte 0x4d
    // makes the triple 0x4d0000, whose six-bit parts 19 and 16 give "TQ==".
    std::string toBase64 (const juce::MemoryBlock& block)
    {
        const auto* in = static_cast<const std::uint8_t*> (block.getData());
        const auto size = block.getSize();
        std::string out;
        out.reserve ((size + 2) / 3 * 4);

        for (std::size_t i = 0; i < size; i += 3)
        {
            const auto left = size - i;
            const std::uint32_t triple =
                ((std::uint32_t) in[i] << 16) | (left > 1 ? (std::uint32_t) in[i + 1] << 8 : 0u) | (left > 2 ? in[i + 2] : 0u);
            out += base64Alphabet[(triple >> 18) & 63];
            out += base64Alphabet[(triple >> 12) & 63];
            out += left > 1 ? base64Alphabet[(triple >> 6) & 63] : '=';
            out += left > 2 ? base64Alphabet[triple & 63] : '=';
        }

        return out;
    }

    // False for any character outside the alphabet (white space is skipped) or padding
    // anywhere but at the end.
    bool fromBase64 (const char* text, std::size_t size, juce::MemoryBlock& result)
    {
        // The value of each character, or -1 outside the alphabet. The table is indexed through
        // uint8_t because a plain char may be negative.
        std::array<std::int8_t, 256> values;
        values.fill (-1);
        for (int i = 0; i < 64; ++i)
            values[(std::uint8_t) base64Alphabet[i]] = (std::int8_t) i;

        // Room for the most the text can give: three bytes for each full four characters and up to
        // three more for the rest. The block is cut to the bytes written at the end.
        result.setSize (size / 4 * 3 + 3);
        auto* out = static_cast<std::uint8_t*> (result.getData());
        std::size_t written = 0;
        std::uint32_t bits = 0;
        int count = 0, padding = 0;

        std::size_t i = 0;

        // Runs of four plain characters go four at a time.
        while (i + 4 <= size && count == 0)
        {
            const auto a = values[(std::uint8_t) text[i]], b = values[(std::uint8_t) text[i + 1]];
            const auto c = values[(std::uint8_t) text[i + 2]], d = values[(std::uint8_t) text[i + 3]];

            // One negative value makes the OR negative, so a single test covers all four
            // characters. White space, padding or a bad character ends this loop for good, and the
            // one below takes the rest of the text a character at a time.
            if ((a | b | c | d) < 0)
                break;

            const auto quad = ((std::uint32_t) a << 18) | ((std::uint32_t) b << 12) | ((std::uint32_t) c << 6) | (std::uint32_t) d;
            out[written++] = (std::uint8_t) (quad >> 16);
            out[written++] = (std::uint8_t) (quad >> 8);
            out[written++] = (std::uint8_t) quad;
            i += 4;
        }

        for (; i < size; ++i)
        {
            const auto c = (std::uint8_t) text[i];

            if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
                continue;

            if (c == '=')
            {
                ++padding;
                continue;
            }

            // White space may follow the padding, but no character of the alphabet.
            if (values[c] < 0 || padding > 0)
                return false;

            bits = (bits << 6) | (std::uint32_t) values[c];

            if (++count == 4)
            {
                out[written++] = (std::uint8_t) (bits >> 16);
                out[written++] = (std::uint8_t) (bits >> 8);
                out[written++] = (std::uint8_t) bits;
                bits = 0;
                count = 0;
            }
        }

        // Padding is required, not optional: "TQ" alone has two characters and no '=', so the sum
        // is no multiple of 4. An empty text passes and gives an empty block.
        if (padding > 2 || (count + padding) % 4 != 0 || (count == 1))
            return false;

        // Two characters hold 12 bits, of which the top 8 are the byte; three hold 18, of which
        // the top 16 are two bytes. The spare low bits are dropped. For "TQ==", (19 << 6 | 16) >>
        // 4 is 0x4d again.
        if (count == 2)
            out[written++] = (std::uint8_t) (bits >> 4);
        else if (count == 3)
        {
            out[written++] = (std::uint8_t) (bits >> 10);
            out[written++] = (std::uint8_t) (bits >> 2);
        }

        result.setSize (written);
        return true;
    }
    constexpr int flacQuality = 5; // libFLAC's default level
    constexpr double lowestRate = 1000.0, highestRate = 768000.0;

    // Also false for NaN, since both comparisons fail, so a rate read from a file or from XML can
    // go straight in.
    bool plausibleRate (double rate) noexcept { return rate >= lowestRate && rate <= highestRate; }

    // A PCM file (WAV, AIFF) whose header promises more audio than the file holds was cut
    // short; its reader would quietly fill the rest with silence.
    bool isCutShort (const juce::AudioFormatReader& reader, const juce::File& file)
    {
        const bool pcm = reader.getFormatName().containsIgnoreCase ("WAV") || reader.getFormatName().containsIgnoreCase ("AIFF");

        if (! pcm || reader.bitsPerSample == 0)
            return false;

        // In 64 bits, as the header's figures may be large. 44100 frames of 16-bit stereo promise
        // 176400 bytes, so a file of 100000 counts as cut short. The comparison is with the whole
        // file, header included.
        const auto dataBytes = reader.lengthInSamples * (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
        return dataBytes > file.getSize();
    }

    // True only when every sample is exactly zero; the faintest noise counts as sound. A buffer
    // without samples is silent too.
    bool isSilent (const juce::AudioBuffer<float>& audio) noexcept
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (audio.getMagnitude (ch, 0, audio.getNumSamples()) > 0.0f)
                return false;

        return true;
    }

    // Gives an empty block on any failure, which fromAudio() takes as "cannot be stored".
    juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& audio, double rate, int bits = storedBits)
    {
        juce::MemoryBlock bytes;
        juce::FlacAudioFormat flac;
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        // createWriterFor takes the stream over only when it succeeds. Until then `stream` keeps
        // it, so the early return below frees it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, flacQuality));

        if (writer == nullptr)
            return {};

        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return {};

        // The encoder's last frames and the final header are written as the writer goes, so
        // `bytes` must not be used before this.
        writer.reset(); // finishes the stream
        return bytes;
    }

    // Audio as a FLAC file of `bits` made from it decodes: each sample turned into an
    // integer as JUCE's writer does (full scale, rounded, held at the ends), cut to
    // `bits` bits and handed out left-justified, as JUCE's FLAC reader hands the decoded
    // ones out. Read through AudioFormatReader it converts to floats exactly as the
    // decoded file would, without encoding and decoding it again.
    class StoredBitsReader : public juce::AudioFormatReader
    {
    public:
        // Keeps a reference to the buffer, not a copy: the audio must outlive the reader. `shift`
        // is the number of low bits to clear, 8 for 24 bits and 16 for 16.
        StoredBitsReader (const juce::AudioBuffer<float>& audioIn, double rate, int bits)
            : juce::AudioFormatReader (nullptr, "stored"), audio (audioIn), shift (32 - bits)
        {
            sampleRate = rate;
            bitsPerSample = (unsigned int) bits;
            lengthInSamples = audio.getNumSamples();
            numChannels = (unsigned int) audio.getNumChannels();
            // Tells AudioFormatReader that readSamples delivers integers, so its read() does the
            // scaling to float.
            usesFloatingPointData = false;
        }

        bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
        {
            // Any part of the request past the end comes out as zeros.
            clearSamplesBeyondAvailableLength (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                // A null pointer stands for a channel the caller does not want.
                if (dest[ch] == nullptr)
                    continue;

                // Asked for more channels than there are, the last one is repeated, so mono fills
                // both sides of a stereo request.
                const auto* in = audio.getReadPointer (juce::jmin (ch, audio.getNumChannels() - 1));

                for (int i = 0; i < numSamples && startSampleInFile + i < lengthInSamples; ++i)
                {
                    const double v = in[startSampleInFile + i];
                    const auto whole = v <= -1.0  ? std::numeric_limits<int>::min()
                                       : v >= 1.0 ? std::numeric_limits<int>::max()
                                                  : juce::roundToInt (std::numeric_limits<int>::max() * v);
                    // Shifting down and up again clears the bits the format would not hold. At 24
                    // bits 0.1f is 214748368, which is 838860 whole steps of 256, and goes out as
                    // 214748160. The shift up is done unsigned because the value may be negative.
                    dest[ch][startOffsetInDestBuffer + i] = (int) ((juce::uint32) (whole >> shift) << shift);
                }
            }

            return true;
        }

    private:
        const juce::AudioBuffer<float>& audio;
        const int shift;
    };
} // namespace

// Takes over the FLAC bytes, their hash and the decoded audio without checking that they belong
// together; that is for the factory methods below. The file name is kept whole, and the display
// name drops the extension: "kick.wav" gives "kick". createFileWithoutCheckingPath allows a bare
// name that is no absolute path.
CustomSample::CustomSample (const juce::String& originalFileName, juce::MemoryBlock flacBytes, juce::String flacHash, SampleAudio::Ptr decoded,
                            bool cut)
    : name (juce::File::createFileWithoutCheckingPath (originalFileName).getFileNameWithoutExtension()),
      fileName (originalFileName),
      hash (std::move (flacHash)),
      flac (std::move (flacBytes)),
      audio (std::move (decoded)),
      wasCut (cut)
{
}

// The same sample with its audio in compact form; bytes, hash and name stay, so it is still found
// under its hash. When the audio is compact already, or compactOf() gives nothing, the sample
// itself is returned, so the result is never null.
CustomSample::Ptr CustomSample::compacted() const
{
    if (audio->isCompact())
        return const_cast<CustomSample*> (this);

    if (auto whole = zembatrix::sounds::compactOf (*audio))
        return new CustomSample (fileName, flac, hash, whole, wasCut);

    return const_cast<CustomSample*> (this);
}

// Like compacted(), but with a third outcome: the sample itself when streaming gains nothing, a
// new one when it works, and null when streamedOf() fails. The caller has to handle the null.
CustomSample::Ptr CustomSample::streamed (DiskStreamer::Target& target) const
{
    if (! zembatrix::sounds::gainsFromStreaming (*audio))
        return const_cast<CustomSample*> (this);

    if (auto onDisk = zembatrix::sounds::streamedOf (*audio, target))
        return new CustomSample (fileName, flac, hash, onDisk, wasCut);

    return nullptr;
}

// Taken over the FLAC bytes, not the decoded audio or the file name. The same audio stored at 16
// and at 24 bits therefore has two hashes, while a renamed copy keeps its own.
juce::String CustomSample::hashOf (const juce::MemoryBlock& bytes) { return contentHash (bytes.getData(), bytes.getSize()); }

namespace
{
    // A region of a file JUCE cannot read, through libsndfile (W64, CAF, AU, VOC, MP3 and
    // the other formats Hydrogen reads with it): at most two channels, as floats. Fills
    // `rate` and `available` (frames from `offset` to `end` in the file); false with a
    // reason when the file is not audio libsndfile knows.
    bool readWithSndfile (const juce::File& file, juce::int64 offset, juce::int64 end, juce::int64 limitSeconds, juce::AudioBuffer<float>& audio,
                          double& rate, juce::int64& available, juce::String& problem)
    {
        // Zeroed because libsndfile expects the format field to be 0 when it opens a file for
        // reading.
        SF_INFO info {};
        auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

        if (sound == nullptr)
        {
            problem = "is not an audio file";
            return false;
        }

        // Closes the file on each return from here on, the failing ones included.
        const std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> closer (sound, sf_close);

        if (info.frames <= 0 || info.channels <= 0)
        {
            problem = "holds no audio";
            return false;
        }

        rate = (double) info.samplerate;
        // `end` is the last frame wanted, itself included, and a negative one means the end of the
        // file: 1000 to 1999 is 1000 frames. An offset at or past the end is held at `frames`,
        // which is beyond `last`, so the check below refuses it.
        const auto first = juce::jlimit ((juce::int64) 0, (juce::int64) info.frames, offset);
        const auto last = end < 0 ? (juce::int64) info.frames - 1 : juce::jmin (end, (juce::int64) info.frames - 1);

        if (last < first)
        {
            problem = "holds no audio in the part asked for";
            return false;
        }

        available = last - first + 1;
        // `available` keeps the full length of the region while `length` is what will be read;
        // readAudio() compares `available` with the limit to tell whether the sample was cut.
        const auto length = (int) juce::jmin (available, (juce::int64) ((double) limitSeconds * rate));

        // Seeks only when the region does not begin at the first frame, so reading from the start
        // does not depend on seeking.
        if (length <= 0 || (first > 0 && sf_seek (sound, (sf_count_t) first, SEEK_SET) < 0))
        {
            problem = "cannot be decoded";
            return false;
        }

        // libsndfile delivers all channels of a frame together, so the buffer has room for each of
        // them although no more than maxChannels are kept.
        std::vector<float> interleaved ((size_t) length * (size_t) info.channels);
        const auto got = (int) sf_readf_float (sound, interleaved.data(), (sf_count_t) length);

        if (got <= 0)
        {
            problem = "cannot be decoded";
            return false;
        }

        // Sized by the frames that really came, which may be fewer than asked for. With six
        // channels in the file, frame 10 of channel 1 is at 10 * 6 + 1 = 61.
        audio.setSize (juce::jmin (CustomSample::maxChannels, info.channels), got);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < got; ++i)
                audio.setSample (ch, i, interleaved[(size_t) i * (size_t) info.channels + (size_t) ch]);

        return true;
    }
} // namespace

// Returns an empty string on success and otherwise a message that starts with the file's name.
// `audio`, `rate` and `wasCut` count only after success, as some failures come when part of them
// is set. `bitsPerSample` may be null.
juce::String CustomSample::readAudio (const juce::File& file, juce::AudioFormatManager& formats, juce::int64 offset, juce::int64 end,
                                      juce::AudioBuffer<float>& audio, double& rate, bool& wasCut, int* bitsPerSample)
{
    const auto shown = file.getFileName();

    if (! file.existsAsFile())
        return shown + " is not there any more";

    // Decoders search a file of no audio from end to end for something they know: a
    // file larger than any sample is not read at all.
    if (file.getSize() > maxFileBytes)
        return shown + " is too large to be a sample";

    auto stream = file.createInputStream();
    if (stream == nullptr)
        return shown + " cannot be read";

    if (stream->getTotalLength() == 0)
        return shown + " is empty";

    juce::int64 available = 0;
    // The reader owns the stream from here. When no format fits, the stream is gone, and
    // readWithSndfile() opens the file again by its path.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    if (reader == nullptr)
    {
        // Formats JUCE does not read go to libsndfile.
        juce::String problem;

        if (! readWithSndfile (file, offset, end, (juce::int64) maxSeconds, audio, rate, available, problem))
            return shown + " " + problem;

        if (bitsPerSample != nullptr)
            *bitsPerSample = 32; // whatever the format held: kept at the stored depth

        if (! plausibleRate (rate))
            return shown + " has an unusable sample rate";
    }
    else
    {
        if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
            return shown + " holds no audio";

        if (! plausibleRate (reader->sampleRate))
            return shown + " has an unusable sample rate";

        if (isCutShort (*reader, file))
            return shown + " is cut short (damaged)";

        // The region asked for, inside the file.
        const auto first = juce::jlimit ((juce::int64) 0, reader->lengthInSamples, offset);
        // The same rule as in readWithSndfile(): `end` is included, and negative means up to the
        // last frame.
        const auto last = end < 0 ? reader->lengthInSamples - 1 : juce::jmin (end, reader->lengthInSamples - 1);

        if (last < first)
            return shown + " holds no audio in the part asked for";

        available = last - first + 1;
        rate = reader->sampleRate;

        // Floating-point files report 32, so a caller cannot take them for 16-bit ones when it
        // picks the depth for fromAudio().
        if (bitsPerSample != nullptr)
            *bitsPerSample = reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample;
        // Limited before the buffer is allocated, so a long file costs no more memory than the
        // longest sample allowed.
        const auto length = (int) juce::jmin (available, (juce::int64) (maxSeconds * rate));
        audio.setSize (juce::jmin (maxChannels, (int) reader->numChannels), length);

        if (! reader->read (&audio, 0, length, first, true, true))
            return shown + " cannot be decoded";
    }

    // Says only that time was lost at the end; channels left out beyond maxChannels do not count
    // as a cut.
    wasCut = available > (juce::int64) (maxSeconds * rate);
    return {};
}

// Silence is refused here and not in fromAudio(), so audio handed straight to fromAudio() may be
// silent. The depth is left to fromAudio()'s default.
CustomSample::Loaded CustomSample::fromFile (const juce::File& file, juce::AudioFormatManager& formats, juce::int64 offset, juce::int64 end)
{
    const auto shown = file.getFileName();
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    bool cut = false;

    if (auto problem = readAudio (file, formats, offset, end, audio, rate, cut); problem.isNotEmpty())
        return { nullptr, problem };

    if (isSilent (audio))
        return { nullptr, shown + " holds only silence" };

    return fromAudio (audio, rate, shown, cut);
}

CustomSample::Loaded CustomSample::fromAudio (const juce::AudioBuffer<float>& audio, double rate, const juce::String& fileName, bool wasCut, int bits)
{
    // Refuses what could not be encoded or later restored. The rate is tested before it is used in
    // the length limit.
    if (audio.getNumChannels() < 1 || audio.getNumChannels() > maxChannels || audio.getNumSamples() < 1 || ! plausibleRate (rate)
        || audio.getNumSamples() > (int) (maxSeconds * rate) + 1)
        return { nullptr, fileName + " cannot be stored" };

    // What the track plays is decoded from the stored bytes, so that a restored session
    // plays exactly the same samples.
    auto bytes = encodeFlac (audio, std::round (rate), bits == 16 ? 16 : storedBits);
    if (bytes.isEmpty())
        return { nullptr, fileName + " cannot be stored" };

    // Hashed before the bytes are moved into the sample below, which leaves `bytes` empty.
    const auto hash = hashOf (bytes);
    // Takes the place of decoding `bytes`. Rate and depth must be the ones given to encodeFlac()
    // above, or the audio played now would differ from what fromCheckedFlac() decodes later. The
    // rate is rounded in both because FLAC holds whole hertz: 44100.4 becomes 44100.
    StoredBitsReader stored (audio, std::round (rate), bits == 16 ? 16 : storedBits);
    auto decoded = zembatrix::sounds::decode (stored, maxSeconds);

    if (decoded == nullptr)
        return { nullptr, fileName + " cannot be stored" };

    return { new CustomSample (fileName, std::move (bytes), hash, decoded, wasCut), {} };
}

// For bytes of unknown origin: null when they are empty or do not match the hash. The bytes are
// copied, so the caller keeps its own.
CustomSample::Ptr CustomSample::fromFlac (const juce::MemoryBlock& bytes, const juce::String& originalFileName, const juce::String& expectedHash)
{
    if (bytes.isEmpty() || hashOf (bytes) != expectedHash)
        return nullptr;

    return fromCheckedFlac (bytes, originalFileName, expectedHash);
}

// The caller must have compared the hash already; it is stored here as given. Whether the bytes
// are a FLAC file of an allowed shape is still checked, as a matching hash says nothing about
// that.
CustomSample::Ptr CustomSample::fromCheckedFlac (juce::MemoryBlock bytes, const juce::String& originalFileName, const juce::String& hash)
{
    juce::FlacAudioFormat flac;
    // The stream reads straight from `bytes` without a copy (the `false`), and the reader deletes
    // it, also when opening fails (the `true`).
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    if (reader == nullptr || reader->numChannels < 1 || (int) reader->numChannels > maxChannels || ! plausibleRate (reader->sampleRate)
        || reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) (maxSeconds * reader->sampleRate))
        return nullptr;

    auto decoded = zembatrix::sounds::decode (*reader, maxSeconds);
    if (decoded == nullptr)
        return nullptr;

    // The reader has to go before `bytes` is moved, since its stream points into them.
    reader.reset();
    // wasCut is false for a restored sample: neither the FLAC bytes nor the XML carry it.
    return new CustomSample (originalFileName, std::move (bytes), hash, decoded, false);
}

// Writes one element with the attributes fromXml() reads back and the FLAC bytes as its text. An
// index of 0 or more marks a track's sample; a negative one writes "take" instead, and
// trackIndexOf() then gives -1 for the element.
void CustomSample::writeXml (juce::OutputStream& out, int trackIndex, const juce::String& extraAttribute, const juce::String& extraValue) const
{
    // Encoded on the first call and kept, so saving the same sample again only copies the text.
    if (base64.empty())
        base64 = toBase64 (flac);

    // The attributes as JUCE writes them, the text straight after: the base64 alphabet
    // needs no escaping, and a writer that looked at each character would be slow.
    juce::XmlElement element (xmlTag);

    if (trackIndex >= 0)
        element.setAttribute ("track", trackIndex);
    else
        element.setAttribute ("take", 1);

    element.setAttribute ("file", fileName);
    element.setAttribute ("hash", hash);
    // Rate, channels and length come from the decoded audio; fromXml() compares them with what it
    // decodes and refuses the sample if they differ.
    element.setAttribute ("rate", juce::String (audio->sampleRate));
    element.setAttribute ("channels", audio->data.getNumChannels());
    element.setAttribute ("length", audio->length);

    if (extraAttribute.isNotEmpty())
        element.setAttribute (extraAttribute, extraValue);

    // An element without children is written closed, ending in a slash and a bracket. Those two
    // characters are dropped and the bracket put back, which leaves the tag open for the text.
    // Giving the element a child would break this.
    const auto startTag = element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).trimEnd().dropLastCharacters (2);
    out << startTag << ">";
    out.write (base64.data(), base64.size());
    out << "</" << xmlTag << ">";
}

int CustomSample::trackIndexOf (const juce::XmlElement& element)
{
    const auto text = element.getStringAttribute ("track");
    const auto index = text.getIntValue();
    // Digits only, so a sign or a space gives -1. The test for an empty text is needed because
    // containsOnly accepts one, and it would pass as track 0. Three digits at most keep the number
    // far from overflow.
    return text.containsOnly ("0123456789") && text.isNotEmpty() && text.length() <= 3 && index < zembatrix::numTracks ? index : -1;
}

// The checks go from cheap to costly, and each failure returns its reason. The text comes as a
// pointer and a size next to the element, which is read for its attributes only.
CustomSample::Loaded CustomSample::fromXml (const juce::XmlElement& element, const char* text, std::size_t textSize)
{
    const auto rate = element.getStringAttribute ("rate").getDoubleValue();
    const auto channels = element.getIntAttribute ("channels");
    const auto length = element.getStringAttribute ("length").getLargeIntValue();
    const auto hash = element.getStringAttribute ("hash");

    // The shape declared must be one this product could have stored, and the text no
    // longer than such audio could take even uncompressed.
    if (! plausibleRate (rate) || channels < 1 || channels > maxChannels || length < 1 || length > (juce::int64) (maxSeconds * rate))
        return { nullptr, "its audio is not of a shape a sample can have" };

    if (! isHash (hash))
        return { nullptr, "it has no valid hash" };

    // For one second of mono at 44100 this is 44100 * 4 + 65536 = 241936 bytes, so the text may
    // have 322581 + 4096 = 326677 characters. The length was bounded above, so a huge declared one
    // cannot raise this limit.
    const auto largestFlac = length * channels * 4 + 65536;

    if ((juce::int64) textSize > largestFlac * 4 / 3 + 4096)
        return { nullptr, "it holds more data than its audio can take" };

    juce::MemoryBlock bytes;
    if (! fromBase64 (text, textSize, bytes))
        return { nullptr, "its data is damaged (not base64)" };

    // This comparison is what allows fromCheckedFlac() to be called below.
    if (hashOf (bytes) != hash)
        return { nullptr, "its data does not match its hash" };

    // The decoded bytes become the sample's own: a long sample's megabytes are not copied.
    auto sample = bytes.isEmpty() ? nullptr : fromCheckedFlac (std::move (bytes), element.getStringAttribute ("file"), hash);

    if (sample == nullptr)
        return { nullptr, "its data does not decode as audio" };

    // The size limit above was worked out from the declared shape, so that shape has to prove
    // true. Rates can be compared exactly because fromAudio() stores whole numbers.
    if (sample->audio->data.getNumChannels() != channels || sample->audio->length != length || sample->audio->sampleRate != rate)
        return { nullptr, "its audio is not the shape it declares" };

    return { sample, {} };
}

// Lower case only, as contentHash() writes it: the same digits in capitals are refused, since
// hashes are compared as text.
bool CustomSample::isHash (const juce::String& text) { return text.length() == hashDigits && text.containsOnly ("0123456789abcdef"); }

//==============================================================================
std::vector<CustomSample::Ptr> SampleLayers::samples() const
{
    // The main sample always comes first, then each further one at its first appearance. With A as
    // the main sample and takes A, B, A the result is A, B; sameness is judged by hash, not by
    // pointer.
    std::vector<CustomSample::Ptr> all { main() };

    for (const auto& layer : layers)
        for (const auto& take : layer.takes)
            if (std::none_of (all.begin(), all.end(), [&take] (const CustomSample::Ptr& s) { return s->hash == take.sample->hash; }))
                all.push_back (take.sample);

    return all;
}

// Layers are joined by ";" and their takes by ",", as in "1-63:hash/-1.50/0.00": velocity range,
// then hash, gain in dB and cents. Optional sections follow after "|". fromDescription() depends
// on these separators, and on the decimals staying within the length its number check accepts.
juce::String SampleLayers::describe() const
{
    juce::StringArray layerTexts;

    for (const auto& layer : layers)
    {
        juce::StringArray takeTexts;
        for (const auto& take : layer.takes)
        {
            auto takeText = take.sample->hash + "/" + juce::String (take.gainDb, 2) + "/" + juce::String (take.cents, 2);

            // The full range 0 to 1 is left out, and fromDescription() assumes it when a take has
            // only three parts.
            if (take.randomLo != 0.0f || take.randomHi != 1.0f)
                takeText << "/" << juce::String (take.randomLo, 4) << "-" << juce::String (take.randomHi, 4);

            takeTexts.add (takeText);
        }

        layerTexts.add (juce::String (layer.loVelocity) + "-" + juce::String (layer.hiVelocity) + ":" + takeTexts.joinIntoString (","));
    }

    auto text = layerTexts.joinIntoString (";");

    // Written only as a complete table, because fromDescription() refuses any other count than
    // 128.
    if (velocityGains.size() == 128)
    {
        juce::StringArray gains;
        for (const auto gain : velocityGains)
            gains.add (juce::String (gain, 4));

        text << "|v:" << gains.joinIntoString (",");
    }

    // 0 means the layout sets no limit, so the section is left out; the parser accepts 1 and up.
    if (polyphony > 0)
        text << "|p:" << polyphony;

    if (offSeconds > 0.0f)
        text << "|o:" << juce::String (offSeconds, 4);

    return text;
}

// Rebuilds a layout from describe()'s text. Malformed text gives null, whereas a hash that `find`
// does not know only costs its take and is added to `missing` once. So a non-null result may lack
// takes or whole layers, and the caller has to look at `missing` to know.
std::shared_ptr<const SampleLayers> SampleLayers::fromDescription (const juce::String& text, const juce::String& name,
                                                                   const std::function<CustomSample::Ptr (const juce::String&)>& find,
                                                                   juce::StringArray& missing)
{
    // A plain number within bounds, as describe() writes it.
    const auto number = [] (const juce::String& s, double low, double high, double& value) {
        // getDoubleValue would read a number from the start of almost any text, so the characters
        // are checked first; that also rules out exponents and "nan". `value` may have been
        // changed even when the result is false.
        if (s.isEmpty() || s.length() > 12 || ! s.containsOnly ("-0123456789."))
            return false;
        value = s.getDoubleValue();
        return std::isfinite (value) && value >= low && value <= high;
    };

    constexpr int maxLayers = 128, maxTakes = 128;
    auto result = std::make_shared<SampleLayers>();
    result->name = name;

    // The sections after the layers: velocity gains, polyphony and fade, each when the
    // layout has it. Sections of later versions are passed over.
    if (text.isEmpty() || text.length() > 1000000)
        return nullptr;

    // The first piece is the layers and is parsed last; the others are known by their
    // two-character prefix, which substring (2) takes off below.
    const auto sections = juce::StringArray::fromTokens (text, "|", {});

    for (int i = 1; i < sections.size(); ++i)
    {
        const auto& section = sections[i];
        const auto body = section.substring (2);
        double value = 0;

        if (section.startsWith ("v:"))
        {
            const auto gains = juce::StringArray::fromTokens (body, ",", {});

            if (gains.size() != 128)
                return nullptr;

            for (const auto& each : gains)
            {
                double gain = 0;
                if (! number (each, 0, 1, gain))
                    return nullptr;
                result->velocityGains.push_back ((float) gain);
            }
        }
        else if (section.startsWith ("p:"))
        {
            // A fraction such as 4.5 is refused, not rounded.
            if (! number (body, 1, maxPolyphony, value) || value != std::floor (value))
                return nullptr;
            result->polyphony = (int) value;
        }
        else if (section.startsWith ("o:"))
        {
            if (! number (body, 0.001, maxOffSeconds, value))
                return nullptr;
            result->offSeconds = (float) value;
        }
    }

    const auto layerTexts = juce::StringArray::fromTokens (sections[0], ";", {});

    if (layerTexts.size() > maxLayers)
        return nullptr;

    for (const auto& layerText : layerTexts)
    {
        // For "1-63:..." the range is "1-63", split again at the "-" into 1 and 63.
        const auto range = layerText.upToFirstOccurrenceOf (":", false, false);
        const auto takeTexts = juce::StringArray::fromTokens (layerText.fromFirstOccurrenceOf (":", false, false), ",", {});
        double lo = 0, hi = 0;

        // The colon is tested by itself because upToFirstOccurrenceOf returns the whole text when
        // it finds none, so a bare "1-63" would otherwise pass as a range.
        if (! layerText.containsChar (':') || ! number (range.upToFirstOccurrenceOf ("-", false, false), 1, 127, lo)
            || ! number (range.fromFirstOccurrenceOf ("-", false, false), 1, 127, hi) || lo > hi || takeTexts.size() > maxTakes)
            return nullptr;

        Layer layer { (int) lo, (int) hi, {} };

        for (const auto& takeText : takeTexts)
        {
            // Hash, gain, cents and, as an optional fourth part, the random range. The defaults 0
            // and 1 stand when that part is absent.
            const auto parts = juce::StringArray::fromTokens (takeText, "/", {});
            double gain = 0, cents = 0, randomLo = 0, randomHi = 1;

            if ((parts.size() != 3 && parts.size() != 4) || ! CustomSample::isHash (parts[0]) || ! number (parts[1], -120, 24, gain)
                || ! number (parts[2], -4800, 4800, cents))
                return nullptr;

            // Splitting at the first "-" works because neither bound may be negative:
            // "0.0000-0.5000" gives 0 and 0.5. An empty or reversed range is refused.
            if (parts.size() == 4
                && (! number (parts[3].upToFirstOccurrenceOf ("-", false, false), 0, 1, randomLo)
                    || ! number (parts[3].fromFirstOccurrenceOf ("-", false, false), 0, 1, randomHi) || randomLo >= randomHi))
                return nullptr;

            if (auto sample = find (parts[0]))
                layer.takes.push_back ({ sample, (float) gain, (float) cents, (float) randomLo, (float) randomHi });
            else
                missing.addIfNotAlreadyThere (parts[0]);
        }

        // A layer whose samples are all missing is dropped, so each layer in the result has at
        // least one take.
        if (! layer.takes.empty())
            result->layers.push_back (std::move (layer));
    }

    // With every sample missing the result is null as well, the same as for malformed text; only
    // `missing` tells the two apart.
    if (result->layers.empty())
        return nullptr;

    return result;
}
