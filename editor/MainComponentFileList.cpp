/*
 * Builds the rows of the side panel's file list from the recent or favourite files and opens the
 * row that is clicked. The list box methods read visibleFiles by row, so refreshFileList has to
 * run after a change to the source lists, the search text or the chosen tab.
 */
#include "editor/MainComponent.h"

#include "editor/EditorFileRules.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillmere
{
void MainComponent::refreshFileList()
{
    visibleFiles.clear();

    const auto& source = showFavorites ? favoriteFiles : recentFiles;
    const auto search = searchField.getText();
    // Only the file name is searched, not its folder: "pad" finds "SoftPad.wav" but not
    // "Pads/kick.wav".
    for (const auto& file : source)
        if (search.isEmpty() || file.getFileName().containsIgnoreCase (search))
            visibleFiles.push_back (file);

    // Each file is measured once per page: rebuilding on every keystroke of
    // the search must not reopen files.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& file : visibleFiles)
        if (durationCache.find (file) == durationCache.end())
            durationCache.emplace (file, filerules::durationText (file, formats));

    // No notification is sent, since a click on these buttons calls showFileList, which would lead
    // back into this method.
    filesButton.setToggleState (! showFavorites, juce::dontSendNotification);
    favoritesButton.setToggleState (showFavorites, juce::dontSendNotification);

    fileList.updateContent();
    fileList.repaint();
    repaint();
}

int MainComponent::getNumRows()
{
    return (int) visibleFiles.size();
}

void MainComponent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    // A single click opens.
    if (row >= 0 && row < (int) visibleFiles.size() && ! state.busy)
        openFileWithPrompt (visibleFiles[(size_t) row]);
}
} // namespace quillmere
