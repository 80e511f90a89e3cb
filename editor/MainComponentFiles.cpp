/*
 * Carries out the page's file actions: opening, saving a copy, reverting, removing, and keeping
 * the recent, favourite and library lists. Questions go through ask and file dialogs through
 * launchChooser; both answer later and drop the answer if the page has gone. Because the session
 * can change while a dialog is open, the steps that save or remove take a new snapshot and compare
 * it with the file they started from. Changes to the lists end in refreshFileList, which rebuilds
 * the visible rows.
 */
#include "editor/MainComponent.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "editor/EditorFileRules.h"

#include <algorithm>

namespace quillmere
{
using namespace filerules;

namespace
{
const char* const audioPatterns = "*.wav;*.aif;*.aiff;*.aifc";
const char* const audioExtensions = "wav;aif;aiff;aifc";
} // namespace

// Connects the buttons, search field, drop area and waveform to the methods below. The lambdas
// capture this directly, since they are stored in members of the page itself.
void MainComponent::wireFileActions()
{
    filesButton.onClick = [this] { showFileList (false); };
    favoritesButton.onClick = [this] { showFileList (true); };
    placesButton.onClick = [this] { chooseLibraryFolder(); };
    clearRecentButton.onClick = [this] { clearRecentFiles(); };
    searchField.onTextChange = [this] { refreshFileList(); };

    dropArea.onClick = [this] { chooseFileToOpen(); };
    openButton.onClick = [this] { chooseFileToOpen(); };
    addAudioButton.onClick = [this] { chooseFileToOpen(); };
    waveform.onOpenRequest = [this]
    {
        // In review mode an open request from the waveform is ignored.
        if (! reviewMode)
            chooseFileToOpen();
    };

    saveAsButton.onClick = [this] { chooseCopyTarget ({}); };
    exportButton.onClick = [this] { showExportMenu(); };
    revertButton.onClick = [this] { revertToSaved(); };
    removeFileButton.onClick = [this] { removeFile(); };
}

//==============================================================================
void MainComponent::ask (const juce::MessageBoxOptions& options, std::function<void (int)> onAnswer)
{
    juce::Component::SafePointer<MainComponent> page (this);
    juce::AlertWindow::showAsync (options, [page, onAnswer = std::move (onAnswer)] (int answer)
    {
        if (page != nullptr && onAnswer != nullptr)
            onAnswer (answer);
    });
}

// The chooser is held in a member because it has to stay alive while its asynchronous dialog is
// open. Exactly one of the two callbacks follows an answer if the page still exists; onCancelled
// may be left out, onChosen may not.
void MainComponent::launchChooser (std::unique_ptr<juce::FileChooser> chooser, int flags,
                                   std::function<void (const juce::File&)> onChosen, std::function<void()> onCancelled)
{
    // One chooser at a time: the old one goes before the new one opens.
    pendingChooser.reset();
    pendingChooser = std::move (chooser);

    juce::Component::SafePointer<MainComponent> page (this);
    pendingChooser->launchAsync (flags, [page, onChosen = std::move (onChosen),
                                         onCancelled = std::move (onCancelled)] (const juce::FileChooser& c)
    {
        const auto result = c.getResult();
        if (page == nullptr)
            return;
        // JUCE returns an empty File when the dialog is cancelled.
        if (result != juce::File())
            onChosen (result);
        else if (onCancelled != nullptr)
            onCancelled();
    });
}

//==============================================================================
void MainComponent::chooseFileToOpen()
{
    launchChooser (std::make_unique<juce::FileChooser> ("Open audio file", juce::File(), audioPatterns, true),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [this] (const juce::File& file)
                   {
                       // A name typed into the dialog need not exist, so it is tested before any
                       // question about discarding edits is asked.
                       if (file.existsAsFile())
                           openFileWithPrompt (file);
                   });
}

void MainComponent::openFileWithPrompt (const juce::File& file)
{
    // A text field being edited commits when it loses the focus, before the
    // state is read.
    grabKeyboardFocus();

    // A moved or typed loop point and a previewed candidate are shown, not
    // kept: loading another file would drop them as surely as unsaved edits.
    const auto path = toPath (file);
    // With nothing to lose the file loads without a question. Otherwise the path is copied into
    // the callback and loaded only on "Discard and Open".
    if (! session->snapshot().hasEditsNotKept())
    {
        session->requestLoad (path);
        return;
    }

    ask (juce::MessageBoxOptions()
             .withIconType (juce::MessageBoxIconType::QuestionIcon)
             .withTitle ("Discard loop edits?")
             .withMessage ("Opening another file discards unsaved loop and crossfade edits. "
                           "The original audio file has not been changed.")
             .withButton ("Discard and Open")
             .withButton ("Cancel"),
         [this, path] (int answer)
         {
             if (answer == 1)
                 session->requestLoad (path);
         });
}

//==============================================================================
bool MainComponent::canSaveCopyOf (const AudioFileModel* model) const
{
    // Compares the model's address, not its path, so the same file loaded again as a new model
    // counts as a different sample. The null test comes first because two null pointers would
    // otherwise match when no file is open.
    const auto s = session->snapshot();
    return model != nullptr && s.file.get() == model && ! s.busy && ! s.jobRunning && ! s.candidateInUse
        && ! s.normalize.pending;
}

// An empty proposal comes from the buttons and the Export menu; saveAsCopy passes a free name when
// the person wants to choose again after a clash.
void MainComponent::chooseCopyTarget (const juce::File& proposal)
{
    grabKeyboardFocus();

    const auto s = session->snapshot();
    if (! canSaveCopyOf (s.file.get()))
        return;

    // The file model travels through every step, so a different sample
    // loaded in between is noticed before anything is written.
    std::shared_ptr<const AudioFileModel> model = s.file;
    const auto extension = toFile (model->path).getFileExtension();

    launchChooser (std::make_unique<juce::FileChooser> ("Save a new audio copy (original format)",
                                                        copyTargetProposal (s, proposal), "*" + extension, true),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                   [this, model] (const juce::File& target) { saveAsCopy (target, model); });
}

// Writes nothing itself: it settles on a name that is not taken and then asks the session to save.
// The shared pointer keeps the model alive during the dialogs, so its address cannot be reused by
// another model and fool canSaveCopyOf.
void MainComponent::saveAsCopy (const juce::File& target, std::shared_ptr<const AudioFileModel> model)
{
    if (target == juce::File())
        return;

    if (! canSaveCopyOf (model.get()))
    {
        ask (juce::MessageBoxOptions()
                 .withIconType (juce::MessageBoxIconType::InfoIcon)
                 .withTitle ("Save As")
                 .withMessage ("The sample or its save state changed. Choose Save As again to save the current sample.")
                 .withButton ("OK"),
             nullptr);
        return;
    }

    // The copy is written in the source's format, whatever was typed.
    const auto file = target.withFileExtension (toFile (model->path).getFileExtension());

    // Tested after the extension is corrected, because that is the name to be written: "take.txt"
    // for a WAV source becomes "take.wav", which may exist even if "take.txt" does not.
    if (somethingAt (file))
    {
        const auto free = uniqueCopyName (file);
        ask (juce::MessageBoxOptions()
                 .withIconType (juce::MessageBoxIconType::NoIcon)
                 .withTitle ("Save a new copy")
                 .withMessage ("\"" + file.getFileName() + "\" already exists.\n\nSave your changes as \""
                               + free.getFileName() + "\" in the same folder?\n\nThe existing file will be kept.")
                 .withButton ("Save Copy")
                 .withButton ("Choose Name...")
                 .withButton ("Cancel"),
             [this, free, model] (int answer)
             {
                 // The sample may have changed while the question was open, in which case the
                 // answer is dropped.
                 if (! canSaveCopyOf (model.get()))
                     return;
                 // Going through the whole method again tests the free name once more, as another
                 // file may have taken it while the question was open. In that case a new name is
                 // offered.
                 if (answer == 1)
                     saveAsCopy (free, model);
                 else if (answer == 2)
                     chooseCopyTarget (free);
             });
        return;
    }

    session->requestSave (toPath (file), false);
}

//==============================================================================
void MainComponent::confirmDiscardEdits (std::function<void()> action)
{
    grabKeyboardFocus();

    if (! session->snapshot().hasEditsNotKept())
    {
        action();
        return;
    }

    ask (juce::MessageBoxOptions()
             .withIconType (juce::MessageBoxIconType::InfoIcon)
             .withTitle ("Discard unsaved edits?")
             .withMessage ("Loop and crossfade edits will be discarded. No audio file will be deleted.")
             .withButton ("Discard")
             .withButton ("Cancel"),
         [action = std::move (action)] (int answer)
         {
             if (answer == 1)
                 action();
         });
}

void MainComponent::revertToSaved()
{
    if (state.file == nullptr)
        return;
    // The path is copied into the lambda, since state may describe another file by the time the
    // question is answered. Reverting is a fresh load of that path.
    confirmDiscardEdits ([this, path = state.file->path] { session->requestLoad (path); });
}

void MainComponent::removeFile()
{
    if (state.file == nullptr || state.busy)
        return;
    // removeCurrentFile gets the path captured here and compares it with the file open at that
    // time.
    confirmDiscardEdits ([this, path = state.file->path] { removeCurrentFile (path); });
}

void MainComponent::removeCurrentFile (const std::filesystem::path& captured)
{
    // The prompt may have waited while another file was opened.
    const auto s = session->snapshot();
    if (s.file == nullptr || s.busy || ! samePath (s.file->path, captured))
        return;

    // Closes the sample and takes it off the recent list; the file on disk and the favourites are
    // left alone.
    session->closeFile();

    const auto removed = toFile (captured);
    // std::remove only moves the other entries forward; erase then cuts off the tail. If the file
    // is not listed, nothing is erased.
    recentFiles.erase (std::remove (recentFiles.begin(), recentFiles.end(), removed), recentFiles.end());

    refreshFileList();
    // Called after closeFile so that the page shows the session without its file.
    refreshFromSession();
}

//==============================================================================
void MainComponent::chooseLibraryFolder()
{
    launchChooser (std::make_unique<juce::FileChooser> ("Choose library folder", libraryList.getDirectory(),
                                                        juce::String(), true),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                   [this] (const juce::File& folder)
                   {
                       // Anything that is not an existing folder is ignored, and the library stays
                       // where it was.
                       if (folder.isDirectory())
                           openLibraryFolder (folder);
                   });
}

void MainComponent::openLibraryFolder (const juce::File& folder)
{
    libraryList.setDirectory (folder, true, true);

    // Every audio file of the folder joins the recent list, however many.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
    // Sorted first so that new entries join the recent list in a fixed order and not in the order
    // the file system returns them.
    files.sort();
    for (const auto& file : files)
        if (file.hasFileExtension (audioExtensions)
            && std::find (recentFiles.begin(), recentFiles.end(), file) == recentFiles.end())
            recentFiles.push_back (file);

    // The new files went into the recent list, so that list is shown; under favourites they would
    // not be seen.
    showFavorites = false;
    refreshFileList();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The tree redraws only itself for a new listing; drawn alone, its area
    // comes out a shade off the page's background at its edge, which the
    // page's own repaint puts right.
    repaint();
}

void MainComponent::showFileList (bool favorites)
{
    showFavorites = favorites;
    refreshFileList();
}

void MainComponent::toggleCurrentFavorite()
{
    if (state.file == nullptr)
        return;

    const auto file = toFile (state.file->path);
    const auto found = std::find (favoriteFiles.begin(), favoriteFiles.end(), file);
    // Works as a switch: a listed file is taken out, and one not yet listed is added at the end.
    if (found != favoriteFiles.end())
        favoriteFiles.erase (found);
    else
        favoriteFiles.push_back (file);
    refreshFileList();
}

void MainComponent::clearRecentFiles()
{
    // Only the list is emptied; the open sample and the favourites stay.
    recentFiles.clear();
    refreshFileList();
    repaint();
}
} // namespace quillmere
