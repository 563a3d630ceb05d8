/*
 * Turns a user's audio file into a sample that travels with the saved session. An import checks
 * the file, reads it up to a length limit, encodes it as FLAC, and decodes those same bytes for
 * playback. Saving writes the FLAC as base64 text beside its hash and shape; restoring reverses
 * this, refusing data whose hash or shape does not match. A refused import returns a message
 * naming the file, a refused restore a null pointer.
 */
#include "processor/CustomSample.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
    constexpr int storedBits = 24;
    constexpr int flacQuality = 5; // libFLAC's default level
    constexpr double lowestRate = 1000.0, highestRate = 768000.0;

    bool plausibleRate (double rate) noexcept { return rate >= lowestRate && rate <= highestRate; }

    // A PCM file (WAV, AIFF) whose header promises more audio than the file holds was cut
    // short; its reader would quietly fill the rest with silence.
    bool isCutShort (const juce::AudioFormatReader& reader, const juce::File& file)
    {
        const bool pcm = reader.getFormatName().containsIgnoreCase ("WAV") || reader.getFormatName().containsIgnoreCase ("AIFF");

        if (! pcm || reader.bitsPerSample == 0)
            return false;

        // Header length times channels times bytes per sample: one second of 16-bit stereo at
        // 44100 Hz gives 44100 * 2 * 2 = 176400 bytes, so a 100000-byte file is refused.
        // Compressed formats skip this, as their size says nothing about their length.
        const auto dataBytes = reader.lengthInSamples * (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
        return dataBytes > file.getSize();
    }

    // Silent means exactly zero throughout; a single non-zero sample, however quiet, makes this
    // false. An empty buffer counts as silent.
    bool isSilent (const juce::AudioBuffer<float>& audio) noexcept
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (audio.getMagnitude (ch, 0, audio.getNumSamples()) > 0.0f)
                return false;

        return true;
    }

    // Returns an empty block when the writer cannot be created or fails, which callers must test
    // for.
    juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& audio, double rate)
    {
        juce::MemoryBlock bytes;
        juce::FlacAudioFormat flac;
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), storedBits, {}, flacQuality));

        if (writer == nullptr)
            return {};

        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return {};

        // The writer must go before bytes is returned: destroying it flushes the encoder and
        // deletes the stream, which only then trims the block to the size written.
        writer.reset(); // finishes the stream
        return bytes;
    }
} // namespace

// The display name drops the extension, so "kick.wav" shows as "kick". The unchecked File
// constructor is used because this is a bare name, not an absolute path.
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

juce::String CustomSample::hashOf (const juce::MemoryBlock& bytes) { return juce::SHA256 (bytes).toHexString(); }

CustomSample::Loaded CustomSample::fromFile (const juce::File& file, juce::AudioFormatManager& formats)
{
    const auto shown = file.getFileName();

    if (! file.existsAsFile())
        return { nullptr, shown + " is not there any more" };

    auto stream = file.createInputStream();
    if (stream == nullptr)
        return { nullptr, shown + " cannot be read" };

    // Length is tested here because the next step hands the stream over to the reader.
    if (stream->getTotalLength() == 0)
        return { nullptr, shown + " is empty" };

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return { nullptr, shown + " is not an audio file" };

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return { nullptr, shown + " holds no audio" };

    if (! plausibleRate (reader->sampleRate))
        return { nullptr, shown + " has an unusable sample rate" };

    if (isCutShort (*reader, file))
        return { nullptr, shown + " is cut short (damaged)" };

    const auto limit = (juce::int64) (maxSeconds * reader->sampleRate);
    // The minimum is taken in 64 bits and narrowed afterwards, so a very long file is clamped to
    // the limit before it becomes an int. Channels beyond maxChannels are left out too.
    const auto length = (int) juce::jmin (reader->lengthInSamples, limit);
    juce::AudioBuffer<float> audio (juce::jmin (maxChannels, (int) reader->numChannels), length);

    if (! reader->read (&audio, 0, length, 0, true, true))
        return { nullptr, shown + " cannot be decoded" };

    if (isSilent (audio))
        return { nullptr, shown + " holds only silence" };

    // What the track plays is decoded from the stored bytes, so that a restored session
    // plays exactly the same samples.
    auto bytes = encodeFlac (audio, std::round (reader->sampleRate));
    if (bytes.isEmpty())
        return { nullptr, shown + " cannot be stored" };

    const auto hash = hashOf (bytes);
    juce::FlacAudioFormat flac;
    // The stream reads bytes in place without copying, so they are moved into the sample only
    // after decoding has finished.
    std::unique_ptr<juce::AudioFormatReader> stored (flac.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    auto decoded = stored != nullptr ? SampleAudio::decode (*stored, maxSeconds) : nullptr;

    if (decoded == nullptr)
        return { nullptr, shown + " cannot be stored" };

    // The cut flag compares the source's full length with the limit; a file of exactly the limit
    // is not marked.
    return { new CustomSample (shown, std::move (bytes), hash, decoded, reader->lengthInSamples > limit), {} };
}

CustomSample::Ptr CustomSample::fromFlac (const juce::MemoryBlock& bytes, const juce::String& originalFileName, const juce::String& expectedHash)
{
    // The hash is checked before any decoding, so altered or damaged bytes never reach the FLAC
    // reader.
    if (bytes.isEmpty() || hashOf (bytes) != expectedHash)
        return nullptr;

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    // Unlike an import, which shortens long audio, a restore refuses anything over the limits.
    if (reader == nullptr || reader->numChannels < 1 || (int) reader->numChannels > maxChannels || ! plausibleRate (reader->sampleRate)
        || reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) (maxSeconds * reader->sampleRate))
        return nullptr;

    auto decoded = SampleAudio::decode (*reader, maxSeconds);
    if (decoded == nullptr)
        return nullptr;

    return new CustomSample (originalFileName, bytes, expectedHash, decoded, false);
}

