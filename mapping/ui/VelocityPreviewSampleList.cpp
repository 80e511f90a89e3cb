#include "mapping/ui/VelocityPreviewSampleList.h"

namespace quillmere
{
SoundFontVelocityPreview::SampleList::SampleList (SoundFontVelocityPreview& o) : owner (&o)
{
    setName ("Sample list");
}

// The rows, their painting and their clicks come with the list's own view;
// until then the list has nothing to rebuild.
void SoundFontVelocityPreview::SampleList::refresh() {}

void SoundFontVelocityPreview::SampleList::syncSelection() {}
} // namespace quillmere
