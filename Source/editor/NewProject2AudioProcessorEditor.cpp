#include "editor/NewProject2AudioProcessorEditor.h"

#include "processor/MultiOutSynth.h"

NewProject2AudioProcessorEditor::NewProject2AudioProcessorEditor (MultiOutSynth& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (720, 480);
}

NewProject2AudioProcessorEditor::~NewProject2AudioProcessorEditor() = default;

void NewProject2AudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202024));
    g.setColour (juce::Colours::wheat);
    g.setFont (juce::Font (14.0f));
    g.drawText (processor.kitLabel.getText(), getLocalBounds(), juce::Justification::centred);
}

void NewProject2AudioProcessorEditor::resized() {}
