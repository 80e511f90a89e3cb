/*
 * Turns an export target into the title, the rule set and the failure text of its mapping preview.
 * SoundFont, Yamaha library and Decent Sampler exports share one velocity preview class and differ
 * only in a constructor flag and a mode call.
 */
#include "mapping/ui/InstrumentPreviews.h"

namespace quillmere
{
juce::String mappingPreviewTitle (InstrumentExportTarget target)
{
    switch (target)
    {
        case nordProjectTarget: return "Nord Export - Mapping Preview";
        case yamahaLibraryTarget: return "Yamaha Library Preview";
        case decentSamplerTarget: return "Decent Sampler Preview";
        // Both targets leave the switch and take the SoundFont title below.
        case soundFontTarget:
        case noInstrumentTarget: break;
    }
    return "SoundFont Velocity Preview";
}

std::unique_ptr<SoundFontVelocityPreview> makeVelocityPreview (std::vector<ExportItem> items,
                                                               InstrumentExportTarget target)
{
    auto preview = std::make_unique<SoundFontVelocityPreview> (std::move (items), target == yamahaLibraryTarget);
    // The mode is set before the caller receives the preview, so it is never handed out half
    // configured.
    if (target == decentSamplerTarget)
        preview->useDecentSamplerExport();
    return preview;
}

void showPreviewFailure (InstrumentExportTarget target, const juce::String& message)
{
    // Returns at once; the warning is shown asynchronously.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (target == nordProjectTarget ? "Nord Mapping Preview"
                                                                              : "SoundFont Velocity Preview")
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  nullptr);
}
}
