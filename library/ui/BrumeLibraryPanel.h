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
    struct JobRecord;
    struct PendingPreview
    {
        ExportItem item;
        int note = 60;
        int velocity = 100;
    };

    void createControls();
    void exportButtonClicked();
    void openSelectedInMultisamples();
    void selectRowQuietly (int row);
    BrumeLibraryPanel* dragSourcePanel (const SourceDetails&) const;
    bool idle() const noexcept { return ! busy && ! dialogOpen; }
    static void runJobThread (std::shared_ptr<JobRecord> record);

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
