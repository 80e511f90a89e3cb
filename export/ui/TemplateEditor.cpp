/*
 * Lets the user design a Decent Sampler panel in a dialog: texts, three colours, a background and
 * a logo, with a preview redrawn on every change. Edits go to a working copy taken from
 * sharedDecentTemplate when the editor is built; useDesign copies it back and hands it to the
 * callback, while Cancel simply closes the window. Text lives in the editors and is gathered by
 * takeTexts, which updatePreview runs before it renders, so a design replaced as a whole has to go
 * through showDesign first. Pickers and file choosers answer later, perhaps after the editor has
 * gone, so their callbacks hold a SafePointer and do nothing once it is empty.
 */
#include "export/ui/TemplateEditor.h"

#include "editor/EditorFileRules.h"
#include "export/DecentTemplate.h"
#include "export/DecentTemplateFile.h"
#include "export/ImageDecoding.h"
#include "look/BrumeLook.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewDialogWindow.h"

#include <algorithm>
#include <exception>

namespace quillmere
{
namespace
{
constexpr const char* dialogTitle = "Decent Sampler Template";

// Indexed by the editor's button numbers, so the order here must follow theirs. The first "Remove"
// belongs to the background, the second to the logo.
constexpr const char* buttonTexts[] = {
    "Choose background...", "Remove", "Choose logo...", "Remove", "Background", "Text", "Accent",
    "Load Template...", "Save Template...", "Reset", "Cancel", "Use Design",
};
// Catches a missing or surplus text when compiling. Two texts in swapped places still pass.
static_assert (std::size (buttonTexts) == TemplateEditor::buttonCount);

constexpr const char* helpText =
    "Artwork is exported exactly as shown. Decent Sampler adds its playable keyboard below.\n\n"
    "Background images fill the panel; logos keep their proportions. Choose text colours that stay readable over "
    "your image.\n\n"
    "Saved templates include your images. Samples and mapping stay unchanged.";

/** The preview's place: the artwork shown slightly smaller than it exports. */
const juce::Rectangle<int> previewArea { 370, 130, 756, 224 };

// Returns a reference into the design, so the picker's first colour, the write in setDesignColour
// and the underlines in paint share one mapping. An index that is neither text nor accent means
// the background.
juce::Colour& designColour (DecentTemplate& design, int index)
{
    switch (index)
    {
        case TemplateEditor::textColour:   return design.text;
        case TemplateEditor::accentColour: return design.accent;
        default:                           return design.background;
    }
}

/** The image kept for a design: within `longest` pixels a side, the long side
    exactly `longest` when it had to shrink, the other cut to whole pixels. */
juce::Image limitImageSide (const juce::Image& image, int longest)
{
    const int w = image.getWidth();
    const int h = image.getHeight();
    const int side = std::max (w, h);
    // An empty image has side 0 and leaves here as well, so the division below never meets a zero.
    if (side <= longest)
        return image;
    // With `longest` 1024, an image of 3000 x 1000 becomes 1024 x 341 (341.33 cut). A very thin
    // one, 5000 x 2, would come to height 0, hence the minimum of 1. The product is taken in 64
    // bits so that it cannot overflow an int.
    auto scaled = [&] (int length) {
        return std::max (1, static_cast<int> (static_cast<juce::int64> (length) * longest / side));
    };
    return image.rescaled (scaled (w), scaled (h), juce::Graphics::highResamplingQuality);
}
} // namespace

//==============================================================================
void openTemplateEditor (const juce::String& instrumentName, std::function<void (DecentTemplate)> onUseDesign)
{
    // The editor is handed over as a unique_ptr, so its lifetime is the dialog's from here on.
    // `onUseDesign` is called after Use Design, never on Cancel.
    launchPreviewDialog (dialogTitle, std::make_unique<TemplateEditor> (instrumentName, std::move (onUseDesign)));
}

//==============================================================================
TemplateEditor::Picker::Picker (juce::Colour initial)
    : juce::ColourSelector (showColourAtTop | showSliders | showColourspace, 4, 7)
{
    // Set silently and before the listener is added, so that opening a picker does not count as
    // choosing a colour.
    setCurrentColour (initial, juce::dontSendNotification);
    // The picker listens to itself: the selector's own change broadcasts become onColour calls.
    addChangeListener (this);
    setSize (300, 350);
}

TemplateEditor::Picker::~Picker()
{
    removeChangeListener (this);
}

// The broadcast carries no value, so the colour is read back from the selector. onColour is
// assigned after construction and may be empty until then.
void TemplateEditor::Picker::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (onColour)
        onColour (getCurrentColour());
}

