// The container scan and the loop metadata read from its chunks, then the
// stream JUCE is given, read through from start to end.
#include "core/AudioContainer.h"
#include "core/CheckedAudioStream.h"
#include "core/LoopMetadata.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.wav");
    fuzz::survives ([&] { readLoopMetadata (path, scanAudioContainer (path)); });
    fuzz::survives ([&]
    {
        auto stream = openCheckedAudioStream (path);
        char buffer[997];
        while (stream->read (buffer, sizeof (buffer)) > 0) {}
    });
    return 0;
}
