#pragma once

#include <juce_core/juce_core.h>

class ZembatrixProcessor;

// zembatrix-render: renders a Standard MIDI File through the processor into a WAV file.
// Returns the process exit code; messages go to `out` and `err`. `showProgress` prints
// a progress line (for a terminal). `beforeRender`, when given, sees the processor once
// the state and kit are applied, just before the render starts.
int runRenderCommand (const juce::StringArray& args, juce::OutputStream& out, juce::OutputStream& err, bool showProgress,
                      const std::function<void (ZembatrixProcessor&)>& beforeRender = {});
