#include "library/LibraryProjectArchive.h"

#include "core/TemporaryOutput.h"
#include "library/BrumeLibrary.h"
#include "library/LibraryProject.h"
#include "platform/FileSystem.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillmere
{
namespace
{
/** The most of an archive's end that is read into memory to list its entries:
    the central directory of the largest project, with room to spare. */
constexpr int64_t maxCentralDirectoryBytes = 16 * 1024 * 1024;
constexpr int copyBlockBytes = 65536;

[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

/** A file stream that refuses the one bulk read with which JUCE's ZIP reader
    loads the central directory when the archive claims an oversized one: a
    damaged or hostile end record could otherwise make it allocate up to the
    whole file. A refused read leaves the archive without entries. */
class BoundedArchiveStream final : public juce::InputStream
{
public:
    explicit BoundedArchiveStream (const juce::File& file) : input (file) {}

    bool openedOk() const { return input.openedOk(); }

    juce::int64 getTotalLength() override { return input.getTotalLength(); }
    bool isExhausted() override { return input.isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override { return input.read (destBuffer, maxBytesToRead); }
    juce::int64 getPosition() override { return input.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return input.setPosition (newPosition); }

    size_t readIntoMemoryBlock (juce::MemoryBlock& block, ssize_t maxNumBytesToRead) override
    {
        if (maxNumBytesToRead < 0 || maxNumBytesToRead > maxCentralDirectoryBytes)
            return 0;
        return input.readIntoMemoryBlock (block, maxNumBytesToRead);
    }

private:
    juce::FileInputStream input;
};

/** Writes exactly `size` bytes of `entry` to a new file; anything else fails. */
void extractEntry (juce::InputStream& entry, const std::filesystem::path& target, uint64_t size)
{
    const char* const unreadable = "Cannot read project audio";
    auto& fileSystem = platform::posixFileSystem();

    std::error_code error;
    std::filesystem::create_directories (target.parent_path(), error);
    if (error)
        fail (unreadable);

    TemporaryOutput output; // owns the new file until it is complete
    output.fileSystem = &fileSystem;
    if (fileSystem.createNew (target, output.fd) != 0)
        fail (unreadable);
    output.path = target;

    std::vector<char> block (copyBlockBytes);
    uint64_t written = 0;
    for (;;)
    {
        const auto n = entry.read (block.data(), copyBlockBytes);
        if (n < 0)
            fail (unreadable);
        if (n == 0)
            break;
        written += static_cast<uint64_t> (n);
        // A compressed entry may decode to more than it declares; it is cut
        // off here, before it can fill the disk.
        if (written > size)
            fail (unreadable);
        try
        {
            writeAllToFd (output, block.data(), static_cast<size_t> (n));
        }
        catch (const std::exception&)
        {
            fail (unreadable);
        }
    }
    if (written != size)
        fail (unreadable);

    const int fd = output.fd;
    output.fd = -1;
    if (fileSystem.close (fd) != 0)
        fail (unreadable);
    output.path.clear(); // complete: it stays
}
}

void extractProjectArchive (const std::filesystem::path& archive, const std::filesystem::path& workingFolder)
{
    // Opening a pipe or a device would wait for a writer that never comes.
    std::error_code error;
    if (! std::filesystem::is_regular_file (archive, error))
        fail ("Not a Quillmere library project");
    auto stream = std::make_unique<BoundedArchiveStream> (juce::File (juce::String::fromUTF8 (archive.u8string().c_str())));
    if (! stream->openedOk())
        fail ("Not a Quillmere library project");
    juce::ZipFile zip (stream.release(), true);

    const int count = zip.getNumEntries();
    if (count < 1 || count > maxProjectEntries)
        fail ("Not a Quillmere library project");

    // Every entry is checked before any is written, so that an archive whose
    // sizes add up to too much is refused before gigabytes land on disk.
    std::set<std::string> seen;
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr || entry->isSymbolicLink)
            fail ("Invalid project archive entry");

        const auto name = entry->filename.toStdString();
        const bool manifest = name == "library.json";
        if (! manifest && ! isAudioEntryName (name) && ! isNativeEntryName (name))
            fail ("Invalid project archive entry");
        if (! seen.insert (name).second)
            fail ("Invalid project archive entry");

        const auto size = static_cast<uint64_t> (entry->uncompressedSize);
        if (size > maxProjectEntryBytes)
            fail ("Project entry too large");
        total += size;
        if (total > maxProjectBytes)
            fail ("Project exceeds 2 GiB limit");
        if (manifest && size > maxProjectManifestBytes)
            fail ("Project manifest too large");
    }

    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);
        std::unique_ptr<juce::InputStream> input (zip.createStreamForEntry (i));
        if (input == nullptr)
            fail ("Cannot read project audio");
        extractEntry (*input, workingFolder / entry->filename.toStdString(),
                      static_cast<uint64_t> (entry->uncompressedSize));
    }
}
}
