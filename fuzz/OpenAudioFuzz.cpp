// Opening an audio file as the editor does: fingerprint, container scan,
// loop metadata, JUCE's reader over the checked stream, the whole decode.
#include "core/AudioFileLoading.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.wav");
    fuzz::survives ([&] { loadAudioFile (path); });
    return 0;
}
