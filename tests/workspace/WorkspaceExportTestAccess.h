#pragma once

#include "workspace/Workspace.h"

#include <optional>
#include <vector>

namespace quillmere
{
/** The export tests' window into the Workspace: the preparation's state, and
    what its choosers and dialogs would call. */
struct WorkspaceExportTestAccess
{
    static void prepare (Workspace& w) { w.prepareInstrumentExport(); }
    /** The "Export All..." button's action. */
    static void exportAll (Workspace& w) { w.exportAll(); }
    /** Chooses a destination as the combo box would, with its change callback. */
    static void setDestination (Workspace& w, int id) { w.destinationBox.setSelectedId (id, juce::sendNotificationSync); }

    static void startExport (Workspace& w, const juce::File& folder) { w.startExport (folder); }
    static void startExportAll (Workspace& w, const juce::File& target) { w.startExportAll (target); }
    static void onNordProjectChosen (Workspace& w, const juce::File& project) { w.onNordProjectChosen (project); }
    /** The naming dialog's Continue; without `proposed`, with the instrument
        name the dialog proposed. */
    static void onNamingContinue (Workspace& w, const std::vector<size_t>& captured, NoteNaming naming,
                                  const std::string& instrument, const std::vector<std::string>& names,
                                  const std::vector<int>& roots, const std::string* proposed = nullptr)
    {
        w.onNamingContinue (captured, naming, instrument, names, roots, proposed != nullptr ? *proposed : instrument);
    }
    static void onRowMappingChanged (Workspace& w, const std::vector<size_t>& captured, size_t item,
                                     const SampleMapping& mapping)
    {
        w.onRowMappingChanged (captured, item, mapping);
    }

    /** The instrument export job on the calling thread, as the starter would
        run it, with the cancel flag as given. */
    static void runExportAllHere (Workspace& w, const juce::File& target, bool cancel)
    {
        if (! w.exportPending)
            return;
        w.exportPending = false;
        const auto job = w.takeInstrumentExport (target);
        w.cancelRequested = cancel;
        w.exportAllJob (job);
        w.cancelRequested = false;
        w.timerCallback();
    }

    static bool exportPending (Workspace& w) { return w.exportPending; }
    static size_t exportRowCount (Workspace& w) { return w.exportRows.size(); }
    static const std::vector<size_t>& exportRowIndices (Workspace& w) { return w.exportRowIndices; }
    static const std::optional<std::vector<size_t>>& includedExportItems (Workspace& w) { return w.includedExportItems; }
    static bool namesConfirmed (Workspace& w) { return w.exportNamesConfirmed; }
    static void confirmNames (Workspace& w) { w.exportNamesConfirmed = true; }
    static bool nordReviewed (Workspace& w) { return w.nordMappingReviewed; }
    static bool velocityReviewed (Workspace& w) { return w.velocityMappingReviewed; }
    static int exportKind (Workspace& w) { return w.exportKind; }
    static const std::string& exportName (Workspace& w) { return w.exportName; }
    static juce::File& existingProject (Workspace& w) { return w.existingProject; }
    static const std::optional<DecentTemplate>& exportTemplate (Workspace& w) { return w.exportTemplate; }
    static bool hasChooser (Workspace& w) { return w.fileChooser != nullptr; }
    static void setOpenInstrumentName (Workspace& w, const std::string& name) { w.openInstrumentName = name; }
};
} // namespace quillmere
