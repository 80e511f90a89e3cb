#pragma once

#include "core/AudioFileModel.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <limits>
#include <memory>

namespace quillmere
{
/** The audio of the preview's selected sample. */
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

private:
    SoundFontVelocityPreview* owner = nullptr;
    size_t shownEntry = noEntry;
    std::shared_ptr<const AudioFileModel> audio;
};
} // namespace quillmere
