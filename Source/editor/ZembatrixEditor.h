#pragma once

#include "Tracks.h"
#include "editor/ControlAttachments.h"
#include "editor/EditorLayout.h"
#include "editor/GrooveControl.h"
#include "editor/TrackPage.h"
#include "parameters/PluginParameters.h"
#include "plugin/ZembatrixProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// The plug-in window: a fixed 720 x 480 panel with the eight track columns, the master
// and effect section and the kit area, shown at the size the user chose (100 to 200 %).
// Message thread only. It owns every Component and pop-up menu it shows and observes the
// processor: the parameters through their attachments (the only writers of a parameter
// from here), everything else through the processor's shown values, so that what the
// window shows survives it being closed.
class ZembatrixEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, private Session::ShownListener, private juce::Timer
{
public:
    explicit ZembatrixEditor (ZembatrixProcessor&);
    ~ZembatrixEditor() override;

    void resized() override;

    // Which buttons the kit area shows.
    enum class KitAreaMode
    {
        normal,     // "Save Kit" and "Delete"
        naming,     // the name box with "Save" and "Cancel"
        afterDelete // "Delete?" and "Cancel"
    };

    KitAreaMode getKitAreaMode() const noexcept { return kitAreaMode; }

    // Shows a pop-up menu and hands the chosen item id (0 when dismissed) to `onChosen`.
    // Menus are asynchronous, so a window closed while one is open is never touched
    // afterwards; tests replace this to choose items without a display.
    using MenuPresenter = std::function<void (const juce::PopupMenu&, std::function<void (int)> onChosen)>;
    MenuPresenter showMenu;

    // Shows a text in full, in a window of its own (tests replace it).
    using ReportPresenter = std::function<void (const juce::String& title, const juce::String& text)>;
    ReportPresenter showReport;

    // Lets the user pick an audio file for a track (1 to 8) and hands it to `onChosen`
    // (an empty File when cancelled). Asynchronous, never a modal loop; tests replace it.
    using FileChooserPresenter = std::function<void (int trackNumber, std::function<void (const juce::File&)> onChosen)>;
    FileChooserPresenter showFileChooser;

    // "Load Custom" for a track (1 to 8): choose a file and load it as the track's sample.
    void chooseSampleFor (int trackNumber);

    // "Import Kit..." in the Factory Kit menu: choose a Hydrogen drumkit or an SFZ file
    // (asynchronously; tests replace the chooser) and import it, showing its progress in
    // the kit area. The track menu then offers the kit's instruments.
    static constexpr int importKitItemId = 100, importKitWithMixerItemId = 101;
    using KitChooserPresenter = std::function<void (std::function<void (const juce::File&)> onChosen)>;
    KitChooserPresenter showKitChooser;
    void chooseKitToImport (bool withMixerSettings);

    // Audio files dropped on a track's column (its number button, fader or instrument
    // button) load into that track and the ones to its right; other files are refused.
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    int trackAt (juce::Point<int> onPanel) const; // 1 to 8, or 0 outside every column

    // The editor's size as a factor of the panel's, one of KitStore::editorScales.
    // The panel keeps its 720 x 480 layout and is scaled as a whole; the host's own
    // display scale (setScaleFactor) applies on top. A right-click on the panel's
    // background offers the sizes (panelMenu); a choice is kept for every editor opened
    // later.
    float getScale() const noexcept { return scale; }
    void setScale (float);
    static constexpr int scaleItemBase = 1000; // item ids: scaleItemBase + index in editorScales
    static juce::PopupMenu scaleMenu (float current);
    void applyScaleChoice (int itemId);

    // The panel's menu: "Expressive hits" (ticked when on), whether the session keeps
    // imported kits by reference (ticked when it does), the memory imported kits may
    // take (a submenu), then the editor sizes.
    static constexpr int expressiveItemId = 900;
    static constexpr int kitMemoryItemBase = 910; // + index in KitStore::kitMemoryChoices
    static constexpr int kitReferenceItemId = 901;
    juce::PopupMenu panelMenu() const;
    void applyPanelChoice (int itemId);

    //==============================================================================
    ZembatrixProcessor& processor;
    const PluginParameters& params; // read only: the controls change parameters through `attachments`
    juce::Image backgroundImage, backgroundImageDoubleSize;

