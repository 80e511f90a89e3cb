#include "workspace/Workspace.h"

#include "core/CrossfadeRules.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillmere
{
namespace
{
const char* const audioExtensions = "wav;aif;aiff;aifc";

/** A failure of the folder walk, told with the system's own words. */
[[noreturn]] void walkFailed (const std::error_code& error, const std::filesystem::path& where)
{
    throw std::runtime_error (error.message() + (where.empty() ? std::string() : ": " + where.u8string()));
}

/** Adds the audio files inside `folder` and its subfolders. Links are never
    followed, folders that may not be opened are skipped, an entry that
    vanished during the walk is ignored; any other error ends the walk. */
void collectFolder (const juce::File& folder, const std::atomic<bool>& cancel, std::vector<juce::File>& found)
{
    namespace fs = std::filesystem;
    const auto root = toStdPath (folder);
    std::error_code error;
    fs::recursive_directory_iterator walk (root, fs::directory_options::skip_permission_denied, error);
    if (error)
        walkFailed (error, root);

    for (const fs::recursive_directory_iterator end; walk != end; walk.increment (error))
    {
        if (error)
            walkFailed (error, root);
        if (cancel)
            return;

        const auto status = walk->symlink_status (error);
        if (error)
        {
            if (error == std::errc::no_such_file_or_directory)
            {
                error.clear();
                continue;
            }
            walkFailed (error, walk->path());
        }
        if (! fs::is_regular_file (status))
            continue;
        const juce::File file (juce::String::fromUTF8 (walk->path().u8string().c_str()));
        if (file.hasFileExtension (audioExtensions))
            found.push_back (file);
    }
    if (error)
        walkFailed (error, root);
}

/** The audio files the given files and folders hold, sorted, each once. */
std::vector<juce::File> scanCandidates (const juce::Array<juce::File>& entries, const std::atomic<bool>& cancel)
{
    std::vector<juce::File> found;
    for (const auto& entry : entries)
    {
        if (cancel)
            break;
        if (entry.isDirectory())
            collectFolder (entry, cancel, found);
        else if (entry.existsAsFile() && entry.hasFileExtension (audioExtensions))
            found.push_back (entry);
    }
    std::sort (found.begin(), found.end());
    found.erase (std::unique (found.begin(), found.end()), found.end());
    return found;
}

/** A new row for a recording: its hints, then, when the file loads, its
    facts, peak and stored loop data; otherwise the load's error. Nothing is
    detected or searched, and the decoded audio is not kept. Throws only when
    the hints cannot be read. */
BatchRow scanRecording (const juce::File& file, const std::atomic<bool>* cancel)
{
    BatchRow row;
    row.file = file;
    const auto path = toStdPath (file);
    row.hints = readMappingHints (path);

    BatchAnalysisOptions loadOnly;
    loadOnly.trim = false;
    loadOnly.findLoop = false;
    loadOnly.bounds.gate = false;
    try
    {
        auto state = analyzeFile (path, loadOnly, cancel);
        row.setFileFacts (*state.file);
        row.peakLevel = processedPeakLevel (state);
        state.file.reset();
        row.state = std::move (state);
        row.status = "Not analyzed";
    }
    catch (const std::exception& e)
    {
        row.status = std::string ("Error: ") + e.what();
    }
    return row;
}
} // namespace

void Workspace::chooseFilesToAdd (bool folder)
{
    if (isBusy())
        return;

    fileChooser = std::make_unique<juce::FileChooser> (folder ? "Add audio folder" : "Add audio files", juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.aifc", true);
    const auto flags = folder ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                              : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::canSelectMultipleItems;
    juce::Component::SafePointer<Workspace> page (this);
    fileChooser->launchAsync (flags, [page] (const juce::FileChooser& chooser)
    {
        if (page != nullptr)
            page->addFiles (chooser.getResults());
    });
}

void Workspace::addFiles (const juce::Array<juce::File>& files)
{
    if (isBusy())
        return;

    // A scan ends the chance to undo the last Normalize All.
    normalizeUndoGains.clear();
    session->requestPlayback (TransportCommand::stop);
    rowLoadInProgress = false;
    startJob ("Loading sample waveforms...", 0, [this, files] { scanFilesJob (files); });
}

void Workspace::scanFilesJob (const juce::Array<juce::File>& files)
{
    try
    {
        const auto candidates = scanCandidates (files, cancelRequested);
        jobTotal = (int32_t) std::min (candidates.size(), (size_t) INT32_MAX);

        for (const auto& file : candidates)
        {
            if (cancelRequested)
                break;
            {
                const std::lock_guard<std::mutex> lock (rowsMutex);
                const bool listed = std::any_of (rows.begin(), rows.end(),
                                                 [&file] (const BatchRow& row) { return row.file == file; });
                if (listed)
                {
                    ++jobDone;
                    continue;
                }
            }

            auto row = scanRecording (file, &cancelRequested);
            {
                const std::lock_guard<std::mutex> lock (rowsMutex);
                scannedRows.push_back (std::move (row));
            }
            ++jobDone;
        }
    }
    catch (const std::exception& e)
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        jobMessage = std::string ("Folder scan stopped: ") + e.what();
    }
}
} // namespace quillmere
