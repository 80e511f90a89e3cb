#pragma once

#include "yamaha-tool/ByteReader.h"
#include "yamaha-tool/ExchangeFiles.h"
#include "yamaha-tool/YsfcWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::yamaha::test
{
/** A private folder under the temporary folder, removed with its contents. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return folder; }
    std::filesystem::path operator/ (const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};

Bytes readFileBytes (const std::filesystem::path& path);
void writeFileBytes (const std::filesystem::path& path, const Bytes& bytes);

/** What one run of the real executable did. */
struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

/** Runs QuillmereYamaha with these arguments (the program name is added).
    With `fileSizeLimit` the tool may write no file beyond that many bytes
    (RLIMIT_FSIZE), with SIGXFSZ at its default of ending the program, as
    under `ulimit -f`: the tool's writes must then fail as on a full disk. */
ToolRun runTool (const std::vector<std::string>& arguments, std::optional<std::uint64_t> fileSizeLimit = std::nullopt);

std::uint32_t u32Be (const Bytes& bytes, std::size_t offset);
std::uint32_t u32Le (const Bytes& bytes, std::size_t offset);
std::uint16_t u16Le (const Bytes& bytes, std::size_t offset);
Bytes u32BeBytes (std::initializer_list<std::uint32_t> values);

//==============================================================================
/** One Element of a test Performance. */
struct TestElement
{
    std::uint8_t elementSwitch = 0;
    std::uint8_t bank = 0;
    std::uint16_t waveNumber = 0;
};

/** One Part of a test Performance; engine 0 (8 Elements), 1 (73) or 2 (FM operators). */
struct TestPart
{
    std::uint32_t engine = 0;
    std::uint32_t elementCount = 8;
    std::uint32_t elementLength = 149;
    std::vector<TestElement> elements;
};

/** Performance data in the layout the reader walks: five common chunks (the
    first beginning with the name field), the Part count, Part count + 2 chunks, the Parts. */
Bytes makePerformanceData (const std::string& name, const std::vector<TestPart>& parts, std::size_t trailingBytes = 16);

/** One Part with the given Elements switched on playing user waveforms. */
Bytes makeUserPerformanceData (const std::string& name, const std::vector<std::uint16_t>& waveNumbers);

/** A 4.x keybank record for a mono or stereo channel. */
struct TestKeybank
{
    std::uint8_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127, rootKey = 60, channels = 1;
    std::uint8_t loopMode = 1;
    std::uint32_t rate = 44100, start = 0, loopStart = 0, loopEnd = 0, frameCount = 0, number = 1;
};

/** Waveform metadata (4-byte head, one 64-byte record per keybank). */
Bytes makeWaveMetadata (const std::vector<TestKeybank>& keybanks);

/** Waveform image: chunk count, then each channel's PCM as a length-prefixed chunk. */
Bytes makeWaveImage (const std::vector<std::vector<std::int16_t>>& channels);

struct TestWave
{
    std::uint32_t id = 0x10001;
    Bytes metadata;
    Bytes image;
    std::string title = "256:Wave";
    std::string name;
    Bytes metadataDependencies;
    Bytes imageDependencies;
};

struct TestPerformance
{
    Bytes data;
    std::string title = "256:Perf";
    std::string name = "Perf";
    Bytes dependencies;
};

/** A library laid out with the writer's helpers, with entry headers for its version. */
struct TestLibrary
{
    std::string version = "4.0.5";
    std::vector<TestPerformance> performances;
    std::vector<TestWave> waves;
    std::vector<YsfcBlock> extraBlocks;
    bool performanceBlocks = true;

    std::vector<YsfcBlock> blocks() const;
    Bytes build() const;
};

/** A simple valid library: one Performance playing one mono waveform of 8 frames. */
TestLibrary makeSimpleLibrary();

/** An entry in the header layout of a version given as a number (405 for 4.0.5). */
Bytes makeVersionedEntry (int version, const Bytes& payload, std::uint32_t dataOffset, std::uint32_t resourceId,
                          const std::string& title, const std::string& name, const Bytes& dependencies,
                          bool isPerformance, std::uint32_t entryNumber);

/** Offset in the file of a block, from its catalog entry. */
std::size_t blockOffset (const Bytes& file, const std::string& id);

//==============================================================================
/** A spool sample with a ramp of PCM values per channel (channel c, frame f: c * 1000 + f). */
SpoolSample makeSpoolSample (std::uint32_t lowVelocity, std::uint32_t highVelocity, std::uint32_t lowKey,
                             std::uint32_t rootKey, std::uint32_t highKey, std::uint32_t channels,
                             std::uint32_t frames, bool loopOn = false, std::uint32_t loopStart = 0,
                             std::uint32_t loopEnd = 0);

/** "Grand Piano": velocities 0..63 (a mono looped low sample and a stereo high
    sample) and 64..127 (one mono sample); attack 0.05 s, decay 0.1 s,
    sustain 0.5, release 100 s. */
SpoolPerformance makePianoPerformance();

/** Writes the spool and builds a library from it with the real tool; fails the test if the build fails. */
std::filesystem::path buildWithTool (const ScratchFolder& folder, const std::vector<SpoolPerformance>& performances,
                                     const std::string& libraryName = "built.X7L");
}
