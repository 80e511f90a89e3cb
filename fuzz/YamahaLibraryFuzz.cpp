// QuillmereYamaha's library reader, whole and waveforms only.
#include "fuzz/FuzzInput.h"
#include "yamaha-tool/YsfcReader.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const yamaha::Bytes bytes (data, data + size);
    fuzz::survives ([&] { yamaha::readYsfcLibraryBytes (bytes, false); });
    // A second guard of its own, so the other reading mode gets the same bytes even after the
    // first refused them.
    fuzz::survives ([&] { yamaha::readYsfcLibraryBytes (bytes, true); });
    return 0;
}
