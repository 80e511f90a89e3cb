#pragma once

#include "export/InstrumentExportTarget.h"
#include "look/LibraryLook.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <functional>
#include <memory>

namespace quillmere
{
/** Opens the "Decent Sampler Template" dialog for an instrument and returns at
    once. `onUseDesign` is called at most once, with the chosen design, from a
    message posted when the person pressed "Use Design" (the dialog is closing
    by then); "Cancel", Escape and the close button never call it. */
void openTemplateEditor (const juce::String& instrumentName, std::function<void (DecentTemplate)> onUseDesign);

/** The panel of a Decent Sampler preset designed on screen: title,
    description and credit, three colours, a background image and a logo,
    with the exact artwork it exports, and design template files to keep a
    design for later instruments.

    The design is the editor's own copy of `sharedDecentTemplate` until "Use
    Design" publishes it. Every chooser and colour picker answer holds a safe
    pointer to the editor and is dropped once the editor is gone. */
class TemplateEditor : public juce::Component
{
public:
    /** The two images a design carries. */
    enum class ImageSlot
    {
        background,
        logo
    };

    /** The colours of a design, as `colour` numbers them. */
    enum ColourIndex
    {
        backgroundColour = 0,
        textColour = 1,
        accentColour = 2
    };

    /** The editor's buttons, in the order they are made. */
    enum ButtonIndex
    {
        chooseBackgroundButton,
        removeBackgroundButton,
        chooseLogoButton,
        removeLogoButton,
        backgroundColourButton,
        textColourButton,
        accentColourButton,
        loadTemplateButton,
        saveTemplateButton,
        resetButton,
        cancelButton,
        useDesignButton,
        buttonCount
    };

    /** Whether a template file chooser loads or saves. */
    enum class TemplateFileMode
    {
        load,
        save
    };

    /** Largest image file the editor reads. */
    static constexpr juce::int64 maxImageFileBytes = 20971520;
    /** Widest or highest image the editor decodes. */
    static constexpr int maxImageSide = 8192;
    /** Longest side an image is kept at; larger ones are scaled down to it. */
    static constexpr int keptImageSide = 2048;

    TemplateEditor (const juce::String& instrumentName, std::function<void (DecentTemplate)> onUseDesign);
    ~TemplateEditor() override;

    /** Puts the design into the text fields (the instrument name for an empty
        title) and renders the preview. */
    void showDesign();
    /** Takes the texts into the design and renders the preview again. */
    void updatePreview();
    /** Opens a picker for colour `index` beside `anchor`. */
    void colour (int index, juce::Component& anchor);
    /** Stores a picked colour; does nothing once the editor is gone. */
    static void setDesignColour (juce::Component::SafePointer<TemplateEditor> editor, int index, juce::Colour);

    /** What the image chooser's answer runs: an empty file does nothing; a
        file above 20 MB or an image above 8192 pixels a side is refused with
        a warning; a larger image than 2048 pixels a side is scaled down. */
    void imageChosen (ImageSlot which, const juce::File& file);
    /** What the template file chooser's answer runs: loads a design, or saves
        it as a new ".qmdstemplate" file; failures become warnings. */
    void templateFileChosen (TemplateFileMode mode, const juce::File& file);
    /** "Use Design": publishes the design, closes the dialog and posts the
        caller's callback. */
    void useDesign();

    const DecentTemplate& getDesign() const noexcept { return design; }
    const juce::Image& getPreview() const noexcept { return preview; }
    juce::TextEditor& getTitleEditor() noexcept { return titleEditor; }
    juce::TextEditor& getDescriptionEditor() noexcept { return descriptionEditor; }
    juce::TextEditor& getCreditEditor() noexcept { return creditEditor; }
    juce::TextButton& getButton (ButtonIndex which) noexcept { return buttons[static_cast<size_t> (which)]; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The colour selector a colour button opens: it reports every change. */
    class Picker : public juce::ColourSelector,
                   private juce::ChangeListener
    {
    public:
        explicit Picker (juce::Colour initial);
        ~Picker() override;

        std::function<void (juce::Colour)> onColour;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
    };

private:
    /** Takes the three texts into the design. */
    void takeTexts();
    void chooseImage (ImageSlot which);
    void chooseTemplateFile (TemplateFileMode mode);
    void removeImage (ImageSlot which);
    void reset();
    void closeDialog();
    static void warn (const juce::String& message);

    LibraryLook look;
    DecentTemplate design;
    juce::String instrumentName;
    std::function<void (DecentTemplate)> onUseDesign;
    bool designUsed = false;

    juce::TextEditor titleEditor;
    juce::TextEditor descriptionEditor;
    juce::TextEditor creditEditor;

    std::array<juce::TextButton, buttonCount> buttons;

    std::unique_ptr<juce::FileChooser> chooser;
    juce::Image preview;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemplateEditor)
};
} // namespace quillmere
