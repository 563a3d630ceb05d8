/*
 * Turns blocks of float channels into the bytes of a WAV file and sends them to a stream. The
 * constructor writes a header whose sizes are 0, write() and writeSilence() append audio and add
 * to the byte count they share, and finish() goes back to put the final sizes in. So finish() has
 * to come last, on a stream that can seek; without it the sizes stay 0. One flag, `good`, carries
 * the state: after the first failure later calls return false and append no more audio.
 */
#include "render/WavWriter.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define ZEMBATRIX_WAV_SSE2 1
#endif

namespace
{
    // A sample as a 32-bit integer: the nearest of 2^31 - 1 steps of full scale (half
    // way: to the even one), held at full scale.
    inline std::int32_t toInt32 (float sample) noexcept
    {
        // Full scale is dealt with first, since a product beyond it would not fit an int. 0.5
        // gives 1073741823.5, which rounds to the even 1073741824; toPcm16 keeps the top half of
        // that, 16384.
        const double s = sample;

        if (s <= -1.0)
            return INT_MIN;

        if (s >= 1.0)
            return INT_MAX;

        return juce::roundToInt ((double) INT_MAX * s);
    }

    // Lowest byte first, as WAV has it, whatever the machine's own order.
    inline void put16 (std::uint8_t* out, int value) noexcept
    {
        out[0] = (std::uint8_t) value;
        out[1] = (std::uint8_t) (value >> 8);
    }

    inline void put24 (std::uint8_t* out, int value) noexcept
    {
        out[0] = (std::uint8_t) value;
        out[1] = (std::uint8_t) (value >> 8);
        out[2] = (std::uint8_t) (value >> 16);
    }

#if ZEMBATRIX_WAV_SSE2
    // Two frames of a stereo pair as 32-bit integers, interleaved: L0 R0 L1 R1. The same
    // arithmetic as toInt32: the product in double, rounded to nearest even by the
    // conversion; a sample at or beyond full scale is held there (at -1 the result is one
    // step above INT_MIN, which no format here tells apart: they keep the top bits).
    inline __m128i twoFrames (const float* left, const float* right) noexcept
    {
        const auto scale = _mm_set1_pd ((double) INT_MAX);
        const auto top = _mm_set1_pd ((double) INT_MAX), bottom = _mm_set1_pd ((double) INT_MIN);
        // Each load takes two floats as one 64-bit lump and asks for no alignment. Both floats
        // must exist, which is why the callers stop at i + 2 <= numSamples.
        const auto l = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (left)));
        const auto r = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (right)));
        const auto lr = _mm_unpacklo_ps (l, r);
        // The clamp has to come before the conversion: _mm_cvtpd_epi32 turns a value out of range
        // into INT_MIN, so a loud positive peak would flip to full negative.
        const auto first = _mm_max_pd (_mm_min_pd (_mm_mul_pd (_mm_cvtps_pd (lr), scale), top), bottom);
        const auto second = _mm_max_pd (_mm_min_pd (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (lr, lr)), scale), top), bottom);
        return _mm_unpacklo_epi64 (_mm_cvtpd_epi32 (first), _mm_cvtpd_epi32 (second));
    }
#endif
} // namespace

//==============================================================================
void WavWriter::toPcm16 (const float* const* channels, int numChannels, int numSamples, std::uint8_t* out) noexcept
{
    int i = 0;

#if ZEMBATRIX_WAV_SSE2
    // `i` and `out` carry over to the loop below, which converts the last frame of an odd count,
    // or everything when there are not two channels. Of 5 frames, 4 are done here.
    if (numChannels == 2)
    {
        for (; i + 2 <= numSamples; i += 2, out += 8)
        {
            // After the shift each value fits 16 bits, so the saturating pack changes nothing. It
            // yields the four values twice; only the lower 8 bytes are stored.
            const auto top = _mm_srai_epi32 (twoFrames (channels[0] + i, channels[1] + i), 16);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (out), _mm_packs_epi32 (top, top));
        }
    }
#endif

    for (; i < numSamples; ++i)
        for (int ch = 0; ch < numChannels; ++ch, out += 2)
            put16 (out, toInt32 (channels[ch][i]) >> 16);
}

void WavWriter::toPcm24 (const float* const* channels, int numChannels, int numSamples, std::uint8_t* out) noexcept
{
    int i = 0;

#if ZEMBATRIX_WAV_SSE2
    if (numChannels == 2)
    {
        alignas (16) std::int32_t values[4];

        for (; i + 2 <= numSamples; i += 2, out += 12)
        {
            _mm_store_si128 (reinterpret_cast<__m128i*> (values), _mm_srai_epi32 (twoFrames (channels[0] + i, channels[1] + i), 8));
            put24 (out, values[0]);
            put24 (out + 3, values[1]);
            put24 (out + 6, values[2]);
            put24 (out + 9, values[3]);
        }
    }
#endif

    for (; i < numSamples; ++i)
        for (int ch = 0; ch < numChannels; ++ch, out += 3)
            put24 (out, toInt32 (channels[ch][i]) >> 8);
}

void WavWriter::toFloat32 (const float* const* channels, int numChannels, int numSamples, std::uint8_t* out) noexcept
{
    // The bits are copied with no clamp, so samples beyond full scale survive in this format.
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < numChannels; ++ch, out += 4)
            std::memcpy (out, channels[ch] + i, 4);
}

