#pragma once

#include "core/SampleState.h"
#include "export/InstrumentExportTarget.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace quillmere
{
/** The title of the mapping preview window an instrument export shows:
    "Nord Export - Mapping Preview", "SoundFont Velocity Preview",
    "Yamaha Library Preview" or "Decent Sampler Preview". */
juce::String mappingPreviewTitle (InstrumentExportTarget target);

/** The key x velocity preview for a SoundFont, Yamaha library or Decent
    Sampler export of `items`: Yamaha rules for a Yamaha library, Decent
    Sampler mode (a design is chosen before the export goes on) for a Decent
    Sampler preset. Throws as the preview's constructor does. */
std::unique_ptr<SoundFontVelocityPreview> makeVelocityPreview (std::vector<ExportItem> items,
                                                               InstrumentExportTarget target);

/** Tells the person that the mapping preview of an export could not be
    built: a warning titled "Nord Mapping Preview" (Nord projects) or
    "SoundFont Velocity Preview" (every other target) with `message`. */
void showPreviewFailure (InstrumentExportTarget target, const juce::String& message);
}
