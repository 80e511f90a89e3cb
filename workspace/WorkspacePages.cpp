#include "workspace/Workspace.h"

#include "core/PlaybackSnapshot.h"
#include "core/Session.h"

namespace quillmere
{
// The Session holds one sample. While the Multisamples page holds batch rows
// in it, the Single page's own sample waits in singleState and comes back
// when the Single page is shown again.

void Workspace::showSinglePage()
{
    if (isBusy())
        return;
    const auto current = session->snapshot();
    if (current.busy || current.jobRunning)
        return;

    const bool reviewWasOpen = reviewRow >= 0;
    commitEditorState (true);
    if (showingMultisamples || reviewWasOpen)
        session->replaceState (singleState);

    playingRow = -1;
    showingMultisamples = false;
    resized();
    giveFocusToPage();
    repaint();
}

void Workspace::showMultisamplesPage()
{
    if (isBusy())
        return;
    const auto current = session->snapshot();
    if (current.busy || current.jobRunning)
        return;

    if (! showingMultisamples)
    {
        if (reviewRow >= 0)
        {
            // The reviewed row stays in the Session, ready to play at once.
            playingRow = reviewRow;
            commitEditorState (true);
        }
        else
        {
            singleState = current;
            session->requestPlayback (TransportCommand::stop);
            playingRow = -1;
        }
    }

    showingMultisamples = true;
    resized();
    giveFocusToPage();
    repaint();
}
} // namespace quillmere
