#pragma once

#include "mapping/ui/SoundFontVelocityPreview.h"

namespace quillmere
{
/** The key × velocity map of the preview: one rectangle per zone of the
    sample group on show, over a key axis and a velocity axis, with a small
    keyboard underneath. It keeps no mapping of its own: it reads the dialog
    and changes the mapping only through the dialog's operations. */
class SoundFontVelocityPreview::VelocityMap : public juce::Component
{
public:
    explicit VelocityMap (SoundFontVelocityPreview& owner);

private:
    SoundFontVelocityPreview* owner = nullptr;
};
} // namespace quillmere