//==============================================================================
TemplateEditor::TemplateEditor (const juce::String& name, std::function<void (DecentTemplate)> onUse)
    : design (sharedDecentTemplate), instrumentName (name), onUseDesign (std::move (onUse))
{
    setLookAndFeel (&look);

    titleEditor.setInputRestrictions (100);
    titleEditor.setTextToShowWhenEmpty ("Instrument title", Palette::textDim);
    descriptionEditor.setMultiLine (true, true);
    descriptionEditor.setReturnKeyStartsNewLine (true);
    descriptionEditor.setInputRestrictions (500);
    creditEditor.setInputRestrictions (160);
    for (auto* editor : { &titleEditor, &descriptionEditor, &creditEditor })
    {
        editor->setFont (themeFont (15.0f));
        // The description starts at the top and needs a top indent; the single-line fields are
        // centred vertically by their justification instead.
        editor->setIndents (8, editor == &descriptionEditor ? 6 : 0);
        if (editor != &descriptionEditor)
            editor->setJustification (juce::Justification::centredLeft);
        editor->onTextChange = [this] { updatePreview(); };
        addAndMakeVisible (*editor);
    }

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        buttons[i].setButtonText (buttonTexts[i]);
        addAndMakeVisible (buttons[i]);
    }
    getButton (useDesignButton).getProperties().set (brumeui::LookRole::primary, true);

    // Capturing plain `this` is enough here, as the buttons belong to the editor and go with it.
    // Callbacks given to pickers and choosers cannot rely on that.
    getButton (chooseBackgroundButton).onClick = [this] { chooseImage (ImageSlot::background); };
    getButton (removeBackgroundButton).onClick = [this] { removeImage (ImageSlot::background); };
    getButton (chooseLogoButton).onClick = [this] { chooseImage (ImageSlot::logo); };
    getButton (removeLogoButton).onClick = [this] { removeImage (ImageSlot::logo); };
    getButton (backgroundColourButton).onClick = [this] { colour (backgroundColour, getButton (backgroundColourButton)); };
    getButton (textColourButton).onClick = [this] { colour (textColour, getButton (textColourButton)); };
    getButton (accentColourButton).onClick = [this] { colour (accentColour, getButton (accentColourButton)); };
    getButton (loadTemplateButton).onClick = [this] { chooseTemplateFile (TemplateFileMode::load); };
    getButton (saveTemplateButton).onClick = [this] { chooseTemplateFile (TemplateFileMode::save); };
    getButton (resetButton).onClick = [this] { reset(); };
    getButton (cancelButton).onClick = [this] { closeDialog(); };
    getButton (useDesignButton).onClick = [this] { useDesign(); };

    // Setting the size runs resized, which places the children. The layout uses fixed coordinates
    // made for 1150 x 640: the right column ends at 1126 (370 + 756, 994 + 132), leaving the same
    // 24 pixel margin as on the left.
    setSize (1150, 640);
    showDesign();
}

TemplateEditor::~TemplateEditor()
{
    // The component keeps referring to the look until told otherwise, so it is detached before the
    // editor's members are destroyed.
    setLookAndFeel (nullptr);
}

// Copies the design into the editors. The `false` arguments suppress the change messages, each of
// which would render the preview again; one updatePreview at the end does it for all three. An
// empty title shows the instrument's name, which takeTexts turns back into an empty one.
void TemplateEditor::showDesign()
{
    titleEditor.setText (design.title.isNotEmpty() ? design.title : instrumentName, false);
    descriptionEditor.setText (design.description, false);
    creditEditor.setText (design.credit, false);
    updatePreview();
}

void TemplateEditor::takeTexts()
{
    // A title that only repeats the instrument's name stays empty: the design
    // is kept for the next instruments, and each of them shows its own name.
    const auto title = titleEditor.getText();
    // For an instrument "Felt Piano", the title "Felt Piano" is stored empty, and "Felt Piano
    // Soft" as typed. A title the user clears is stored empty too, so the next showDesign brings
    // the instrument's name back.
    design.title = title == instrumentName ? juce::String() : title;
    design.description = descriptionEditor.getText();
    design.credit = creditEditor.getText();
}

// Rendering happens here and not in paint, which just draws the kept image. Because the texts are
// taken first, whatever the editors hold overwrites the design's title, description and credit.
void TemplateEditor::updatePreview()
{
    takeTexts();
    preview = renderDecentTemplate (design, instrumentName);
    repaint();
}

void TemplateEditor::removeImage (ImageSlot which)
{
    (which == ImageSlot::background ? design.backgroundImage : design.logo) = juce::Image();
    updatePreview();
}

void TemplateEditor::reset()
{
    // Needs showDesign, not updatePreview alone: that would read the old texts straight back into
    // the fresh design. The shared template keeps its value unless Use Design follows.
    design = DecentTemplate {};
    showDesign();
}

void TemplateEditor::closeDialog()
{
    // Takes the same route as the window's own close button, and does nothing when the editor is
    // not inside a dialog.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->closeButtonPressed();
}

