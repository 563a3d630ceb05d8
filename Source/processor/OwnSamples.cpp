/*
 * Turns an audio file into a track's own recording: the file is read first, the track's fields are
 * replaced next and its sound is loaded last.
 */
#include "processor/MultiOutSynth.h"

juce::String MultiOutSynth::sampleFilePatterns() { return "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg"; }

// Keep this list in step with the wildcards in sampleFilePatterns.
bool MultiOutSynth::isSampleFile (const juce::File& file) { return file.hasFileExtension ("wav;wave;aif;aiff;flac;ogg"); }

void MultiOutSynth::showTrackMessage (const juce::String& text) { trackNameLabel.setText (text, juce::dontSendNotification); }

bool MultiOutSynth::loadCustomSample (int trackNumber, const juce::File& file)
{
    if (! zembatrix::isValidTrackNumber (trackNumber))
        return false;

    const auto prefix = "Track " + juce::String (trackNumber) + ": ";
    auto loaded = CustomSample::fromFile (file, formatManager);

    // Returning before any field is assigned leaves the track's previous recording and name in
    // place.
    if (loaded.sample == nullptr)
    {
        showTrackMessage (prefix + loaded.problem);
        return false;
    }

    const auto t = (size_t) zembatrix::indexOf (trackNumber);
    customSamples[t] = loaded.sample;
    instrumentNames[t] = loaded.sample->name;
    // Points into memory the sample owns, so customSamples[t] must hold that sample while this
    // pointer is used.
    sampleData[t] = loaded.sample->flac.getData();
    sampleSizes[t] = (int) loaded.sample->flac.getSize();
    trackButtons[t].setButtonText (loaded.sample->name);
    loadTrackSound ((int) t);

    // An uncut sample passes an empty text, which clears any earlier message.
    showTrackMessage (loaded.sample->wasCut ? prefix + "kept the first 10 s of " + file.getFileName() : juce::String());
    return true;
}

juce::File MultiOutSynth::kitSampleFolder()
{
    auto* settings = appProperties.getUserSettings();
    return settings != nullptr ? settings->getFile().getSiblingFile ("Samples") : juce::File();
}
