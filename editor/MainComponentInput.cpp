#include "editor/MainComponent.h"

#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/CandidateList.h"

namespace quillmere
{
namespace
{
bool isOneAudioFile (const juce::StringArray& files)
{
    return files.size() == 1 && juce::File (files[0]).hasFileExtension ("wav;aif;aiff;aifc");
}

bool isInsideTextField (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}
} // namespace

// Drags and drops: one WAV, AIFF or AIFF-C file at a time, never while the
// Session is loading or saving (fresh snapshots, not the 30 Hz copy), and
// never while a Multisamples row is open for review.

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! reviewMode && ! session->snapshot().busy && isOneAudioFile (files);
}

void MainComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    dragOver = false;
    repaint();

    if (reviewMode || session->snapshot().busy || ! isOneAudioFile (files))
        return;
    if (! session->snapshot().busy)
        openFileWithPrompt (juce::File (files[0]));
}

//==============================================================================
bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    return keyPressed (key, juce::Component::getCurrentlyFocusedComponent());
}

bool MainComponent::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::spaceKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    // Space types a blank in text fields.
    if (isInsideTextField (originatingComponent))
        return false;

    // Auto-repeat while held toggles nothing more.
    if (spaceHeld)
        return true;
    spaceHeld = true;

    if (isVisible() && session->snapshot().file != nullptr && ! session->snapshot().busy)
        session->requestPlayback (TransportCommand::togglePlay);
    return true;
}

bool MainComponent::keyStateChanged (bool isKeyDown)
{
    return keyStateChanged (isKeyDown, juce::Component::getCurrentlyFocusedComponent());
}

bool MainComponent::keyStateChanged (bool, juce::Component*)
{
    if (! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
    return false;
}

//==============================================================================
void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    // Only clicks on the page's own background arrive here: the painted
    // candidate rows play the clicked candidate.
    const float x = e.position.x * (float) canvasWidth / (float) getWidth();
    const float y = e.position.y * (float) canvasHeight / (float) getHeight();
    using namespace candidatelist;
    if (x < (float) left || x > (float) (left + width) || y < (float) top || y >= (float) bottom)
        return;
    if (state.analysisResult == nullptr || state.analysisResult->candidates.empty())
        return;

    const int selected = state.selectedCandidate;
    const int clicked = firstVisible (selected) + (int) ((y - (float) top) / (float) rowHeight);
    if (clicked < (int) state.analysisResult->candidates.size())
        session->playCandidate (clicked - selected);
}

void MainComponent::fileDoubleClicked (const juce::File& file)
{
    if (file.existsAsFile() && ! reviewMode && ! state.busy)
        openFileWithPrompt (file);
}
} // namespace quillmere
