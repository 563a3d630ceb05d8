#include "processor/MultiOutSynth.h"
#include "processor/SettingsText.h"

// Per-user choices that are not part of any kit or session, kept in the settings file
// beside the user kits.
namespace
{
    const char* const lastFolderKey = "lastSampleFolder";
    const char* const editorScaleKey = "editorScale";

    // How each offered size is written: the plain number.
    constexpr std::array<const char*, MultiOutSynth::editorScales.size()> editorScaleTexts { "1", "1.25", "1.5", "1.75", "2" };

    // The offered size that a stored text names, or 1. Only a plain decimal number counts:
    // "2", "2.0" and "2.00" are 2, while "2x", "+2", "-1", "1e0", "nan" and "" are not
    // numbers here.
    float editorScaleFrom (const juce::String& stored)
    {
        const auto text = stored.trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || text == ".")
            return 1.0f;

        const auto value = text.getDoubleValue();

        for (const auto scale : MultiOutSynth::editorScales)
            if (std::abs (value - (double) scale) < 1.0e-9)
                return scale;

        return 1.0f;
    }
} // namespace

juce::File MultiOutSynth::lastSampleFolder()
{
    if (auto* settings = appProperties.getUserSettings())
    {
        const auto path = zembatrix::readText (*settings, lastFolderKey);

        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            return juce::File (path);
    }

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void MultiOutSynth::rememberSampleFolder (const juce::File& folder)
{
    // Another instance may have saved kits: the value goes into the file as it is now.
    if (auto* settings = reloadUserSettings())
    {
        settings->setValue (lastFolderKey, zembatrix::encodeText (folder.getFullPathName()));
        settings->saveIfNeeded();
    }
}

float MultiOutSynth::editorScale()
{
    // Another instance may have chosen a size since this one started.
    auto* settings = reloadUserSettings();
    return settings != nullptr ? editorScaleFrom (settings->getValue (editorScaleKey)) : 1.0f;
}

bool MultiOutSynth::setEditorScale (float scale)
{
    const auto offered = std::find (editorScales.begin(), editorScales.end(), scale);

    if (offered == editorScales.end())
        return false;

    auto* settings = reloadUserSettings();

    if (settings == nullptr)
        return false;

    settings->setValue (editorScaleKey, editorScaleTexts[(size_t) (offered - editorScales.begin())]);
    return settings->saveIfNeeded();
}
