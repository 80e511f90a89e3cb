#pragma once

#include "core/AudioFileModel.h"
#include "mapping/PreviewWaveform.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere
{
/** The audio of the preview's selected sample: the whole file or its loop
    (the loop in effect, a chosen loop candidate's while one is used), with
    the loop region, a time scale, and one min / max line per pixel column of
    the first channel read afresh on every paint. */
class SoundFontVelocityPreview::SampleWaveform : public juce::Component
{
public:
    static constexpr size_t noEntry = std::numeric_limits<size_t>::max();

    explicit SampleWaveform (SoundFontVelocityPreview& owner);

    /** Takes the selected entry's audio when the selection moved to another
        entry: the item's loaded file, else its media file decoded now. A file
        that cannot be decoded leaves the waveform empty, without a message. */
    void showSelected();

    /** Forgets which entry is shown, so that the next `showSelected` reloads
        (the entries moved: a removal or an undo). */
    void resetShownEntry() noexcept { shownEntry = noEntry; }

    size_t entryShown() const noexcept { return shownEntry; }
    const std::shared_ptr<const AudioFileModel>& audioShown() const noexcept { return audio; }

    /** The frames the view shows: the selected entry's loop in effect in the
        Loop view when it lies inside the audio, else the whole file; none
        without audio. */
    std::optional<FrameRange> framesShown() const;

    void paint (juce::Graphics&) override;

private:
    SoundFontVelocityPreview* owner = nullptr;
    size_t shownEntry = noEntry;
    std::shared_ptr<const AudioFileModel> audio;
    /** Scratch for one paint's columns, kept only to spare an allocation. */
    std::vector<ColumnPeak> columns;
};
} // namespace quillmere
