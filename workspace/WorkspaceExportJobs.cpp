/*
 * Carries out an export once its preparation has asked the user everything it needs. Naming and
 * preview answers arrive on the message thread, are stored in the listed rows and the page's
 * flags, and lead back into the preparation. A chooser's answer then goes to one of two starters,
 * one for a single instrument and one for a folder of separate files, and counts only while
 * exportPending is set. The starter moves exportRows out under rowsMutex and gives them to a
 * worker job, which leaves its outcome in the row statuses and in jobMessage.
 */
#include "workspace/Workspace.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "export/ExportStaging.h"
#include "export/InstrumentExport.h"
#include "mapping/ExportNames.h"
#include "workspace/BatchExport.h"

#include <map>
#include <utility>

namespace quillmere
{
// The two export jobs work on the rows the preparation copied, moved out of
// the page; they touch `rows` only to set statuses, finding each listed row by
// the identity its copy kept (several rows may play one file).

void Workspace::exportCancelled()
{
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        exportRows.clear();
    }
    // The exchange empties rowsBeforeExport, so the same kept rows cannot be put back a second
    // time by a later cancel.
    putRowsBackAsKept (std::exchange (rowsBeforeExport, nullptr));
    statusText = "Export cancelled. No files written.";
    giveFocusToPage();
    repaint();
}

// Moves the prepared rows and the preview's kept rows out of the page, so that from here on the
// job owns both. The other settings are copied, because the page keeps them.
Workspace::InstrumentExportJob Workspace::takeInstrumentExport (const juce::File& target)
{
    InstrumentExportJob job;
    job.target = target;
    job.kind = static_cast<InstrumentExportTarget> (exportKind);
    job.existingProject = existingProject;
    job.design = exportTemplate;
    job.rowsBeforePreview = std::exchange (rowsBeforeExport, nullptr);
    const std::lock_guard<std::mutex> lock (rowsMutex);
    job.rows = std::move (exportRows);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    exportRows.clear();
    return job;
}

void Workspace::startExportAll (const juce::File& target)
{
    // Clearing the flag at once makes an answer count a single time; a second call returns here.
    if (! exportPending)
        return;
    exportPending = false;

    if (target == juce::File())
    {
        exportCancelled();
        return;
    }

    // The job is shared because std::function needs a copyable callable, and because this method
    // still needs the kept rows when the thread does not start. Once the job runs, putting them
    // back is up to exportAllJob.
    auto job = std::make_shared<const InstrumentExportJob> (takeInstrumentExport (target));
    if (! startJob ("Exporting all samples...", (int32_t) job->rows.size(), [this, job] { exportAllJob (*job); }))
        putRowsBackAsKept (job->rowsBeforePreview);
}

void Workspace::exportAllJob (const InstrumentExportJob& job)
{
    // Declared outside the try so that success and failure run through the same closing block,
    // which then sets statuses and messages once.
    std::string rowText, pageText, note;
    try
    {
        std::vector<ExportItem> items;
        items.reserve (job.rows.size());
        for (const auto& row : job.rows)
            items.push_back (exportItemOf (row));
        const auto existing = job.existingProject == juce::File() ? std::filesystem::path()
                                                                   : toStdPath (job.existingProject);

        note = exportInstrument (job.kind, items, toStdPath (job.target), existing, &cancelRequested, job.design);

        // The exporter gets the cancel flag but no counter, so progress jumps to the total when it
        // returns.
        jobDone = jobTotal.load();
        rowText = "Exported: " + job.target.getFileName().toStdString();
        pageText = "Exported all " + std::to_string (job.rows.size())
                 + " samples: " + job.target.getFullPathName().toStdString() + (note.empty() ? "" : " " + note);
    }
    catch (const std::exception& e)
    {
        rowText = std::string ("Error: ") + e.what();
        pageText = rowText;
        note = noteOf (e);
    }

    // Only the rows that went into the instrument: a row left out that plays
    // the same file was not exported.
    std::map<uint64_t, juce::File> exported;
    for (const auto& row : job.rows)
        exported.emplace (row.id, row.file);

    // Success is read back from the status text, so the wording of rowText in both branches must
    // stay in step with isExportedStatus.
    const bool written = isExportedStatus (rowText);
    const std::lock_guard<std::mutex> lock (rowsMutex);
    // Only a written export keeps what its preview published; the timer
    // shows the rows once the job has ended.
    if (! written && job.rowsBeforePreview != nullptr)
        putRowsBack (rows, *job.rowsBeforePreview);
    // A failed export leaves the changed name marked as not yet in a file, so the quit check still
    // reports it. The statuses below are set after the rows are put back, so the outcome is what
    // remains in them.
    exportNameChanged = exportNameChanged && ! written;
    for (auto& row : rows)
        if (const auto found = exported.find (row.id); found != exported.end() && found->second == row.file)
        {
            row.status = rowText;
            row.corrected = row.corrected && ! written;
        }
    jobMessage = pageText;
    jobNote = note;
}

