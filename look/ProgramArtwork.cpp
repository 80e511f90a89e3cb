/*
 * Decodes the embedded logo on the first call and returns a reference to that same image
 * afterwards.
 */
#include "look/ProgramArtwork.h"

#include "QuillmereArtwork.h"

namespace quillmere
{
const juce::Image& programLogo()
{
    static const juce::Image logo = juce::ImageFileFormat::loadFrom (QuillmereArtwork::Logo_png,
                                                                     (size_t) QuillmereArtwork::Logo_pngSize);
    return logo;
}
} // namespace quillmere
