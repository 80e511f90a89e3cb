#include "mapping/ui/VelocityPreviewWaveform.h"

#include "core/AudioFileLoading.h"

namespace quillmere
{
SoundFontVelocityPreview::SampleWaveform::SampleWaveform (SoundFontVelocityPreview& o) : owner (&o)
{
    setName ("Sample waveform");
}

void SoundFontVelocityPreview::SampleWaveform::showSelected()
{
    const auto selected = owner->selectedEntry;
    if (selected == shownEntry)
        return;

    shownEntry = selected;
    audio.reset();
    if (selected < owner->entries.size())
    {
        const auto& item = owner->items[owner->entries[selected].itemIndex];
        if (item.state.file != nullptr)
            audio = item.state.file;
        else
        {
            try
            {
                audio = loadAudioFile (item.media);
            }
            catch (...)
            {
                // An unreadable file only leaves the view empty; the mapping
                // can still be reviewed without it.
            }
        }
    }
    repaint();
}
} // namespace quillmere