//==============================================================================
juce::MemoryBlock WavWriter::header (double sampleRate, int numChannels, int bitsPerSample, std::uint64_t dataBytes)
{
    // Both forms come to 104 bytes, so finish() can write either over the first header without
    // moving the audio: 12 + 60 + 24 + 8 for RIFF, 12 + 36 + 48 + 8 for RF64.
    juce::MemoryOutputStream out;
    const auto bytesPerFrame = numChannels * bitsPerSample / 8;
    const auto rf64 = dataBytes >= 0x100000000ull;
    // What follows the size field: 96 bytes of header, the audio and its padding byte. 9 bytes of
    // audio give 96 + 9 + 1 = 106.
    auto riffSize = (std::uint64_t) (4 + 8 + 40 + 8 + 36) + dataBytes + (dataBytes & 1);
    riffSize += riffSize & 1;

    const auto tag = [&out] (const char* name) { out.write (name, 4); };
    const auto formatTag = bitsPerSample < 32 ? 1 : 3; // PCM, IEEE float

    tag (rf64 ? "RF64" : "RIFF");
    // -1 sets all 32 bits, RF64's mark that the true size is in the ds64 chunk.
    out.writeInt (rf64 ? -1 : (int) riffSize);
    tag ("WAVE");

    if (rf64)
    {
        tag ("ds64");
        out.writeInt (28);
        out.writeInt64 ((juce::int64) riffSize);
        out.writeInt64 ((juce::int64) dataBytes);
        out.writeRepeatedByte (0, 12);

        tag ("fmt ");
        out.writeInt (40);
        out.writeShort ((short) (std::uint16_t) 0xfffe); // WAVE_FORMAT_EXTENSIBLE
    }
    else
    {
        // Room for the ds64 chunk and the longer format, should the file grow past 4 GiB.
        tag ("JUNK");
        out.writeInt (28 + 24);
        out.writeRepeatedByte (0, 28 + 24);

        tag ("fmt ");
        out.writeInt (16);
        out.writeShort ((short) formatTag);
    }

    out.writeShort ((short) numChannels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) ((double) bytesPerFrame * sampleRate));
    out.writeShort ((short) bytesPerFrame);
    out.writeShort ((short) bitsPerSample);

    if (rf64)
    {
        // The length of the extension: 2 bytes of valid bits, 4 of channel mask and 16 of
        // sub-format GUID, whose first four carry the format tag.
        out.writeShort (22);
        out.writeShort ((short) bitsPerSample);
        out.writeInt (0); // no channel mask
        out.writeInt (formatTag);
        out.writeShort (0x0000);
        out.writeShort (0x0010);
        const std::uint8_t guidTail[] { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.write (guidTail, sizeof (guidTail));
    }

    tag ("data");
    out.writeInt (rf64 ? -1 : (int) dataBytes);

    return out.getMemoryBlock();
}

//==============================================================================
WavWriter::WavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels, int bitsPerSample)
    : output (std::move (stream)), rate (sampleRate), channels (numChannels), bits (bitsPerSample)
{
    // With a null stream or another bit depth `good` stays false, and no method touches the stream
    // after that.
    good = output != nullptr && (bits == 16 || bits == 24 || bits == 32) && channels > 0 && rate > 0.0;

    if (good)
    {
        // The header may start in the middle of a stream: finish() returns to this position, not
        // to 0.
        headerPosition = output->getPosition();
        const auto bytes = header (rate, channels, bits, 0);
        good = output->write (bytes.getData(), bytes.getSize());
    }
}

bool WavWriter::write (const float* const* channelData, int numSamples)
{
    if (! good || numSamples <= 0)
        return good;

    const auto bytes = (size_t) numSamples * (size_t) channels * (size_t) (bits / 8);

    // One byte of room beyond: nothing ever lands there, but a converter may touch it.
    if (bytes + 1 > scratchBytes)
    {
        scratchBytes = bytes + 1;
        scratch.realloc (scratchBytes);
    }

    if (bits == 16)
        toPcm16 (channelData, channels, numSamples, scratch.get());
    else if (bits == 24)
        toPcm24 (channelData, channels, numSamples, scratch.get());
    else
        toFloat32 (channelData, channels, numSamples, scratch.get());

    good = output->write (scratch.get(), bytes);
    // A refused block is not counted, so the sizes cover the blocks the stream accepted.
    dataBytes += good ? bytes : 0;
    return good;
}

bool WavWriter::writeSilence (int numSamples)
{
    if (! good || numSamples <= 0)
        return good;

    // From a buffer of zeros: a stream's own writeRepeatedByte goes a byte at a time.
    const auto bytes = (size_t) numSamples * (size_t) channels * (size_t) (bits / 8);

    if (bytes > zeroBytes)
    {
        zeroBytes = bytes;
        // Nothing writes to this buffer after calloc clears it, so later calls reuse it. Zero
        // bytes are silence in all three formats.
        zeros.calloc (zeroBytes);
    }

    good = output->write (zeros.get(), bytes);
    dataBytes += good ? bytes : 0;
    return good;
}

bool WavWriter::finish()
{
    if (! good)
        return false;

    // Chunks take an even number of bytes. The padding byte stays out of dataBytes; header()
    // allows for it in the RIFF size.
    if ((dataBytes & 1) != 0)
        good = output->writeByte (0);

    const auto end = output->getPosition();
    const auto bytes = header (rate, channels, bits, dataBytes);
    good = good && output->setPosition (headerPosition) && output->write (bytes.getData(), bytes.getSize()) && output->setPosition (end);
    output->flush();
    return good;
}
