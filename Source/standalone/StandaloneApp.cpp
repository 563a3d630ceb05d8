// The stand-alone application: JUCE's stand-alone window around the processor, with
// its own settings file and two switches for automated runs.
//
//   --quit-after SECONDS   quit by itself after that time (also ZEMBATRIX_QUIT_AFTER)
//   --screenshot FILE      just before quitting, write a PNG of the window to FILE
//   --choose-sample TRACK  open the "Load Custom" file chooser of that track at start
//   --version              print the name and version and quit, opening no window

#include "editor/ZembatrixEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdio>
#include <memory>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
    juce::String argumentAfter (const juce::StringArray& args, const juce::String& name)
    {
        const auto index = args.indexOf (name);
        return index >= 0 && index + 1 < args.size() ? args[index + 1] : juce::String();
    }

    // "Zembatrix 0.1.0": the version is the project's (CMakeLists.txt), which the plug-ins
    // report to their hosts as well.
    juce::String nameAndVersion() { return juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString; }

    constexpr int aboutItem = 100; // beyond JUCE's own items (1 to 4), below the editor sizes

    void showAbout()
    {
        juce::AlertWindow::showMessageBoxAsync (
            juce::MessageBoxIconType::NoIcon, "About " + juce::String (JucePlugin_Name),
            nameAndVersion() + "\n\n" + JucePlugin_Desc
                + ".\n\nFree software under the GNU General Public License, version 3 or later. The recordings "
                  "carry their own notices (MIT and CC0), in the package's /usr/share/doc/zembatrix/copyright and "
                  "in Resources/recordings/CREDITS of the source.");
    }

    // JUCE's stand-alone window with the editor's sizes in its Options menu.
    class ZembatrixWindow : public juce::StandaloneFilterWindow
    {
    public:
        using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    private:
        ZembatrixEditor* editor() const
        {
            auto* processor = pluginHolder != nullptr ? pluginHolder->processor.get() : nullptr;
            return processor != nullptr ? dynamic_cast<ZembatrixEditor*> (processor->getActiveEditor()) : nullptr;
        }

        // The Options button: JUCE's own items (its numbers, which handleMenuResult
        // knows), then "Editor size".
        void buttonClicked (juce::Button*) override
        {
            juce::PopupMenu menu;
            menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
            menu.addSeparator();
            menu.addItem (2, TRANS ("Save current state..."));
            menu.addItem (3, TRANS ("Load a saved state..."));
            menu.addSeparator();
            menu.addItem (4, TRANS ("Reset to default state"));

            if (auto* e = editor())
            {
                menu.addSeparator();
                menu.addSubMenu ("Editor size", ZembatrixEditor::scaleMenu (e->getScale()));
            }

            menu.addSeparator();
            menu.addItem (aboutItem, "About " + nameAndVersion() + "...");

            menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<ZembatrixWindow> (this)] (int result) {
                if (safe == nullptr || result == 0)
                    return;

                if (result >= ZembatrixEditor::scaleItemBase)
                {
                    if (auto* e = safe->editor())
                        e->applyScaleChoice (result);
                }
                else if (result == aboutItem)
                {
                    showAbout();
                }
                else
                {
                    safe->handleMenuResult (result);
                }
            });
        }
    };

    class ZembatrixStandaloneApp : public juce::JUCEApplication, private juce::Timer
    {
    public:
        ZembatrixStandaloneApp()
        {
            // The shell's device settings and last state live beside the user-kit file
            // but under a name of their own, so neither file overwrites the other's keys.
            juce::PropertiesFile::Options options;
            options.applicationName = "ZembatrixStandalone";
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
            options.folderName =
                juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zembatrix").getFullPathName();
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            const auto args = getCommandLineParameterArray();

            // Answered before anything touches the display, so it works without one.
            if (args.contains ("--version"))
            {
                std::printf ("%s\n", nameAndVersion().toRawUTF8());
                std::fflush (stdout);
                quit();
                return;
            }

            mainWindow = std::make_unique<ZembatrixWindow> (
                getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                appProperties.getUserSettings(), false);
            mainWindow->setVisible (true);

            screenshotFile = argumentAfter (args, "--screenshot");

            auto quitAfter = argumentAfter (args, "--quit-after");
            if (quitAfter.isEmpty())
                quitAfter = juce::SystemStats::getEnvironmentVariable ("ZEMBATRIX_QUIT_AFTER", {});

            if (quitAfter.isNotEmpty())
                startTimer (juce::jmax (100, (int) (quitAfter.getDoubleValue() * 1000.0)));

            const auto chooseFor = argumentAfter (args, "--choose-sample").getIntValue();
            if (zembatrix::isValidTrackNumber (chooseFor))
            {
                juce::Timer::callAfterDelay (300, [this, chooseFor] {
                    auto* processor = mainWindow != nullptr ? mainWindow->pluginHolder->processor.get() : nullptr;
                    if (auto* editor = processor != nullptr ? dynamic_cast<ZembatrixEditor*> (processor->getActiveEditor()) : nullptr)
                        editor->chooseSampleFor (chooseFor);
                });
            }
        }

        void shutdown() override
        {
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, [] {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        void timerCallback() override
        {
            stopTimer();

            if (screenshotFile.isNotEmpty() && mainWindow != nullptr)
                writeScreenshot (juce::File::getCurrentWorkingDirectory().getChildFile (screenshotFile));

            systemRequestedQuit();
        }

        void writeScreenshot (const juce::File& file)
        {
            const auto image = mainWindow->createComponentSnapshot (mainWindow->getLocalBounds());
            juce::PNGImageFormat png;
            file.deleteFile();

            if (auto stream = file.createOutputStream())
                png.writeImageToStream (image, *stream);
        }

        juce::ApplicationProperties appProperties;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
        juce::String screenshotFile;
    };
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new ZembatrixStandaloneApp(); }
