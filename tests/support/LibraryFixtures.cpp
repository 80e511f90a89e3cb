/*
 * Makes the inputs of the library tests: mapped samples over small WAV files, ZIP archives laid
 * out by hand, and a saved project. A project is changed by reading its entries with JUCE, editing
 * the manifest as JSON and storing the archive again through the raw writer, while the first save
 * goes through saveLibraryProject. The functions share no state but the files on disk, so a WAV or
 * project must be written before a call that reads it.
 */
#include "LibraryFixtures.h"

#include "ChunkWriter.h"
#include "SessionFixtures.h"
#include "core/AudioFileLoading.h"
#include "library/BrumeLibrary.h"
#include "library/LibraryProject.h"

#include <juce_core/juce_core.h>

#include <fstream>
#include <stdexcept>

namespace quillmere::test
{
ExportItem makeMappedItem (const std::filesystem::path& wav, int root, int low, int high, int lowVelocity,
                           int highVelocity)
{
    ExportItem item;
    item.media = wav;
    item.sha256 = computeFileFingerprint (wav);
    item.state.name = "Tone " + std::to_string (root);
    // The loop stays within the 2000 frames writeLibraryWav writes; an item over a shorter WAV
    // would need other figures.
    item.state.loop = { 0, 100, 1000, 2000 };
    item.state.hasLoop = true;
    SampleMapping mapping;
    mapping.root = root;
    mapping.lowKey = low;
    mapping.highKey = high;
    mapping.lowVelocity = lowVelocity;
    mapping.highVelocity = highVelocity;
    mapping.rootKnown = mapping.keyRangeSet = mapping.velocityRangeSet = true;
    mapping.loopOn = true;
    item.state.mapping = mapping;
    return item;
}

LibraryPerformance performanceOf (const std::string& name, std::vector<ExportItem> samples)
{
    LibraryPerformance performance;
    performance.name = name;
    performance.samples = std::move (samples);
    return performance;
}

std::filesystem::path writeLibraryWav (const std::filesystem::path& path)
{
    return writeTestWav (path, 2000, steadyTone);
}

void writeRawZip (const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries)
{
    Bytes out, directory;
    for (const auto& e : entries)
    {
        // Taken before the local header is appended, since the directory must point at the
        // header's first byte. A first entry "a" holding "xyz" takes 30 + 1 + 3 bytes, so the
        // second entry's offset is 34.
        const auto offset = out.size();
        const auto size = static_cast<uint32_t> (e.data.size());
        // A claimed size replaces the uncompressed size alone: 5 bytes claimed as 1000 are stated
        // as 5 stored and 1000 unpacked, in both headers, and a reader can still step over the
        // data.
        const auto stated = e.claimedSize.value_or (size);
        appendLE (out, 0x04034b50, 4);
        appendLE (out, 10, 2);
        appendLE (out, 0x0800, 2);
        appendLE (out, 0, 2);      // stored
        appendLE (out, 0, 4);      // time and date
        appendLE (out, 0, 4);      // crc: JUCE does not check it
        appendLE (out, size, 4);
        appendLE (out, stated, 4);
        appendLE (out, e.name.size(), 2);
        appendLE (out, 0, 2);
        appendText (out, e.name);
        appendText (out, e.data);

        appendLE (directory, 0x02014b50, 4);
        appendLE (directory, 0x0314, 2);
        appendLE (directory, 10, 2);
        appendLE (directory, 0x0800, 2);
        appendLE (directory, 0, 2);
        appendLE (directory, 0, 4);
        appendLE (directory, 0, 4);
        appendLE (directory, size, 4);
        appendLE (directory, stated, 4);
        appendLE (directory, e.name.size(), 2);
        appendLE (directory, 0, 2);
        appendLE (directory, 0, 2);
        appendLE (directory, 0, 2);
        appendLE (directory, 0, 2);
        // The upper half of this field carries the Unix mode, which tells a symbolic link from a
        // regular file; a link's data is then its target.
        appendLE (directory, e.symbolicLink ? 0xA1ED0000u : 0x81A40000u, 4);
        appendLE (directory, offset, 4);
        appendText (directory, e.name);
    }
    // Also taken before appending: the end record must state where the directory begins and how
    // long it is.
    const auto directoryOffset = out.size();
    out.insert (out.end(), directory.begin(), directory.end());
    appendLE (out, 0x06054b50, 4);
    appendLE (out, 0, 2);
    appendLE (out, 0, 2);
    appendLE (out, entries.size(), 2);
    appendLE (out, entries.size(), 2);
    appendLE (out, directory.size(), 4);
    appendLE (out, directoryOffset, 4);
    appendLE (out, 0, 2);

    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (out.data()), static_cast<std::streamsize> (out.size()));
    if (! file)
        throw std::runtime_error ("cannot write test archive");
}

std::vector<ZipEntrySpec> readZipEntries (const std::filesystem::path& path)
{
    juce::ZipFile zip (juce::File (juce::String (path.string())));
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        juce::MemoryBlock block;
        in->readIntoMemoryBlock (block);
        entries.push_back ({ zip.getEntry (i)->filename.toStdString(), block.toString().toStdString() });
        // Replaces the text just stored with the raw bytes, because the conversion through a
        // string would stop at a zero byte and spoil binary entries such as WAVs.
        entries.back().data.assign (static_cast<const char*> (block.getData()), block.getSize());
    }
    return entries;
}

// Entries other than "library.json" keep their bytes and order, and without a manifest `edit` is
// not called. A claimed size or link mark does not survive, as readZipEntries leaves both at their
// defaults.
void editProjectManifest (const std::filesystem::path& project, const std::function<void (juce::var&)>& edit)
{
    auto entries = readZipEntries (project);
    for (auto& e : entries)
        if (e.name == "library.json")
        {
            auto manifest = juce::JSON::parse (juce::String::fromUTF8 (e.data.data(), static_cast<int> (e.data.size())));
            edit (manifest);
            e.data = juce::JSON::toString (manifest).toStdString();
        }
    writeRawZip (project, entries);
}

std::filesystem::path writeSampleProject (const std::filesystem::path& folder)
{
    const auto wav = writeLibraryWav (folder / "tone.wav");
    BrumeLibrary library;
    library.name = "Sample Library";
    // The key ranges meet at 59 and 60, so the two samples cover keys 0 to 127 with no gap or
    // overlap.
    library.storePerformance ("Keys", { makeMappedItem (wav, 48, 0, 59), makeMappedItem (wav, 72, 60, 127) }, -1);
    const auto target = folder / "saved.qmlibrary";
    saveLibraryProject (library, target);
    return target;
}

std::string fakeSha (char digit)
{
    return std::string (64, digit);
}
}
