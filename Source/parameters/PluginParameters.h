#pragma once

#include "Tracks.h"
#include "parameters/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

// The plain-value mirror of the parameters. Parameter listeners write it on whatever
// thread set the parameter (the host's audio thread included), and only they: the
// editor's controls reach a parameter through their attachments. The render path reads
// it on the audio thread. Every field is a single atomic word with relaxed ordering: no field depends
// on another being updated at the same moment.
class PluginParameters
{
public:
    explicit PluginParameters (juce::AudioProcessorValueTreeState& state);
    ~PluginParameters();

    // Creates the parameters in `valueTreeState`, each with its field's current value
    // as default, and registers the listeners that keep the fields current.
    void createParameters();

    // The mirror field of a parameter row: exactly one of the three pointers is set.
    // This is the one place that says which field a row is mirrored into.
    struct FieldRef
    {
        std::atomic<float>* real = nullptr;
        std::atomic<int>* integer = nullptr;
        std::atomic<bool>* flag = nullptr;

        float load() const noexcept;

        // Stores a control's value: as it is, truncated toward zero, or on from 0.5 up.
        void store (float value) const noexcept;
    };

    FieldRef fieldOf (const zembatrix::ParameterRow&) noexcept;
    float valueOf (const zembatrix::ParameterRow& row) const noexcept { return const_cast<PluginParameters*> (this)->fieldOf (row).load(); }

    // Message thread (or a host's state thread): sets a parameter, in its own units, as
    // a host would, so that the host hears of it and the listeners update the mirror.
    // The model's one way to change a parameter. Nothing happens when the value is
    // already there.
    void request (const zembatrix::ParameterRow&, float value);

    //==============================================================================
    // The fields, which start at their parameters' defaults (from the parameter table).
    std::atomic<bool> trackMuted[zembatrix::numTracks];
    std::atomic<float> trackVolume[zembatrix::numTracks];
    std::atomic<bool> highPassOn;
    std::atomic<bool> lowPassOn;
    std::atomic<bool> reverbOn;
    std::atomic<float> masterLevel;
    std::atomic<int> trackPitch[zembatrix::numTracks];
    std::atomic<float> trackPan[zembatrix::numTracks];
    std::atomic<float> highPassFrequency;
    std::atomic<float> lowPassFrequency;
    std::atomic<float> reverbAmount;
    std::atomic<bool> trackFxOn[zembatrix::numEffectTracks];

    // Each track's shaping: start and length in percent of its sound, decay in ms for
    // 60 dB (0: off), fine tune in cents, reverse.
    std::atomic<float> trackStart[zembatrix::numTracks];
    std::atomic<float> trackLength[zembatrix::numTracks];
    std::atomic<float> trackDecay[zembatrix::numTracks];
    std::atomic<float> trackFine[zembatrix::numTracks];
    std::atomic<bool> trackReverse[zembatrix::numTracks];

    // The groove: the current style's groove number (0: none), Play, Fill (a trigger),
    // intensity and humanise in percent, feel in percent of the style's.
    std::atomic<int> grooveChoice;
    std::atomic<bool> groovePlay;
    std::atomic<bool> grooveFill;
    std::atomic<float> grooveIntensity;
    std::atomic<float> grooveHumanise;
    std::atomic<float> grooveFeel;

    // The name shown for the Groove parameter's value n (1 for the current style's first
    // groove); set before createParameters, called on any thread.
    std::function<juce::String (int)> grooveName;

    juce::AudioProcessorValueTreeState& valueTreeState;

    //==============================================================================
    // Each listener body is one relaxed atomic store. A value that is not finite never
    // reaches the mirror (the field keeps its value), and a finite one is held inside
    // the parameter's range, so nothing a host or a document sends can reach the audio
    // as NaN, Inf or an out-of-range number.
    struct FloatListener : juce::AudioProcessorValueTreeState::Listener
    {
        FloatListener (std::atomic<float>& f, juce::Range<float> r = anyFloat) : field (&f), range (r) {}
        void parameterChanged (const juce::String&, float newValue) override;

        std::atomic<float>* field;
        juce::Range<float> range;
    };

    struct IntegerListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit IntegerListener (std::atomic<int>& f, juce::Range<float> r = anyInteger) : field (&f), range (r) {}
        void parameterChanged (const juce::String&, float newValue) override;

        std::atomic<int>* field;
        juce::Range<float> range;
    };

    struct BoolListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit BoolListener (std::atomic<bool>& f) : field (&f) {}
        void parameterChanged (const juce::String&, float newValue) override;

        std::atomic<bool>* field;
    };

    static constexpr juce::Range<float> anyFloat { -3.0e38f, 3.0e38f };
    static constexpr juce::Range<float> anyInteger { -1.0e9f, 1.0e9f };

    // The legal value for a parameter: snapped to its step and held inside its range, the
    // way the framework snaps, except that a value that is not finite gives `current`.
    static float legalValue (float start, float end, float step, float value, float current) noexcept;

    // The three text forms a parameter shows to a host and reads back.
    static juce::String valueToText (zembatrix::TextKind kind, float value);
    static float textToValue (zembatrix::TextKind kind, const juce::String& text);

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::Listener> makeListener (const zembatrix::ParameterRow& row);
    float currentValueOf (const zembatrix::ParameterRow& row);

    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::Listener>, zembatrix::numParameters> listeners;

    JUCE_DECLARE_NON_COPYABLE (PluginParameters)
};
