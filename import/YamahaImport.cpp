/*
 * Runs the external Yamaha tool on a library file and turns the manifest and WAV files it leaves
 * into a BrumeLibrary. The tool writes into the new library's working folder, readManifest loads
 * the manifest whole, and readImportedLibrary walks it once from front to back through a shared
 * reader. Fields carry no tags, so the order of the read calls is the format: each must be
 * consumed even when its value is dropped. Every count, name and position is checked before use,
 * and the first mismatch throws, which abandons the whole library.
 */
#include "import/YamahaImport.h"

#include "core/AudioFileLoading.h"
#include "export/YamahaHelper.h"
#include "import/ImportRoutines.h"
#include "library/LibraryAudioStore.h"
#include "mapping/NoteNames.h"

#include <fstream>
#include <regex>
#include <stdexcept>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

constexpr const char* manifestFileName = "import.bin";
// Exactly eight bytes. readManifest compares that many and readImportedLibrary starts reading
// behind them, so another length means changing both.
constexpr const char* manifestMagic = "QMX7I002";
constexpr const char* nativeCopyName = "Source.X7L";
constexpr uint64_t largestManifest = 16777216;
constexpr uint32_t mostImportedPerformances = 128;
constexpr uint32_t mostTextBytes = 4096;

[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

/** The whole manifest the tool left, which must be a plain file of 12 bytes
    to 16 MiB beginning with the magic of this version. */
std::string readManifest (const fs::path& folder)
{
    const auto path = folder / manifestFileName;
    std::error_code error;
    // symlink_status does not follow links, so a link to a regular file is refused, as is a
    // missing manifest. The error_code overloads keep filesystem exceptions from replacing the
    // message below.
    if (! fs::is_regular_file (fs::symlink_status (path, error)))
        fail ("Invalid Yamaha import manifest");
    const auto size = fs::file_size (path, error);
    // Twelve bytes are the magic plus the Performance count, the least that can be parsed.
    if (error || size <= 11 || size > largestManifest)
        fail ("Invalid Yamaha import manifest");

    std::string bytes (static_cast<size_t> (size), '\0');
    std::ifstream in (path, std::ios::binary);
    if (! in.read (bytes.data(), static_cast<std::streamsize> (bytes.size())))
        fail ("Invalid Yamaha import manifest");
    if (bytes.compare (0, 8, manifestMagic) != 0)
        fail ("Invalid Yamaha import version");
    return bytes;
}

/** The tool names its WAV files P0_W<waveform>_S<sample>.wav; nothing else
    is read, so no manifest can point outside the working folder. */
bool isImportedAudioName (const std::string& name)
{
    static const std::regex pattern ("P[0-9]+_W[0-9]+_S[0-9]+\\.wav");
    // The whole name has to match, which leaves no room for separators or parent folders. The
    // pattern is static because this runs for every sample.
    return std::regex_match (name, pattern);
}

/** One sample record: its WAV checked against the manifest's length and positions. */
ExportItem readImportedSample (ImportManifestReader& reader, const fs::path& folder, LibraryAudioInfoCache& cache)
{
    const auto fileName = readImportText (reader);
    const auto displayName = readImportText (reader);
    if (! isImportedAudioName (fileName))
        fail ("Invalid imported audio path");

    uint32_t values[10];
    for (auto& value : values)
        value = readImportU32 (reader);
    // The names follow the order of the ten values in the manifest; reordering them would silently
    // swap fields.
    const auto [root, lowKey, highKey, lowVelocity, highVelocity, start, loopStart, loopEnd, frames, loopOn] = values;
    // Checking each low bound against its high one and the high one against 127 covers both. The
    // root may lie outside the key range.
    if (root > 127 || lowKey > highKey || highKey > 127 || lowVelocity > highVelocity || highVelocity > 127)
        fail ("Invalid imported mapping");

    ExportItem item;
    auto& state = item.state;
    // The waveform number: between "P0_W" and "_S".
    state.sampleGroupId = "yamaha:" + fileName.substr (4, fileName.find ("_S") - 4);
    state.sampleGroupName = displayName;
    state.name = displayName + "_" + formatNoteName (static_cast<int> (root), 1) + "_V" + std::to_string (lowVelocity)
               + "-" + std::to_string (highVelocity);

    SampleMapping mapping;
    mapping.root = static_cast<int32_t> (root);
    mapping.lowKey = static_cast<int32_t> (lowKey);
    mapping.highKey = static_cast<int32_t> (highKey);
    mapping.lowVelocity = static_cast<int32_t> (lowVelocity);
    mapping.highVelocity = static_cast<int32_t> (highVelocity);
    mapping.level = 0;
    // The manifest states root, key range and velocity range for each sample, so all of them are
    // marked as known.
    mapping.rootKnown = mapping.keyRangeSet = mapping.edited = mapping.velocityRangeSet = true;
    mapping.loopOn = loopOn != 0;
    state.mapping = mapping;

    // These positions are still unchecked here; the comparison with the WAV's real length below
    // validates them.
    state.loop = { start, loopStart, loopEnd, frames };
    state.hasLoop = loopOn != 0;
    // The layers are the manifest's velocity ranges; none may be read from
    // the tool's file names.
    state.recordedAssigned = true;
    state.recorded.reset();
    state.trim = false;

    item.media = folder / fileName;
    const auto& audio = cachedLibraryAudioInfo (cache, item.media);
    // The manifest must agree with the audio on disk to the frame, and the loop has to be valid
    // for that length even when looping is off.
    if (audio.frames != static_cast<int64_t> (frames) || ! state.loop.isValid (audio.frames))
        fail ("Imported sample length mismatch");
    item.sha256 = audio.sha256;
    return item;
}

void readImportedLibrary (BrumeLibrary& library, const std::string& bytes)
{
    const auto folder = library.workingFolder();
    // Position 8 skips the magic that readManifest has already compared.
    ImportManifestReader reader { bytes, 8 };
    // One cache serves every sample of the manifest, across Performances.
    LibraryAudioInfoCache cache;
    std::string nativeSha256;

    const auto count = readImportU32 (reader);
    if (count < 1 || count > mostImportedPerformances)
        fail ("Invalid imported Performance count");

    for (uint32_t p = 0; p < count; ++p)
    {
        LibraryPerformance performance;
        const auto name = readImportText (reader);
        const auto source = readImportText (reader);
        // Only these two values are accepted, and the path below is built from the constant, so no
        // text from the manifest becomes a native file path.
        if (source != nativeCopyName && source != "-")
            fail ("Invalid native asset");
        const auto index = readImportU32 (reader);
        if (index >= count)
            fail ("Invalid native Performance index");
        performance.nativeIndex = static_cast<int32_t> (index);
        // Texts cannot be empty, so a version is present even for a Performance without a native
        // source. It has to be read to reach the next field and is cleared further down.
        performance.nativeVersion = readImportText (reader);
        performance.importNotes = readImportText (reader);
        const auto samples = readImportU32 (reader);
        if (samples > maxPerformanceSamples)
            fail ("Invalid imported sample count");

        for (uint32_t s = 0; s < samples; ++s)
            performance.samples.push_back (readImportedSample (reader, folder, cache));

        if (source == "-")
        {
            performance.nativeVersion.clear();
        }
        else
        {
            performance.native = folder / nativeCopyName;
            // All Performances with a native source share the same copy, so it is hashed once,
            // when the first of them needs it.
            if (nativeSha256.empty())
                nativeSha256 = computeFileFingerprint (performance.native);
            performance.nativeSha256 = nativeSha256;
        }

        // The name is settled before the Performance is added, while the library holds only the
        // earlier ones, so it cannot clash with itself.
        performance.name = library.freePerformanceName (name);
        library.requireUniquePerformanceName (performance.name, -1);
        library.performances.push_back (std::move (performance));
    }

    // Leftover bytes mean that the counts and the content disagree, so the manifest is refused
    // even though every field parsed.
    if (reader.position != bytes.size())
        fail ("Unexpected import data");
}
} // namespace

