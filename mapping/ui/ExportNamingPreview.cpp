/*
 * Lets a person edit the names and root keys an export will use, and hands them on once they pass
 * the checks. The constructor plans suggestions from the sources, then builds one row per source
 * from them. Each edit runs the validation, which asks the rows for their final names and root
 * keys and enables or disables Continue. Accepting repeats those checks, closes the window and
 * posts the callback with copies of the results. A note naming of 0 means that names carry no
 * notes, which hides the root key column and makes each root key -1.
 */
#include "mapping/ui/ExportNamingPreview.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewText.h"
#include "mapping/ui/PreviewDialogWindow.h"

#include <algorithm>
#include <set>

namespace quillmere
{
namespace
{
constexpr int rowHeight = 43;
// Shared by the editor's input restriction and yamahaNameFilter, so typed and preset names obey
// one rule.
const char* const yamahaNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-.";
constexpr int yamahaNameLength = 20;
const juce::Colour problemText { 0xFFFFAD62u };

juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), static_cast<int> (text.size())); }

std::string fileNameOf (const std::filesystem::path& path) { return path.filename().u8string(); }

/** The file name's extension from its last dot, dot included; none for a
    name without a dot and for "." and "..". */
std::string extensionOf (const std::filesystem::path& path)
{
    const auto name = fileNameOf (path);
    // "take.01.wav" gives ".wav". Unlike std::filesystem's extension(), a name such as ".wav"
    // counts as all extension.
    const auto dot = name.rfind ('.');
    if (dot == std::string::npos || name == "." || name == "..")
        return {};
    return name.substr (dot);
}

const char* targetLabel (InstrumentExportTarget target)
{
    // There is no default case, so a compiler that checks enum switches can point out a target
    // added later.
    switch (target)
    {
        case nordProjectTarget: return "Nord project";
        case soundFontTarget: return "SoundFont bank";
        case yamahaLibraryTarget: return "Performance";
        case decentSamplerTarget: return "Instrument";
        case noInstrumentTarget: break;
    }
    return "";
}

/** The editors' text sits in the middle of their box, like the combo boxes'. */
void styleEditor (juce::TextEditor& editor)
{
    // Indents rather than vertical centring: centred text lands on half
    // pixels and loses its underscores in some rows.
    editor.setFont (themeFont (14.0f));
    editor.setIndents (6, 7);
}

std::string lowerAscii (std::string text)
{
    // Bytes outside A to Z stay as they are, which keeps multi-byte UTF-8 characters intact; "É"
    // and "é" therefore remain different.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}
}