    // The 720 x 480 panel that every control sits on, painted with the artwork drawn for
    // the pixel density it ends up at, so that it stays sharp at 200 %.
    struct Panel : juce::Component
    {
        const juce::Image* artwork = nullptr;
        const juce::Image* artworkDoubleSize = nullptr;
        std::function<void()> onMenuRequest; // a right-click on the background

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent& e) override
        {
            if (e.mods.isPopupMenu() && onMenuRequest != nullptr)
                onMenuRequest();
        }
    };

    Panel panel;

    juce::Slider masterSlider;
    std::array<juce::Slider, zembatrix::numTracks> volumeSliders, pitchSliders, panSliders;
    juce::Slider highPassSlider, lowPassSlider, reverbSlider;

    // A track's number button ("1" to "8"): a click opens the instrument menu (onClick), a
    // right-click or a long press the track menu (onMenuRequest) and nothing else.
    struct TrackNumberButton : juce::TextButton
    {
        std::function<void()> onMenuRequest;
        static constexpr juce::uint32 longPressMs = 600;

        static bool opensTrackMenu (const juce::ModifierKeys& pressedWith, juce::uint32 heldMs)
        {
            return pressedWith.isPopupMenu() || heldMs >= longPressMs;
        }

        void mouseDown (const juce::MouseEvent& e) override
        {
            pressedAt = juce::Time::getMillisecondCounter();
            pressedWith = e.mods;
            juce::TextButton::mouseDown (e);
        }

        void mouseUp (const juce::MouseEvent& e) override
        {
            // The track menu takes the place of the click, so the press ends here.
            if (onMenuRequest != nullptr && isMouseOver() && opensTrackMenu (pressedWith, juce::Time::getMillisecondCounter() - pressedAt))
            {
                setState (buttonNormal);
                onMenuRequest();
                return;
            }

            juce::TextButton::mouseUp (e);
        }

    private:
        juce::uint32 pressedAt = 0;
        juce::ModifierKeys pressedWith;
    };

    std::array<juce::TextButton, zembatrix::numTracks> keyButtons, muteButtons;
    std::array<TrackNumberButton, zembatrix::numTracks> trackNumberButtons;

    // Each track's instrument button: it shows what the track plays, a click previews it.
    std::array<juce::TextButton, zembatrix::numTracks> instrumentButtons;

    // Under each track's number: its choke group and output, in short ("c2 own").
    std::array<juce::Label, zembatrix::numTracks> routeLabels;

    // The track line's messages: a label that says when it is clicked.
    struct MessageLine : juce::Label
    {
        std::function<void()> onClick;
        void mouseUp (const juce::MouseEvent& e) override
        {
            if (onClick != nullptr && e.mouseWasClicked())
                onClick();
        }
    };

    // The kit on show, the track line's message (empty: the line shows its caption
    // "Track Name:"; else the message over the line's whole width, a click showing it in
    // full) and the name box of a kit to save.
    juce::Label kitNameLabel;
    MessageLine trackMessageLabel;
    juce::TextEditor kitNameBox;
    std::array<juce::TextButton, zembatrix::numEffectTracks> trackFxButtons;
    juce::TextButton highPassButton, lowPassButton, reverbButton;

    juce::TextButton factoryKitButton { "Factory Kit" }, userKitButton { "User Kit" }, saveKitButton { "Save Kit" }, deleteButton { "Delete" },
        cancelButton { "Cancel" }, saveButton { "Save" }, confirmDeleteButton { "Delete?" };

    // The fixed captions, in the order of the layout table ("Track Name:" and
    // "Drum Kit:" first, then the row captions).
    std::array<juce::Label, zembatrix::layout::numCaptions> captions;

    // Says in the kit area when a kit was not saved, not recalled or not deleted.
    juce::Label kitStatusLabel;

    GrooveControl grooveControl { processor };

    // A track's shaping, over the panel: Shift-click its instrument button, or "Edit..."
    // in its menu.
    TrackPage trackPage { processor };
    static constexpr int editTrackItemId = zembatrix::trackmenu::editItemId;

    // The controls' bindings to the parameters; declared after every control, so that
    // they go first.
    ControlAttachments attachments { processor.valueTreeState };

private:
    void shownChanged() override;
    void timerCallback() override { showImportProgress(); }
    void showImportProgress();
    void setUpCaptions();
    void setUpShownComponents();
    void setUpParameterControls();
    void setUpSliders();
    void setUpButtons();

    // The control that shows a parameter: the one place that says which it is.
    juce::Component* controlFor (const zembatrix::ParameterRow&);
    std::array<juce::Component*, zembatrix::numParameters> controlsInParameterOrder();

    void showMenuFor (const juce::PopupMenu&, std::function<void (ZembatrixProcessor&, int itemId)> apply);
    void showKitResult (Session::KitResult);
    void setKitAreaMode (KitAreaMode);
    void startNamingKit();
    void saveKit();
    void recallUserKit();
    void deleteUserKit();

    KitAreaMode kitAreaMode = KitAreaMode::normal;
    float scale = 1.0f;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::TooltipWindow tooltips { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZembatrixEditor)
};
