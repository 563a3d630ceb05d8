#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MultiOutSynth;

class NewProject2AudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit NewProject2AudioProcessorEditor (MultiOutSynth&);
    ~NewProject2AudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    MultiOutSynth& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProject2AudioProcessorEditor)
};