// Returns at once without waiting for the user, so callers must leave their own work themselves
// after warning.
void TemplateEditor::warn (const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, dialogTitle, message);
}

//==============================================================================
void TemplateEditor::colour (int index, juce::Component& anchor)
{
    auto picker = std::make_unique<Picker> (designColour (design, index));
    // The call-out box owns the picker and can still report a colour when the editor is gone,
    // hence the SafePointer and a function that needs no live editor.
    picker->onColour = [editor = juce::Component::SafePointer<TemplateEditor> (this), index] (juce::Colour c) {
        setDesignColour (editor, index, c);
    };
    // Without a parent component the box is placed on the desktop, which is why the anchor is
    // given in screen coordinates.
    juce::CallOutBox::launchAsynchronously (std::move (picker), anchor.getScreenBounds(), nullptr);
}

void TemplateEditor::setDesignColour (juce::Component::SafePointer<TemplateEditor> editor, int index, juce::Colour c)
{
    if (auto* e = editor.getComponent())
    {
        designColour (e->design, index) = c;
        e->updatePreview();
    }
}

//==============================================================================
void TemplateEditor::chooseImage (ImageSlot which)
{
    // Kept in a member because the chooser must stay alive until its asynchronous callback has
    // run. Choosing again replaces the previous one.
    chooser = std::make_unique<juce::FileChooser> (which == ImageSlot::background ? "Choose background" : "Choose logo",
                                                   juce::File(), "*.png;*.jpg;*.jpeg", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [editor = juce::Component::SafePointer<TemplateEditor> (this), which] (const juce::FileChooser& c) {
                              if (auto* e = editor.getComponent())
                                  e->imageChosen (which, c.getResult());
                          });
}

void TemplateEditor::imageChosen (ImageSlot which, const juce::File& file)
{
    // A cancelled chooser returns an empty File.
    if (file == juce::File())
        return;

    // Read no more than the limit, whatever size the file claims or grows to.
    juce::FileInputStream in (file);
    // Stays empty when the file cannot be opened, so that case ends in the same "Cannot read"
    // warning as an empty file.
    juce::MemoryBlock bytes;
    if (in.openedOk())
    {
        if (in.getTotalLength() > maxImageFileBytes)
        {
            warn ("Choose an image smaller than 20 MB.");
            return;
        }
        // The extra byte tells a file at the limit from a larger one: the first yields exactly
        // maxImageFileBytes and passes, the second yields one more and is refused.
        in.readIntoMemoryBlock (bytes, maxImageFileBytes + 1);
        if (static_cast<juce::int64> (bytes.getSize()) > maxImageFileBytes)
        {
            warn ("Choose an image smaller than 20 MB.");
            return;
        }
    }

    const auto image = bytes.isEmpty() ? juce::Image() : decodeImageBytes (bytes.getData(), bytes.getSize(), maxImageSide);
    // The design is changed after this check, so a failed choice leaves the earlier image in
    // place.
    if (! image.isValid())
    {
        warn ("Cannot read this image (maximum 8192 pixels per side).");
        return;
    }

    (which == ImageSlot::background ? design.backgroundImage : design.logo) = limitImageSide (image, keptImageSide);
    updatePreview();
}

void TemplateEditor::chooseTemplateFile (TemplateFileMode mode)
{
    const bool load = mode == TemplateFileMode::load;
    const auto initial = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .getChildFile (juce::String ("My Design") + decentTemplateExtension);
    chooser = std::make_unique<juce::FileChooser> (load ? "Load Quillmere design template" : "Save Quillmere design template",
                                                   initial, juce::String ("*") + decentTemplateExtension, true);
    // No overwrite warning: saving never replaces a file, and says so.
    const int flags = (load ? juce::FileBrowserComponent::openMode : juce::FileBrowserComponent::saveMode)
                    | juce::FileBrowserComponent::canSelectFiles;
    // The mode is captured by value and passed on, since one callback serves both loading and
    // saving.
    chooser->launchAsync (flags, [editor = juce::Component::SafePointer<TemplateEditor> (this), mode] (const juce::FileChooser& c) {
        if (auto* e = editor.getComponent())
            e->templateFileChosen (mode, c.getResult());
    });
}

void TemplateEditor::templateFileChosen (TemplateFileMode mode, const juce::File& file)
{
    if (file == juce::File())
        return;
    try
    {
        if (mode == TemplateFileMode::load)
        {
            // When reading throws, the assignment never happens and the current design stays as it
            // was.
            design = readDecentTemplate (filerules::toPath (file));
            showDesign();
        }
        else
        {
            takeTexts(); // typing announces itself a message later
            // The extension is forced: "Pad.txt" is saved as "Pad" with the template's extension.
            // A returned note is shown as a message, while failures arrive as exceptions below.
            const auto note = writeDecentTemplate (design, filerules::toPath (file.withFileExtension (decentTemplateExtension)));
            if (! note.empty())
                warn (juce::String::fromUTF8 (note.c_str()));
        }
    }
    catch (const std::exception& e)
    {
        // Exception texts are taken as UTF-8, so names with accented letters in a message stay
        // readable.
        warn (juce::String::fromUTF8 (e.what()));
    }
}