//==============================================================================
void Workspace::startExport (const juce::File& folder)
{
    if (! exportPending)
        return;
    exportPending = false;

    // A cancelled chooser gives the empty file, which is not a directory, so it ends here too.
    if (! folder.isDirectory())
    {
        exportCancelled();
        return;
    }

    std::vector<BatchRow> exported;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        exported = std::move (exportRows);
        exportRows.clear();
    }
    // Counted before the vector is moved into the shared copy on the next line.
    const auto count = (int32_t) exported.size();
    auto taken = std::make_shared<const std::vector<BatchRow>> (std::move (exported));
    startJob ("Exporting " + juce::String (count) + " samples...", count,
              [this, folder, taken] { exportJob (folder, *taken); });
}

namespace
{
/** The name a row's file is written under: its export name, else its
    recording's name, made safe; a name that keeps nothing falls back to the
    recording's name and then to a numbered name, so that no file is left
    with an extension alone (a hidden file). */
std::string exportFileName (const BatchRow& row, size_t position)
{
    const auto stem = row.file.getFileNameWithoutExtension().toStdString();
    auto name = sanitizeExportName (row.state.name.empty() ? stem : row.state.name);
    if (name.empty())
        name = sanitizeExportName (stem);
    // The position counts from 0 and the name from 1: the third row becomes "Sample_3".
    if (name.empty())
        name = "Sample_" + std::to_string (position + 1);
    return name;
}
} // namespace

// Writes the rows one at a time, each in its own try, so a row that fails gets an error status and
// the rest go on. No lock is held while audio is loaded or written; setExportedRowStatus takes it
// briefly for each status.
void Workspace::exportJob (const juce::File& folder, const std::vector<BatchRow>& exported)
{
    int exportedCount = 0, failedCount = 0;
    for (size_t i = 0; i < exported.size(); ++i)
    {
        // A cancel takes effect between rows: the file being written is finished, and the rows not
        // reached keep their status.
        if (cancelRequested)
            break;
        const auto& row = exported[i];
        setExportedRowStatus (row, "Exporting...");

        try
        {
            if (row.sourceSha256.empty())
                throw std::runtime_error ("Source could not be loaded; analyze again.");

            auto state = row.state;
            state.file = loadAudioFile (toStdPath (row.file));
            // The row's settings belong to the audio that was loaded for it. A file replaced under
            // the same name would get them applied to different sound, so its hash must still
            // match.
            if (state.file->sha256 != row.sourceSha256)
                throw std::runtime_error ("Source changed; analyze again.");

            // Never over an existing file: the first free "name (n)" instead.
            const auto output = folder.getNonexistentChildFile (juce::String::fromUTF8 (exportFileName (row, i).c_str()),
                                                                row.file.getFileExtension());
            // Each file is written before the next row picks its name, so two rows both named
            // "Kick" become "Kick" and "Kick (2)".
            writeSampleAudio (std::move (state), toStdPath (output));
            setExportedRowStatus (row, "Exported: " + output.getFileName().toStdString());
            ++exportedCount;
        }
        catch (const std::exception& e)
        {
            setExportedRowStatus (row, std::string ("Error: ") + e.what());
            ++failedCount;
        }
        // Outside the try, so failed rows advance the progress as well.
        ++jobDone;
    }

    const auto total = (int) exported.size();
    auto message = "Exported " + std::to_string (exportedCount) + " of " + std::to_string (total) + " samples";
    if (failedCount > 0)
        message += "; " + std::to_string (failedCount) + " failed (see row status)";
    // Rows neither exported nor failed were never reached: of 10 rows with 6 exported and 1
    // failed, 10 - 1 - 6 = 3 are reported as cancelled.
    if (const auto cancelled = total - failedCount - exportedCount; cancelled > 0)
        message += "; " + std::to_string (cancelled) + " cancelled";
    message += ". Folder: " + folder.getFullPathName().toStdString();

    const std::lock_guard<std::mutex> lock (rowsMutex);
    jobMessage = message;
}

// Takes rowsMutex itself, so the caller must not hold it. A row removed from the list since the
// export began is not found, and nothing is changed.
void Workspace::setExportedRowStatus (const BatchRow& exported, const std::string& text)
{
    const std::lock_guard<std::mutex> lock (rowsMutex);
    if (auto* row = findRow (rows, exported.id, exported.file))
    {
        row->status = text;
        row->corrected = row->corrected && ! isExportedStatus (text);
    }
}