std::unique_ptr<juce::XmlElement> CustomSample::toXml (int trackIndex) const
{
    // Encoded on the first save and kept, so later saves reuse the text; flac must therefore not
    // change once this is filled.
    if (base64.isEmpty())
        base64 = juce::Base64::toBase64 (flac.getData(), flac.getSize());

    auto element = std::make_unique<juce::XmlElement> (xmlTag);
    element->setAttribute ("track", trackIndex);
    element->setAttribute ("file", fileName);
    element->setAttribute ("hash", hash);
    element->setAttribute ("rate", juce::String (audio->sampleRate));
    element->setAttribute ("channels", audio->data.getNumChannels());
    element->setAttribute ("length", audio->length);
    element->addTextElement (base64);
    return element;
}

int CustomSample::trackIndexOf (const juce::XmlElement& element)
{
    const auto text = element.getStringAttribute ("track");
    const auto index = text.getIntValue();
    // The digit test is needed because getIntValue alone would read "3x" as 3. "7" gives 7; "8",
    // "-1" and an empty attribute give -1.
    return text.containsOnly ("0123456789") && text.isNotEmpty() && index < 8 ? index : -1;
}

CustomSample::Ptr CustomSample::fromXml (const juce::XmlElement& element)
{
    const auto rate = element.getStringAttribute ("rate").getDoubleValue();
    const auto channels = element.getIntAttribute ("channels");
    const auto length = element.getStringAttribute ("length").getLargeIntValue();
    const auto hash = element.getStringAttribute ("hash");

    // The shape declared must be one this product could have stored, and the text no
    // longer than such audio could take even uncompressed.
    if (! plausibleRate (rate) || channels < 1 || channels > maxChannels || length < 1 || length > (juce::int64) (maxSeconds * rate)
        || hash.length() != 64 || ! hash.containsOnly ("0123456789abcdef"))
        return nullptr;

    const auto text = element.getAllSubText();
    // Four bytes per sample plus 64 KB of headroom, then base64's four characters per three bytes.
    // One second of stereo at 44100 Hz allows 418336 bytes, hence 557785 characters. Testing this
    // first avoids decoding oversized text.
    const auto largestFlac = length * channels * 4 + 65536;

    if ((juce::int64) text.length() > largestFlac * 4 / 3 + 4)
        return nullptr;

    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, text.trim()))
        return nullptr;

    auto sample = fromFlac (bytes.getMemoryBlock(), element.getStringAttribute ("file"), hash);

    // The decoded audio must match the declared shape exactly. Comparing rates with != works
    // because imports round the rate to a whole number before encoding.
    if (sample == nullptr || sample->audio->data.getNumChannels() != channels || sample->audio->length != length || sample->audio->sampleRate != rate)
        return nullptr;

    return sample;
}