//==============================================================================
ExportNamingPreview::ExportNamingPreview (std::vector<ExportNameSource> sourcesIn, InstrumentExportTarget targetIn,
                                          NoteNaming noteNamingIn, const std::string& projectName)
    : sources (std::move (sourcesIn)),
      suggestion (planExportNames (sources)),
      target (targetIn),
      noteNaming (noteNamingIn)
{
    setLookAndFeel (&look);
    // Stored in the suggestion itself, so Reset Suggestions brings back the passed-in name and not
    // the planned one.
    if (! projectName.empty())
        suggestion.projectName = projectName;
    // The editor's input filter only sees typing and pasting, so a proposed
    // or passed-in Performance name is filtered the same way here.
    if (target == yamahaLibraryTarget)
        suggestion.projectName = yamahaNameFilter (fromUtf8 (suggestion.projectName)).toStdString();

    styleEditor (projectNameEditor);
    projectNameEditor.setName ("Export project name");
    projectNameEditor.setTitle ("Export project name");
    addChildComponent (projectNameEditor);
    // Without an instrument target the editor stays hidden, and projectNameOk() then ignores its
    // text.
    projectNameEditor.setVisible (target != noInstrumentTarget);
    setProjectText (suggestion.projectName);
    projectNameEditor.onTextChange = [this] { validate(); };

    continueButton.getProperties().set (brumeui::LookRole::primary, true);
    resetButton.onClick = [this] { resetSuggestions(); };
    cancelButton.onClick = [this] { cancel(); };
    continueButton.onClick = [this] { acceptNames(); };
    statusLabel.setFont (themeFont (13.0f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    for (auto* c : std::initializer_list<juce::Component*> { &resetButton, &cancelButton, &continueButton, &statusLabel })
        addAndMakeVisible (c);

    // The false keeps ownership here: `rowsHolder` is a member, and the viewport must not delete
    // it.
    viewport.setViewedComponent (&rowsHolder, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    // Rows read the sources, the suggestion and the note naming through their owner while being
    // built, so these must be complete by now.
    for (size_t i = 0; i < sources.size(); ++i)
    {
        rows.push_back (std::make_unique<Row> (*this, i));
        rowsHolder.addAndMakeVisible (*rows.back());
    }

    if (target == yamahaLibraryTarget)
        projectNameEditor.setInputRestrictions (yamahaNameLength, yamahaNameCharacters);

    // Sets the button and the status line for the proposed names, before any edit has happened.
    validate();

    // Capped before the multiplication below so that a huge list cannot overflow an int; the
    // height limit is reached long before 1000 rows.
    const auto count = static_cast<int> (std::min<size_t> (sources.size(), 1000));
    // Comes last because it triggers resized(), which places the rows. The 257 pixels are what
    // resized() keeps free around the list, or 221 without a project line. Five rows with an
    // instrument target give 215 + 257 = 472; from eight rows on the height stays at 590 and the
    // list scrolls.
    setSize (900, std::clamp (rowHeight * count - (target == noInstrumentTarget ? 36 : 0) + 257, 350, 590));
}

ExportNamingPreview::~ExportNamingPreview()
{
    // Members are destroyed in reverse order, `rowsHolder` before `viewport`, so the viewport lets
    // go of it first. JUCE likewise expects a look-and-feel to be released before it is destroyed.
    viewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

void ExportNamingPreview::launch (std::unique_ptr<ExportNamingPreview> preview)
{
    launchPreviewDialog ("Export Naming Preview", std::move (preview));
}

juce::String ExportNamingPreview::yamahaNameFilter (const juce::String& text)
{
    // Filtering comes before cutting, so dropped characters do not use up the 20 places: "Grand
    // (Soft) Piano #1 Warm" becomes "Grand Soft Piano 1 W".
    return text.retainCharacters (yamahaNameCharacters).substring (0, yamahaNameLength);
}

void ExportNamingPreview::setProjectText (const std::string& text)
{
    auto shown = fromUtf8 (text);
    if (target == yamahaLibraryTarget)
        shown = yamahaNameFilter (shown);
    // The false suppresses the change callback, so callers run validate() themselves once all
    // their texts are set.
    projectNameEditor.setText (shown, false);
}

bool ExportNamingPreview::sampleNamesValid (const std::vector<std::string>& names)
{
    std::set<std::string> seen;
    for (const auto& name : names)
    {
        // Compared after sanitising, so names that are typed differently but sanitise to the same
        // text count as duplicates. So do "Piano" and "PIANO", which would be one file on a
        // case-insensitive file system. An empty list passes.
        const auto sanitized = sanitizeExportName (name);
        if (sanitized.empty() || ! seen.insert (lowerAscii (sanitized)).second)
            return false;
    }
    return true;
}

bool ExportNamingPreview::projectNameOk() const
{
    if (target == noInstrumentTarget)
        return true;
    const auto text = projectNameEditor.getText();
    if (sanitizeExportName (text.toStdString()).empty())
        return false;
    // The filter leaves a text unchanged exactly when it is short enough and uses permitted
    // characters alone, so comparing the two tests both conditions.
    return target != yamahaLibraryTarget || yamahaNameFilter (text) == text;
}

void ExportNamingPreview::validate()
{
    std::vector<std::string> names;
    bool rootsOk = true;
    for (const auto& row : rows)
    {
        // The name already has its note token set from the root key, so editing a root key can
        // create or remove a duplicate.
        names.push_back (row->rowExportName());
        rootsOk = rootsOk && (noteNaming == 0 || row->rowRootKey() >= 0);
    }

    const bool projectOk = projectNameOk();
    // One problem is shown at a time, in the order project name, root keys, sample names; fixing
    // one may reveal the next.
    juce::String message = "Names are unique and ready.";
    if (! projectOk)
    {
        const bool empty = sanitizeExportName (projectNameEditor.getText().toStdString()).empty();
        message = empty ? "Enter a project name."
                        : "Use up to 20 letters, digits, spaces, _ - or . for the Performance name.";
    }
    else if (! rootsOk)
        message = "Enter a root key for every sample.";
    else if (! sampleNamesValid (names))
        message = "Check empty or duplicate sample names.";

    const bool ready = projectOk && rootsOk && sampleNamesValid (names);
    continueButton.setEnabled (ready);
    statusLabel.setText (message, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, ready ? Palette::textDim : problemText);
    // Rows work out their output text while painting, so they need a repaint to show an edit.
    for (auto& row : rows)
        row->repaint();
}

void ExportNamingPreview::resetSuggestions()
{
    setProjectText (suggestion.projectName);
    for (auto& row : rows)
    {
        row->resetToSuggestion();
        row->repaint();
    }
    // The editors were filled without notifications, so the button and status would otherwise
    // still describe the old texts.
    validate();
}

void ExportNamingPreview::acceptNames()
{
    std::vector<std::string> names;
    std::vector<int> rootKeys;
    for (const auto& row : rows)
    {
        names.push_back (row->rowExportName());
        const auto root = noteNaming == 0 ? -1 : row->rowRootKey();
        // Stops with the dialog still open. This method is public and can be called without the
        // button, so it cannot rely on validate() having disabled it.
        if (noteNaming != 0 && root < 0)
            return;
        rootKeys.push_back (root);
    }
    // The same gate as the button's: a project name the export would refuse
    // never leaves the dialog.
    if (! sampleNamesValid (names) || ! projectNameOk())
        return;

    // Closing the window may destroy this object, because the window owns it. Everything needed
    // later is copied into locals first, and the lambda captures those and never `this`.
    auto callback = onContinue;
    auto projectName = projectNameEditor.getText().trim().toStdString();
    cancel();
    // Posted to the message loop, so the callback runs after the current click has been handled.
    // With no callback set, the dialog just closes.
    if (callback)
        juce::MessageManager::callAsync ([callback, projectName, names, rootKeys]
                                         { callback (projectName, names, rootKeys); });
}

void ExportNamingPreview::cancel()
{
    // Does nothing when the component sits outside a DialogWindow; acceptNames() still posts its
    // callback in that case.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->closeButtonPressed();
}

//==============================================================================
void ExportNamingPreview::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    projectNameEditor.setBounds (155, 83, 330, 30);
    // Without a project line the list starts 36 pixels higher and is 36 taller, so its lower edge
    // is at h - 93 in both cases, above the buttons.
    if (target == noInstrumentTarget)
        viewport.setBounds (20, 128, w - 40, h - 221);
    else
        viewport.setBounds (20, 164, w - 40, h - 257);
    // Leaves 12 pixels at the right for the vertical scroll bar.
    const int holderWidth = viewport.getWidth() - 12;
    rowsHolder.setSize (holderWidth, rowHeight * static_cast<int> (rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * static_cast<int> (i), holderWidth, rowHeight);

    resetButton.setBounds (22, h - 76, 150, 34);
    statusLabel.setBounds (185, h - 78, 410, 38);
    cancelButton.setBounds (w - 260, h - 76, 105, 34);
    continueButton.setBounds (w - 143, h - 76, 120, 34);
}

void ExportNamingPreview::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    paintTextLine (g, "Export Naming Preview", { 22, 12, 500, 35 }, Palette::text, 23.0f, 0.8f);

    const auto unanalysed = std::count_if (sources.begin(), sources.end(), [] (const ExportNameSource& s) { return ! s.analysed; });
    paintTextLine (g, juce::String (static_cast<juce::int64> (sources.size()))
                          + juce::String::fromUTF8 (" samples included \xc2\xb7 ") + juce::String (static_cast<juce::int64> (unanalysed))
                          + " without analysis. Originals are never renamed.",
                   { 22, 48, 850, 23 }, Palette::textDim, 13.0f, 0.8f);

    if (target != noInstrumentTarget)
        paintTextLine (g, targetLabel (target), { 22, 84, 130, 28 }, Palette::text, 13.0f, 0.8f);

    // The headings sit 28 pixels above the list in either layout. They use dialog coordinates
    // while rows use their own, which start 20 pixels further right, so moving a column means
    // changing this method, Row::resized and Row::paint together.
    const int y = target == noInstrumentTarget ? 100 : 136;
    paintTextLine (g, "Original file", { 34, y, 320, 26 }, Palette::textDim, 12.0f, 0.8f);
    paintTextLine (g, "Sample name", { noteNaming != 0 ? 285 : 371, y, 230, 26 }, Palette::textDim, 12.0f, 0.8f);
    if (noteNaming != 0)
        paintTextLine (g, "Root key", { 532, y, 85, 26 }, Palette::textDim, 12.0f, 0.8f);
    // A SoundFont bank holds its samples inside one file, so the column shows their internal names
    // there.
    paintTextLine (g, target == soundFontTarget ? "Internal SF2 name" : "Output file", { 637, y, 235, 26 }, Palette::textDim, 12.0f, 0.8f);

    g.setColour (Palette::outline);
    g.drawRect (10, 10, getWidth() - 20, getHeight() - 20, 1);
}

//==============================================================================
ExportNamingPreview::Row::Row (ExportNamingPreview& ownerIn, size_t indexIn)
    : owner (&ownerIn), index (indexIn)
{
    const auto& source = owner->sources[index];
    setTooltip (fromUtf8 (fileNameOf (source.source)));
    // Counted from 1, to give each row's editors distinct names and titles.
    const auto number = juce::String (static_cast<juce::int64> (index + 1));

    styleEditor (nameEditor);
    styleEditor (rootEditor);
    nameEditor.setName ("Export sample name " + number);
    nameEditor.setTitle ("Export sample name " + number);
    addAndMakeVisible (nameEditor);
    rootEditor.setName ("Export root key " + number);
    rootEditor.setTitle ("Export root key " + number);
    // Left out when names carry no notes; rowRootKey() then returns -1 without reading this
    // editor.
    if (owner->noteNaming != 0)
        addAndMakeVisible (rootEditor);
    // Runs before the change handlers are attached, at a time when the owner's list does not hold
    // this row yet.
    resetToSuggestion();

    const auto edited = [this]
    {
        owner->validate();
        repaint();
    };
    nameEditor.onTextChange = edited;
    rootEditor.onTextChange = edited;
}

void ExportNamingPreview::Row::resetToSuggestion()
{
    const auto& names = owner->suggestion.sampleNames;
    // A plan with fewer names than sources leaves the field empty instead of reading past the end.
    nameEditor.setText (index < names.size() ? fromUtf8 (names[index]) : juce::String(), false);
    if (owner->noteNaming != 0)
        rootEditor.setText (fromUtf8 (formatNoteName (owner->sources[index].rootKey, owner->noteNaming)), false);
}

int ExportNamingPreview::Row::rowRootKey() const
{
    return owner->noteNaming == 0 ? -1 : parseNoteOrMidiNumber (rootEditor.getText().toStdString());
}

std::string ExportNamingPreview::Row::rowExportName() const
{
    // A root key of -1 turns into the largest unsigned value, far above the MIDI notes, so it
    // cannot be mistaken for a real key.
    return setNoteInExportName (nameEditor.getText().toStdString(), static_cast<unsigned int> (rowRootKey()), owner->noteNaming);
}

juce::String ExportNamingPreview::Row::outputText() const
{
    const auto& source = owner->sources[index];
    const auto name = rowExportName();
    switch (owner->target)
    {
        case nordProjectTarget:
        case decentSamplerTarget:
            // These targets show ".wav" whatever the source's type: "Kick" from "kick01.aif" is
            // listed as "Kick.wav".
            return fromUtf8 (name + ".wav");
        case soundFontTarget:
        {
            // A two-channel source shows two names, for channels 0 and 1, joined by " / "; any
            // other channel count shows one.
            const bool stereo = source.channelCount == 2;
            auto text = makeDeviceSampleName (name, index, stereo, 0);
            if (stereo)
                text += " / " + makeDeviceSampleName (name, index, stereo, 1);
            return fromUtf8 (text);
        }
        case noInstrumentTarget:
        case yamahaLibraryTarget:
            break;
    }
    // Keeps the source's own extension, so "Kick" from "kick01.aif" is listed as "Kick.aif".
    return fromUtf8 (name + extensionOf (source.source));
}

void ExportNamingPreview::Row::resized()
{
    // Both layouts end at x = 612, clear of the output text at 626; without a root key the name
    // editor is wider and starts further right, leaving more room for the file name.
    if (owner->noteNaming != 0)
    {
        nameEditor.setBounds (274, 6, 237, 29);
        rootEditor.setBounds (521, 6, 91, 29);
    }
    else
        nameEditor.setBounds (360, 6, 252, 29);
}

void ExportNamingPreview::Row::paint (juce::Graphics& g)
{
    const int h = getHeight();
    g.fillAll (index % 2 == 1 ? juce::Colour (0xff0d2531u) : Palette::background);
    g.setColour (Palette::outline);
    g.fillRect (0, h - 1, getWidth(), 1);
    // The text widths stop short of the name editor, which starts at 274 with root keys and at 360
    // without.
    paintTextLine (g, fromUtf8 (fileNameOf (owner->sources[index].source)), { 12, 0, owner->noteNaming != 0 ? 252 : 330, h },
                   Palette::text, 12.0f, 0.8f);
    paintTextLine (g, outputText(), { 626, 0, 244, h }, Palette::accent, 12.0f, 0.8f);
}
}