//==============================================================================
// The dialogs' answers (message thread).

void Workspace::onNamingContinue (const std::vector<size_t>& captured, NoteNaming noteNaming,
                                  const std::string& instrumentName, const std::vector<std::string>& sampleNames,
                                  const std::vector<int>& rootKeys, const std::string& proposedName)
{
    {
        // Held over the whole loop so that the index check and the write see the same rows. If the
        // number of names does not match, the rows stay as they are and just the instrument name
        // is taken.
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if (sampleNames.size() == captured.size())
            for (size_t i = 0; i < captured.size(); ++i)
            {
                // The rows changed under the dialog: keep what was written.
                if (captured[i] >= rows.size())
                    return;
                auto& row = rows[captured[i]];
                auto& state = row.state;
                // A copy of the optional, so that creating a mapping counts as a correction just
                // as changing one does.
                const auto mappingBefore = state.mapping;
                row.corrected = row.corrected || state.name != sampleNames[i];
                state.name = sampleNames[i];
                state.unsaved = true;
                if (noteNaming != 0 && i < rootKeys.size())
                {
                    // A row without a mapping gets one with both ranges open from 0 to 127; the
                    // lines below then mark its root as known and edited.
                    if (! state.mapping.has_value())
                        state.mapping = SampleMapping { rootKeys[i], 0, 127, 0, 127, 0 };
                    state.mapping->root = rootKeys[i];
                    state.mapping->rootKnown = true;
                    state.mapping->edited = true;
                }
                row.corrected = row.corrected || state.mapping != mappingBefore;
            }
        // A name the person gave the instrument is theirs until a file holds it.
        exportNameChanged = instrumentName != juce::String::fromUTF8 (proposedName.c_str()).trim().toStdString();
    }
    exportName = instrumentName;
    exportNamesConfirmed = true;
    // Called after the block above has released rowsMutex, which is not recursive, and after the
    // confirmed flag is set, since the preparation decides its next step from such answers.
    prepareInstrumentExport();
}

namespace
{
// Translates dialog positions into row indices, dropping positions out of range: with captured {2,
// 5, 7}, items {0, 2} give {2, 7}.
std::vector<size_t> rowsOfItems (const std::vector<size_t>& captured, const std::vector<size_t>& items)
{
    std::vector<size_t> included;
    for (auto item : items)
        if (item < captured.size())
            included.push_back (captured[item]);
    return included;
}
} // namespace

// The choice and the reviewed flag are stored before the flow goes on, because the preparation
// runs again from the stored answers. An empty choice is still stored as a list, which differs
// from no choice made.
void Workspace::onMappingItemsChosen (const std::vector<size_t>& captured, const std::vector<size_t>& items,
                                      RowsKept kept)
{
    includedExportItems = rowsOfItems (captured, items);
    velocityMappingReviewed = true;
    continueAfterPreviewExport (std::move (kept));
}

void Workspace::onNordItemsChosen (const std::vector<size_t>& captured, const std::vector<size_t>& items, RowsKept kept)
{
    includedExportItems = rowsOfItems (captured, items);
    nordMappingReviewed = true;
    continueAfterPreviewExport (std::move (kept));
}

// Checks two indices: the item against the captured list, then the captured row against the
// current rows, which may have become fewer since the callback was wired.
void Workspace::onRowMappingChanged (const std::vector<size_t>& captured, size_t item, const SampleMapping& mapping)
{
    if (item >= captured.size())
        return;
    const std::lock_guard<std::mutex> lock (rowsMutex);
    if (captured[item] >= rows.size())
        return;
    auto& row = rows[captured[item]];
    // What a preview publishes as it opens is its reading of the rows, not a
    // person's correction.
    if (! takingPublishedMappings && row.state.mapping != mapping)
        row.corrected = true;
    // Stored even while a preview publishes its opening mappings; that case differs only in
    // leaving the corrected flag alone.
    row.state.mapping = mapping;
    row.state.unsaved = true;
}

void Workspace::onNordProjectChosen (const juce::File& project)
{
    // The page may be destroyed before the queued call runs; the SafePointer then reads as null
    // and the answer is dropped.
    juce::Component::SafePointer<Workspace> page (this);
    juce::MessageManager::callAsync ([page, project]
    {
        if (page == nullptr || ! project.existsAsFile())
            return;
        page->existingProject = project;
        page->prepareInstrumentExport();
    });
}
} // namespace quillmere
