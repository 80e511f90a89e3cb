// A library project's manifest, stored in an archive of its own, read with
// every check of the project reader.
#include "fuzz/FuzzInput.h"
#include "library/LibraryProject.h"

#include <juce_core/juce_core.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    juce::ZipFile::Builder archive;
    // A date ZIP can hold: JUCE shifts the years since 1980 without a check.
    archive.addEntry (new juce::MemoryInputStream (data, size, false), 0, "library.json", juce::Time (2024, 0, 1, 12, 0));
    juce::MemoryOutputStream zip;
    archive.writeToStream (zip, nullptr);

    const auto path = fuzz::writeFuzzInput ((const uint8_t*) zip.getData(), zip.getDataSize(), "manifest.qmlibrary");
    fuzz::survives ([&] { readLibraryProject (path); });
    return 0;
}
