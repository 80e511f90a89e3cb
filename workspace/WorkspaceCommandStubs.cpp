#include "workspace/Workspace.h"

// Commands of the Multisamples page whose work is not built yet. Their
// buttons, clicks and keys are wired already; until their work exists they
// do nothing (the review hand-over only closes a review it never opened).

namespace quillmere
{
void Workspace::loadRowForReview (int, bool) {}
void Workspace::startBatchAnalysis (bool) {}
void Workspace::showRemoveSilenceMenu() {}
void Workspace::togglePlaySelected() {}
void Workspace::auditionRow (size_t, int, int, const InstrumentEnvelope&) {}

void Workspace::commitEditorState (bool clearReviewRow)
{
    if (clearReviewRow)
        reviewRow = -1;
}

void Workspace::completeRowLoad (std::optional<SampleState>) {}
void Workspace::editSampleAssignment (int) {}
void Workspace::chooseRecordingForExport (int) {}
void Workspace::normalizeAll() {}
void Workspace::undoNormalizeAll() {}
void Workspace::showLibrary() {}
void Workspace::saveInstrumentToLibrary (bool) {}
void Workspace::addCurrentSample() {}
} // namespace quillmere