//==============================================================================
void TemplateEditor::useDesign()
{
    // A second press before the window has gone must not hand the design on twice.
    if (designUsed)
        return;
    designUsed = true;

    takeTexts(); // typing announces itself a message later
    // The next editor to open starts from this design.
    sharedDecentTemplate = design;
    // Both are copied to locals because the members are destroyed with the editor, while the
    // queued call below still needs them. Copying the design is cheap for its images, as
    // juce::Image shares its pixels.
    auto callback = onUseDesign;
    auto chosen = design;

    // The window deletes itself, and this editor with it, once its modal
    // state has ended: nothing below may touch the editor.
    closeEnclosingDialog (*this);

    // Queued, so the callback runs after this button press has been handled and not from inside
    // it.
    juce::MessageManager::callAsync ([callback = std::move (callback), chosen = std::move (chosen)] {
        if (callback)
            callback (chosen);
    });
}

//==============================================================================
void TemplateEditor::resized()
{
    titleEditor.setBounds (24, 110, 310, 34);
    descriptionEditor.setBounds (24, 177, 310, 85);
    creditEditor.setBounds (24, 295, 310, 34);

    // Each image row fills the same 310 pixels as the text fields: the Remove buttons end at 251 +
    // 83 = 334, as the fields do at 24 + 310.
    getButton (chooseBackgroundButton).setBounds (24, 355, 220, 34);
    getButton (removeBackgroundButton).setBounds (251, 355, 83, 34);
    getButton (chooseLogoButton).setBounds (24, 399, 220, 34);
    getButton (removeLogoButton).setBounds (251, 399, 83, 34);
    getButton (backgroundColourButton).setBounds (24, 472, 104, 34);
    getButton (textColourButton).setBounds (135, 472, 92, 34);
    getButton (accentColourButton).setBounds (234, 472, 100, 34);
    getButton (loadTemplateButton).setBounds (24, 543, 146, 34);
    getButton (saveTemplateButton).setBounds (181, 543, 153, 34);
    getButton (resetButton).setBounds (370, 584, 90, 36);
    getButton (cancelButton).setBounds (871, 584, 110, 36);
    getButton (useDesignButton).setBounds (994, 584, 132, 36);
}

void TemplateEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    g.setColour (Palette::text);
    g.setFont (themeFont (24.0f));
    g.drawText ("Decent Sampler - Design", 24, 18, 800, 36, juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (themeFont (13.0f));
    // The heights are tied to resized: a text label starts 22 pixels above its field (88 and 110,
    // 155 and 177, 273 and 295), "Colours" 26 above its buttons at 472. Move both together.
    const std::pair<const char*, int> labels[] = {
        { "Title", 88 }, { "Description", 155 }, { "Credit / author", 273 }, { "Colours", 446 }
    };
    for (const auto& [text, y] : labels)
        g.drawText (text, 24, y, 310, 20, juce::Justification::centredLeft, true);
    g.drawText ("LIVE DESIGN PREVIEW", 370, 88, 650, 24, juce::Justification::centredLeft, true);

    // Each colour button is underlined with the colour it picks, so the
    // design's colours read without opening a picker.
    for (const auto& [button, index] : { std::pair (backgroundColourButton, backgroundColour),
                                         std::pair (textColourButton, textColour),
                                         std::pair (accentColourButton, accentColour) })
    {
        // withTop keeps the bottom edge, so a top below the button leaves no height and withHeight
        // has to set it. The buttons end at 506, which puts the bar at 511 to 516, clear of the
        // template buttons at 543.
        const auto under = getButton (button).getBounds().withTop (getButton (button).getBottom() + 5).withHeight (5);
        g.setColour (designColour (design, index));
        g.fillRoundedRectangle (under.reduced (6, 0).toFloat(), 2.0f);
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (under.reduced (6, 0).toFloat(), 2.0f, 1.0f);
    }

    // Stretched to fill the area whatever the rendered size, so previewArea must keep the
    // artwork's proportions or the preview looks distorted.
    g.drawImage (preview, previewArea.toFloat(), juce::RectanglePlacement::stretchToFit);
    g.setColour (Palette::outline);
    g.drawRect (previewArea, 1);

    g.setColour (Palette::textDim);
    g.drawFittedText (helpText, 370, 389, 740, 140, juce::Justification::topLeft, 7, 1.0f);
}
} // namespace quillmere
