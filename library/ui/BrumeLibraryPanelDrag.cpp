// Performances travel between the two build-mode panels by drag and drop; the
// copy runs as a job of the panel they are dropped on.

#include "library/ui/BrumeLibraryPanel.h"

#include "library/LibraryAudioStore.h"

namespace quillmere
{
juce::var BrumeLibraryPanel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    if (isInstrumentLibrary || ! idle() || rows.size() != 1)
        return {};
    const int row = rows[0];
    if (rowToPerformance (row) < 0 || rowToSample (row) >= 0)
        return {};
    return juce::String (dragPrefix) + juce::String (row);
}

BrumeLibraryPanel* BrumeLibraryPanel::dragSourcePanel (const SourceDetails& details) const
{
    auto* source = details.sourceComponent.get();
    if (source == nullptr)
        return nullptr;
    if (auto* panel = dynamic_cast<BrumeLibraryPanel*> (source))
        return panel;
    return source->findParentComponentOfClass<BrumeLibraryPanel>();
}

bool BrumeLibraryPanel::isInterestedInDragSource (const SourceDetails& details)
{
    if (isInstrumentLibrary || ! idle())
        return false;
    const auto* source = dragSourcePanel (details);
    return source != nullptr && source != this && ! source->isInstrumentLibrary && source->idle()
        && details.description.toString().startsWith (dragPrefix);
}

void BrumeLibraryPanel::itemDragEnter (const SourceDetails& details)
{
    dragHover = isInterestedInDragSource (details);
    repaint();
}

void BrumeLibraryPanel::itemDragExit (const SourceDetails&)
{
    dragHover = false;
    repaint();
}

void BrumeLibraryPanel::itemDropped (const SourceDetails& details)
{
    dragHover = false;
    repaint();
    if (! isInterestedInDragSource (details))
        return;

    const auto* source = dragSourcePanel (details);
    const auto text = details.description.toString().fromFirstOccurrenceOf (":", false, false);
    const auto index = text.getLargeIntValue();
    if (index < 0 || index >= static_cast<juce::int64> (source->library->performances.size()))
        return;

    // The job copies from the library as it is now: later edits of the source
    // panel do not reach it. The copy shares the source's working folder, so
    // no audio is duplicated before the job itself copies it.
    auto from = std::make_shared<const BrumeLibrary> (*source->library);
    runLibraryJob (
        [from, performance = static_cast<size_t> (index)] (BrumeLibrary& target) {
            copyPerformanceBetweenLibraries (target, *from, performance);
        },
        "Performance copied with all samples and Yamaha data. Save this library to keep it.", nullptr);
}
} // namespace quillmere
