/*
 * Raises or lowers the gains of all batch rows to a peak target, and takes that step back. The new
 * gains are first worked out and checked as a whole, then stored in a second pass that also
 * records the old ones for undo. Both operations change the rows under rowsMutex, release it, and
 * then pass the open row's level on to the editor session.
 */
#include "workspace/Workspace.h"

#include "core/CrossfadeRules.h"
#include "core/Session.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
/** A gain change smaller than this is no change. */
constexpr double gainTolerance = 1e-12;
/** A peak above full scale by more than rounding noise clips. */
constexpr double clipLevel = 1.00000001;
} // namespace

// Normalize All sets every row's gain in memory; nothing is written until an
// export. One level of undo, by row position.

void Workspace::normalizeAll()
{
    if (isBusy())
        return;
    const bool shared = normalizeModeBox.getSelectedId() == 1;
    const auto target = std::clamp (normalizeTargetSlider.getValue(), -60.0, 0.0);

    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if (rows.empty())
            return;

        // The loudest level counts the gains already set. The shared factor multiplies those
        // gains, so the balance between rows stays: with a factor of 2, gains of 1.0 and 0.5
        // become 2.0 and 1.0. Per file, the old gain plays no part.
        double loudest = 0.0;
        for (const auto& row : rows)
            loudest = std::max (loudest, row.peakLevel * row.state.normalize.gain);
        const auto sharedGain = normalizeGain (loudest, target);

        // Gains are collected here before any row is touched, so one row that would clip or get a
        // non-finite gain cancels the whole run. A peak of 0.9 with a gain of 1.2 gives 1.08 and
        // stops it.
        std::vector<double> gains;
        gains.reserve (rows.size());
        bool anyChange = false;
        for (const auto& row : rows)
        {
            const auto gain = shared ? sharedGain * row.state.normalize.gain : normalizeGain (row.peakLevel, target);
            if (! std::isfinite (gain) || gain * row.peakLevel > clipLevel)
            {
                statusText = "Unable to normalize without clipping.";
                repaint();
                return;
            }
            anyChange = anyChange || std::abs (gain - row.state.normalize.gain) > gainTolerance;
            gains.push_back (gain);
        }
        if (! anyChange)
        {
            statusText = "Already at the selected Normalize target.";
            repaint();
            return;
        }

        // Reached only when some gain changes, so a press that finds the target already met keeps
        // the earlier undo step.
        normalizeUndoGains.clear();
        for (size_t i = 0; i < rows.size(); ++i)
        {
            auto& row = rows[i];
            auto& level = row.state.normalize;
            normalizeUndoGains.push_back (level.gain);
            level.targetDb = target;
            level.previewGain = gains[i];
            // Must run before the gain is overwritten; a row whose gain stays the same keeps the
            // undo gain it had.
            if (std::abs (level.gain - gains[i]) > gainTolerance)
                level.undoGain = level.gain;
            level.gain = gains[i];
            level.pending = false;
            row.state.unsaved = true;
            row.hasResult = true;
            row.status = "Normalized";
        }
    }

    undoNormalizeButton.setEnabled (true);
    statusText = shared ? "Normalized with one shared gain; quieter samples stay below the target. Per File matches Single."
                        : "Normalized each sample to the target, like Single. Undo to revert; Export All writes the audio.";
    // Takes rowsMutex itself, and a std::mutex cannot be locked twice by one thread, so the block
    // above has to end first.
    syncEditorNormalize();
    rowList.repaint();
    repaint();
}

void Workspace::undoNormalizeAll()
{
    if (isBusy() || normalizeUndoGains.empty())
        return;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        // Gains go back by position: a changed row set cannot take them.
        if (normalizeUndoGains.size() != rows.size())
            return;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            auto& row = rows[i];
            auto& level = row.state.normalize;
            level.gain = level.previewGain = normalizeUndoGains[i];
            level.pending = false;
            level.undoGain.reset();
            row.state.unsaved = true;
            row.status = "Normalize undone";
        }
        normalizeUndoGains.clear();
    }
    undoNormalizeButton.setEnabled (false);
    statusText = "Batch normalization undone.";
    syncEditorNormalize();
    rowList.repaint();
    repaint();
}

void Workspace::syncEditorNormalize()
{
    const auto open = showingMultisamples ? playingRow : reviewRow;
    if (open < 0)
        return;
    // The level is copied under the lock, so the session is called without holding it.
    NormalizeState level;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if ((size_t) open >= rows.size())
            return;
        level = rows[(size_t) open].state.normalize;
    }
    session->setNormalizeState (level);
}
} // namespace quillmere