uint32_t readImportU32 (ImportManifestReader& reader)
{
    // Subtracting cannot wrap because the position never passes the end: it starts within the
    // checked size and advances only after a length test.
    if (reader.bytes.size() - reader.position < 4)
        fail ("Truncated import manifest");
    uint32_t value = 0;
    // Starts at the highest byte, so 01 02 00 00 gives 513. The cast to unsigned char keeps bytes
    // from 0x80 up from being sign-extended over the others.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char> (reader.bytes[reader.position + static_cast<size_t> (i)]);
    reader.position += 4;
    return value;
}

std::string readImportText (ImportManifestReader& reader)
{
    const auto length = readImportU32 (reader);
    // The length is compared with the bytes left instead of being added to the position, and it is
    // checked before anything is copied.
    if (length < 1 || length > mostTextBytes || length > reader.bytes.size() - reader.position)
        fail ("Invalid import text");
    std::string text (reader.bytes.substr (reader.position, length));
    reader.position += length;
    // A NUL inside a name would cut it short wherever it is passed on as a C string.
    if (text.find ('\0') != std::string::npos)
        fail ("Invalid import filename");
    return text;
}

BrumeLibrary importYamahaLibrary (const fs::path& source, bool waveformsOnly)
{
    // The tool would wait on a pipe or device for as long as its time limit
    // allows; only plain files are handed to it.
    if (! isImportableFile (source))
        fail ("Yamaha: Cannot open Yamaha library");

    // The library comes first because its working folder is where the tool writes.
    BrumeLibrary library;
    const auto folder = library.workingFolder();
    runYamahaHelper ({ waveformsOnly ? "--waveforms" : "--import", source.u8string(), folder.u8string() }, nullptr);

    // The manifest string is a temporary that lives until this call returns, which is long enough
    // for the reader's view of it; readImportText hands out copies.
    readImportedLibrary (library, readManifest (folder));

    library.name = instrumentNameFromFile (source, "Imported Library");
    library.projectPath.clear();
    library.modified = true;
    return library;
}
} // namespace quillmere
