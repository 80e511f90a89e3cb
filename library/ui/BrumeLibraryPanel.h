#pragma once

#include "core/SampleState.h"
#include "library/BrumeLibrary.h"
#include "look/LibraryLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quillmere
{
class Session;
class SoundFontVelocityPreview;

/** One library shown as a list of Performances with their samples, its name,
    and the buttons that edit, open, save and export it.

    The panel has a role, set by the browser that holds it:
      instrument library  (true, false)  expands Performances into sample rows
                                         and exports one instrument
      Yamaha library      (false, true)  takes Performances dropped on it and
                                         exports a Yamaha library
      source library      (false, false) hands Performances to the Yamaha one

    The library object is shared with whoever created the panel and is never
    swapped for another: every finished job move-assigns new content into the
    same object, so the owner sees each change.

    Work that reads or writes files runs on the panel's one job thread
    (`runLibraryJob`) on a copy of the library; only a job that succeeds
    replaces the library's content. While a job runs (`isBusy`) or a chooser
    or dialog of the panel is up (`hasDialogOpen`) the panel disables every
    control that would change the library and refuses drags both ways. */
class BrumeLibraryPanel : public juce::Component,
                          public juce::ListBoxModel,
                          public juce::Timer,
                          public juce::DragAndDropTarget
{
public:
    /** The panel's buttons, in the order they are created. */
    enum class PanelButton
    {
        importDetails,
        newLibrary,
        open,
        save,
        saveAs,
        addCurrent,
        openInMultisamples,
        preview,
        replaceWithCurrent,
        rename,
        remove,
        exportYamaha,
        exportInstrument,
        count
    };

    /** Set by the owner: the Multisamples page's current samples; throws a
        std::exception whose text says why there are none to take. */
    std::function<std::vector<ExportItem>()> currentMultisamples;
    /** Set by the owner: open Performance i of this panel's library in Multisamples. */
    std::function<void (size_t)> openInMultisamples;
    /** Set by the owner of the first panel: export Performance i; the
        component is the button to anchor the export menu at. */
    std::function<void (size_t, juce::Component&)> onExportInstrument;

    explicit BrumeLibraryPanel (std::shared_ptr<BrumeLibrary> library);
    ~BrumeLibraryPanel() override;

    /** Switches the role, collapses the list and keeps the selected Performance selected. */
    void setRole (bool instrumentLibrary, bool yamahaLibrary);

    /** Refreshes the list, the enabled states, the changing button texts and the painting. */
    void updateControls();

    /** Runs `job` on the job thread on a copy of the library (its Performance
        list its own, its working folder shared). On the message thread
        afterwards: success moves the copy into the library and shows
        `message`; a std::exception from the job shows its text and leaves the
        library as it was. `completion`, when set, then gets the error text
        (empty after success), but only while the panel still exists. A
        request while busy or while a dialog is open is dropped unheard. */
    void runLibraryJob (std::function<void (BrumeLibrary&)> job, juce::String message,
                        std::function<void (juce::String)> completion);

    /** ".X8L" when the first Performance comes from a 5.x native library
        (version text "5." and more), else ".X7L", also for an empty library. */
    static juce::String yamahaExtensionOf (const BrumeLibrary&);

    /** Returns the sample preview to idle and stops what it plays. */
    void stopPreview();

    /** Collapses the list, refreshes the controls and selects Performance
        `index` (for an owner that has just stored it). */
    void selectPerformance (size_t index);

    //==============================================================================
    // Jobs and dialogs. Each is what a button, menu or chooser answer runs;
    // like runLibraryJob they drop a request while the panel is busy or one
    // of its choosers or reviews is up.

    /** "New": once unsaved changes may go, an empty library with a working folder of its own. */
    void newLibrary();
    /** "Save": to the project's own file without asking, or through the save chooser. */
    void saveLibrary();
    /** The system's file chooser for opening (`open`), exporting a Yamaha
        library (`exportYamaha`) or saving the project (neither). */
    void chooseFile (bool exportYamaha, bool open);
    /** The chooser's answer: an empty file is a cancel; a SoundFont bank lists
        its presets first; anything else runs the open, export or save job. */
    void fileChosen (const juce::File& file, bool exportYamaha, bool open);
    /** Runs `continuation` at once for an unmodified library, otherwise only
        after the person chose "Discard". */
    void confirmDiscardChanges (std::function<void()> continuation);
    /** The name prompt; `onName` gets the trimmed UTF-8 text after "OK" while
        the panel lives. "OK" refuses a name the library would refuse (blank,
        or taken by a Performance other than `renamed`, null when adding)
        inside the prompt, which stays open with the text and says why. */
    void promptPerformanceName (const juce::String& title, const juce::String& defaultName, const juce::Uuid& renamed,
                                std::function<void (std::string)> onName);
    /** Why the library would refuse `name` for the Performance `renamed` (or
        a new one), empty when it would take it. */
    juce::String performanceNameRefusal (const juce::String& name, const juce::Uuid& renamed) const;
    void renameSelectedPerformance();
    /** Takes the Multisamples page's samples as a new Performance, or in place
        of the selected one, through a mapping review and a name prompt. */
    void addOrReplacePerformance (bool replace);
    /** Lists a SoundFont bank's presets on the job thread, then asks which to import. */
    void startSoundFontPresetListing (const std::filesystem::path& path);
    /** The sample row's "WAV" (1) / "AIFF" (2) menu answer; 0 does nothing. */
    void exportLibrarySample (int choice);
    /** The sample chooser's answer: exports `item` to `file` with its
        extension replaced by `extension`; an empty file is a cancel. */
    void sampleExportChosen (const juce::File& file, const juce::String& extension, bool aiff, ExportItem item);
    /** The import notes of the selected row's Performance. */
    void showImportDetails();

    //==============================================================================
    // The sample preview and the mapping review.

    /** "Preview Sample" starts or stops the selected sample; on a Performance
        row "Preview / Samples" opens the mapping review. */
    void previewButtonClicked();
    /** Plays `note` of one library sample on the panel's own Session, once
        its media file has loaded and proved unchanged. */
    void previewSample (const ExportItem& item, int note, int velocity);
    /** The review of the selected row's Performance: read-only for imported
        zones and native Yamaha data, otherwise "Keep Mapping" stores the edits. */
    void reviewSamplesAndMapping();
    /** Lets a review audition `items` through the panel's preview, and keeps
        the panel's controls off until the review closes. */
    void connectReviewAudition (SoundFontVelocityPreview& review, std::shared_ptr<std::vector<ExportItem>> items);
    /** The open mapping review, or null. */
    SoundFontVelocityPreview* getReviewDialog() const noexcept;

    bool isBusy() const noexcept { return busy; }
    bool hasDialogOpen() const noexcept { return dialogOpen; }
    bool isInstrumentLibraryRole() const noexcept { return isInstrumentLibrary; }
    bool isYamahaLibraryRole() const noexcept { return isYamahaLibrary; }

    const std::shared_ptr<BrumeLibrary>& getLibrary() const noexcept { return library; }
    juce::TextButton& getButton (PanelButton which) noexcept { return buttons[static_cast<size_t> (which)]; }
    juce::ListBox& getList() noexcept { return list; }
    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    void setStatusText (const juce::String& text);
    int getExpandedIndex() const noexcept { return expandedIndex; }

    // Rows: Performance rows, with the samples of the expanded Performance
    // listed right below its own row.

    /** The sample index of row `row`, or -1 for a Performance row or no row. */
    int rowToSample (int row) const;
    /** The Performance row `row` shows or belongs to, or -1 for no row. */
    int rowToPerformance (int row) const;
    /** The sample of the first selected row when that is a sample row. */
    const ExportItem* selectedSample() const;
    /** The Performance of the first selected row, or -1. */
    int selectedPerformance() const;

    /** Expands Performance row `row` (instrument library only, and only with
        samples), or collapses it when it already is expanded. */
    void toggleExpansion (int row);

    /** Removes the selected Performance (no confirmation: the change is kept
        only once the project is saved). */
    void removeSelectedPerformance();

    // juce::Component
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    juce::String getNameForRow (int row) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe) override;

    // juce::Timer
    void timerCallback() override;

    // juce::DragAndDropTarget
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** The description a dragged Performance row carries: this text and the row number. */
    static constexpr const char* dragPrefix = "QuillmerePerformance:";

private:
    friend struct LibraryPanelTestAccess;
    struct JobRecord;
    struct PendingPreview
    {
        ExportItem item;
        int note = 60;
        int velocity = 100;
    };

    void createControls();
    void showSoundFontPresetDialog (const std::filesystem::path& path, const std::vector<std::string>& labels,
                                    const std::string& sha256);
    /** Writes the text of a failed preview into the review's status line
        and, with `inPanel` or without a review, into the panel's. */
    void showPreviewProblem (const juce::String& text, bool inPanel);
    /** Shows `alert` modally in the library's look and deletes it when
        dismissed; `answer` gets the result while the alert still exists. */
    static void showLibraryAlert (juce::AlertWindow& alert, std::function<void (int, juce::AlertWindow&)> answer);
    /** Where the Performance with `id` is now; throws when it is gone. */
    static size_t indexOfPerformance (const BrumeLibrary&, const juce::Uuid& id);
    void exportButtonClicked();
    void openSelectedInMultisamples();
    void selectRowQuietly (int row);
    BrumeLibraryPanel* dragSourcePanel (const SourceDetails&) const;
    bool idle() const noexcept { return ! busy && ! dialogOpen; }
    static void runJobThread (std::shared_ptr<JobRecord> record);
    /** Starts `work` on the job thread with `status` shown, once the panel
        is idle and the previous thread has ended; false when it did not start. */
    bool startWork (const juce::String& status, std::function<void()> work);
    /** A review of `items` as the library shows them, whose mapping edits go
        back into `items`; null, with the reason in the status line, when the
        samples cannot be read. */
    std::unique_ptr<SoundFontVelocityPreview> makeReview (std::shared_ptr<std::vector<ExportItem>> items);

    LibraryLook look;
    std::shared_ptr<BrumeLibrary> library;
    juce::ListBox list;
    juce::TextEditor nameEditor;
    std::array<juce::TextButton, static_cast<size_t> (PanelButton::count)> buttons;
    juce::Label statusLabel;
    bool isInstrumentLibrary = false;
    bool isYamahaLibrary = false;
    int expandedIndex = -1;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::thread jobThread;
    bool busy = false;
    bool dialogOpen = false;
    bool dragHover = false;
    std::unique_ptr<Session> previewSession;
    std::optional<PendingPreview> pendingPreview;
    std::optional<std::filesystem::path> requestedLoad;
    juce::Component::SafePointer<SoundFontVelocityPreview> reviewDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrumeLibraryPanel)
};
} // namespace quillmere
