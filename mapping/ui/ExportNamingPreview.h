#pragma once

#include "export/InstrumentExportTarget.h"
#include "look/BrumeLook.h"
#include "mapping/ExportNames.h"
#include "mapping/NoteNames.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere
{
/** The content of the "Export Naming Preview" dialog: one row per source
    recording with its file name, an editable export name, an editable root
    key when names carry notes, and the resulting output file or internal
    sample name; above them the project name. Names are proposed by
    planExportNames, checked on every edit, and handed to the owner on
    Continue. Nothing is written or renamed here. */
class ExportNamingPreview final : public juce::Component
{
public:
    class Row;

    /** Proposes names for `sources`; a non-empty `projectName` replaces the
        proposed project name. The size follows the number of sources. */
    ExportNamingPreview (std::vector<ExportNameSource> sources, InstrumentExportTarget target, NoteNaming noteNaming,
                         const std::string& projectName);
    ~ExportNamingPreview() override;

    ExportNamingPreview (const ExportNamingPreview&) = delete;
    ExportNamingPreview& operator= (const ExportNamingPreview&) = delete;

    /** Shows the dialog in its own modal window; the window owns it. Set
        onContinue first. */
    static void launch (std::unique_ptr<ExportNamingPreview> preview);

    /** Called once, after the dialog has closed, with the trimmed project
        name, the final sample names and the root keys (all -1 without
        notes in names). */
    std::function<void (std::string projectName, std::vector<std::string> sampleNames, std::vector<int> rootKeys)> onContinue;

    /** The project name the dialog proposed as it opened. */
    const std::string& proposedProjectName() const noexcept { return suggestion.projectName; }

    /** Checks the names and enables Continue when they are ready. */
    void validate();
    /** Puts the names proposed when the dialog opened back. */
    void resetSuggestions();
    /** Continue: when the names pass, closes the dialog and posts onContinue. */
    void acceptNames();

    /** True when every name sanitises to a non-empty name and no two are
        equal ignoring ASCII case. */
    static bool sampleNamesValid (const std::vector<std::string>& names);

    /** Performance names of a Yamaha library: at most 20 characters from
        letters, digits, blank, "_", "-" and ".". */
    static juce::String yamahaNameFilter (const juce::String& text);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend struct ExportNamingPreviewTestAccess;

    void setProjectText (const std::string& text);
    bool projectNameOk() const;
    void cancel();

    std::vector<ExportNameSource> sources;
    ExportNamePlan suggestion;
    InstrumentExportTarget target = noInstrumentTarget;
    NoteNaming noteNaming = 0;
    BrumeLook look;
    juce::TextEditor projectNameEditor;
    juce::TextButton resetButton { "Reset Suggestions" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton continueButton { "Continue" };
    juce::Label statusLabel;
    juce::Viewport viewport;
    juce::Component rowsHolder;
    std::vector<std::unique_ptr<Row>> rows;
};

/** One source's line in the naming dialog. */
class ExportNamingPreview::Row final : public juce::Component,
                                       public juce::SettableTooltipClient
{
public:
    Row (ExportNamingPreview& owner, size_t index);

    /** The root key typed for this row, -1 when none parses or names carry
        no notes. */
    int rowRootKey() const;
    /** The final sample name: the typed name with its note token matching
        the root key. */
    std::string rowExportName() const;
    /** What the output column shows for this row. */
    juce::String outputText() const;

    void resetToSuggestion();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend struct ExportNamingPreviewTestAccess;

    ExportNamingPreview* owner = nullptr;
    size_t index = 0;
    juce::TextEditor nameEditor;
    juce::TextEditor rootEditor;
};
}
