#pragma once

#include "mapping/ui/SoundFontVelocityPreview.h"

namespace quillmere
{
/** The preview's searchable list of samples, one row per mapping entry, which
    follows and sets the dialog's selected entry. */
class SoundFontVelocityPreview::SampleList : public juce::Component
{
public:
    explicit SampleList (SoundFontVelocityPreview& owner);

    /** Rebuilds the rows after the entries or the search text changed. */
    void refresh();

    /** Shows the dialog's selected entry as the selected row. */
    void syncSelection();

private:
    SoundFontVelocityPreview* owner = nullptr;
};
} // namespace quillmere
