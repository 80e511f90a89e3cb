/*
 * Gives the tests their scratch folders, a way to run the real executable and builders for its
 * binary inputs. runTool starts the tool in a child process and returns its exit code and captured
 * output; buildWithTool uses it to turn encoded Performances into a library. For damaged or
 * unusual libraries, the make functions produce Performance data, waveform metadata and images,
 * which TestLibrary wraps in entries and blocks and assembles into a file. Offsets, ids and entry
 * numbers are derived from the order of the vectors, so the builders and the expected values in
 * tests depend on the same arithmetic.
 */
#include "YamahaTestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// POSIX leaves this declaration to the program. runTool hands it to execve so that the tool sees
// the test's environment.
extern char** environ;

namespace quillmere::yamaha::test
{
ScratchFolder::ScratchFolder()
{
    // mkdtemp replaces the six X characters in place and creates the folder for this user alone,
    // so the pattern must be a writable string and holds the real path afterwards.
    auto pattern = (std::filesystem::temp_directory_path() / "quillmere-yamaha-test-XXXXXX").string();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary test folder");
    folder = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // With an error code, a failed removal is ignored; an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

Bytes readFileBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + path.string());
    // Stream buffer iterators read raw characters, so whitespace bytes are kept. An empty file
    // gives empty Bytes.
    return Bytes (std::istreambuf_iterator<char> (in), {});
}

void writeFileBytes (const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
    // Also catches a failed open, because the stream is then already in a failed state and write
    // does nothing.
    if (! out)
        throw std::runtime_error ("cannot write " + path.string());
}

// Sends the tool's output to files rather than pipes, so the parent can simply wait: a pipe nobody
// reads could fill up and block the tool. The files go away with the capture folder on return, so
// their contents are copied into the result first.
ToolRun runTool (const std::vector<std::string>& arguments, std::optional<std::uint64_t> fileSizeLimit)
{
    ScratchFolder capture;
    const auto outPath = (capture / "out.txt").string();
    const auto errPath = (capture / "err.txt").string();
    // Close-on-exec applies to these descriptors but not to the copies dup2 makes, so the tool
    // inherits the files only as its standard output and error.
    const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        throw std::system_error (errno, std::generic_category(), "open");

    // The strings own the text that argv points into, so the vector must be complete before the
    // first pointer is taken and must not change after that. This is done before the fork because
    // allocating memory in the child might deadlock.
    std::vector<std::string> all { QUILLMERE_YAMAHA_EXE };
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // Between fork and exec only calls that are safe in a child of a
    // process that may have threads.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The limit survives execve and covers the capture files too, so it must leave room for
        // the messages a test expects to read.
        if (fileSizeLimit)
        {
            // SIGXFSZ as a shell leaves it: ending the program. The tool
            // itself must turn it into a failed write.
            struct sigaction byDefault {};
            // An ignored signal stays ignored across execve, so the default has to be set
            // explicitly in case the test process ignores it.
            byDefault.sa_handler = SIG_DFL;
            // Soft and hard limit are equal, so an unprivileged tool can't raise its own limit.
            const rlimit limit { rlim_t (*fileSizeLimit), rlim_t (*fileSizeLimit) };
            if (::sigaction (SIGXFSZ, &byDefault, nullptr) != 0 || ::setrlimit (RLIMIT_FSIZE, &limit) != 0)
                ::_exit (127);
        }
        // A child that fails here leaves through _exit, which runs no destructors and flushes no
        // buffers. An ordinary exit could write out the parent's buffered output a second time.
        if (::dup2 (out, 1) < 0 || ::dup2 (err, 2) < 0)
            ::_exit (127);
        ::execve (QUILLMERE_YAMAHA_EXE, argv.data(), environ);
        ::_exit (127);
    }
    // Saved at once, since the close calls may overwrite errno before the fork's result is
    // checked.
    const int forkError = errno;
    ::close (out);
    ::close (err);
    if (pid < 0)
        throw std::system_error (forkError, std::generic_category(), "fork");

    int status = 0;
    // A signal to the test process can interrupt the wait; only then is it repeated.
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::system_error (errno, std::generic_category(), "waitpid");

    ToolRun run;
    // Exit codes run from 0 to 255, so -1 stands apart for a tool ended by a signal. A 127 can
    // mean that the child's set-up or execve failed.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    const auto outBytes = readFileBytes (outPath);
    const auto errBytes = readFileBytes (errPath);
    run.out.assign (outBytes.begin(), outBytes.end());
    run.err.assign (errBytes.begin(), errBytes.end());
    return run;
}

// Bytes 00 00 27 11 give 10001. Each byte is widened before the shift, as a high byte shifted by
// 24 would overflow a signed int, and at() throws when the four bytes run past the end.
std::uint32_t u32Be (const Bytes& b, std::size_t o)
{
    return (std::uint32_t (b.at (o)) << 24) | (std::uint32_t (b.at (o + 1)) << 16) | (std::uint32_t (b.at (o + 2)) << 8)
         | b.at (o + 3);
}

std::uint32_t u32Le (const Bytes& b, std::size_t o)
{
    return (std::uint32_t (b.at (o + 3)) << 24) | (std::uint32_t (b.at (o + 2)) << 16)
         | (std::uint32_t (b.at (o + 1)) << 8) | b.at (o);
}

std::uint16_t u16Le (const Bytes& b, std::size_t o)
{
    return std::uint16_t (b.at (o) | (b.at (o + 1) << 8));
}

// Packs the values with no count in front, the form in which entries carry their dependencies:
// 0x10001 becomes 00 01 00 01.
Bytes u32BeBytes (std::initializer_list<std::uint32_t> values)
{
    Bytes bytes;
    for (auto v : values)
        appendInt (bytes, v, 4, true);
    return bytes;
}

//==============================================================================
namespace
{
// Appends a big-endian length, which doesn't count its own four bytes, and that many zero bytes.
// The body must exist before the name is written over its start.
void appendChunk (Bytes& bytes, std::size_t length, const std::string& nameField = {})
{
    appendInt (bytes, length, 4, true);
    const auto start = bytes.size();
    bytes.resize (start + length, 0);
    if (! nameField.empty())
        writeNameField (bytes, start, nameField);
}
}

Bytes makePerformanceData (const std::string& name, const std::vector<TestPart>& parts, std::size_t trailingBytes)
{
    Bytes data;
    appendChunk (data, 32, name);
    for (std::size_t length : { 6, 5, 4, 3 })
        appendChunk (data, length);
    appendInt (data, parts.size(), 4, true);
    // Three chunks here and one for each further Part make Part count + 2: one Part gives 3, four
    // Parts give 6. This holds from one Part upwards.
    appendChunk (data, 40, "Init AWM2");
    appendChunk (data, 12);
    appendChunk (data, 7);
    for (std::size_t extra = 1; extra < parts.size(); ++extra)
        appendChunk (data, 40, "Part");

    for (const auto& part : parts)
    {
        appendInt (data, part.engine, 4, true);
        appendInt (data, part.elementCount, 4, true);
        if (part.engine == 2)
        {
            // Runs up to and including elementCount, so an FM Part gets one chunk more than its
            // count: 8 gives 9. Its elements and elementLength are not used.
            for (std::uint32_t i = 0; i <= part.elementCount; ++i)
                appendChunk (data, 10);
            continue;
        }
        for (std::uint32_t i = 0; i < part.elementCount; ++i)
        {
            appendInt (data, part.elementLength, 4, true);
            const auto start = data.size();
            data.resize (start + part.elementLength, 0);
            // Byte 148 is the last one written, so shorter Elements are left blank. Elements
            // beyond those supplied stay zero and thus switched off.
            if (i < part.elements.size() && part.elementLength >= 149)
            {
                const auto& e = part.elements[i];
                data[start] = e.elementSwitch;
                data[start + 1] = e.bank;
                // The wave number is little-endian, unlike the chunk lengths: 300 is stored as 2C
                // 01.
                data[start + 147] = std::uint8_t (e.waveNumber & 0xFF);
                data[start + 148] = std::uint8_t (e.waveNumber >> 8);
            }
        }
    }
    data.resize (data.size() + trailingBytes, 0x5A);
    return data;
}

// Fills the Elements from the first on. The Part keeps its default of 8, so { 1, 2 } leaves six
// switched off, and numbers after the eighth would not be written.
Bytes makeUserPerformanceData (const std::string& name, const std::vector<std::uint16_t>& waveNumbers)
{
    TestPart part;
    for (auto number : waveNumbers)
        part.elements.push_back ({ 1, 1, number });
    return makePerformanceData (name, { part });
}

Bytes makeWaveMetadata (const std::vector<TestKeybank>& keybanks)
{
    Bytes bytes;
    appendInt (bytes, keybanks.size(), 2, false);
    appendInt (bytes, 0, 2, false);
    for (const auto& k : keybanks)
    {
        Bytes r (64, 0);
        r[0] = k.lowKey;
        r[1] = k.highKey;
        r[2] = k.lowVelocity;
        r[3] = k.highVelocity;
        r[8] = k.rootKey;
        r[11] = k.channels;
        r[14] = 5;
        r[15] = k.loopMode;
        // The loop start is split: its low four bits go here and the rest to byte 44, so 18 is
        // stored as 2 and 1. The loop end is stored whole.
        r[18] = std::uint8_t (k.loopStart & 15);
        patchU32 (r, 36, k.rate, false);
        patchU32 (r, 40, k.start, false);
        patchU32 (r, 44, k.loopStart >> 4, false);
        patchU32 (r, 48, k.loopEnd, false);
        patchU32 (r, 56, k.number, false);
        patchU32 (r, 60, k.frameCount, false);
        bytes.insert (bytes.end(), r.begin(), r.end());
    }
    return bytes;
}

Bytes makeWaveImage (const std::vector<std::vector<std::int16_t>>& channels)
{
    Bytes bytes;
    appendInt (bytes, channels.size(), 4, true);
    for (const auto& channel : channels)
    {
        // Lengths count bytes, so 8 frames give 16. Count and lengths are big-endian but samples
        // are little-endian: -300 becomes D4 FE.
        appendInt (bytes, channel.size() * 2, 4, true);
        for (auto v : channel)
            appendInt (bytes, std::uint16_t (v), 2, false);
    }
    return bytes;
}

Bytes makeVersionedEntry (int version, const Bytes& payload, std::uint32_t dataOffset, std::uint32_t resourceId,
                          const std::string& title, const std::string& name, const Bytes& dependencies,
                          bool isPerformance, std::uint32_t entryNumber)
{
    // These versions use the writer's own entry layout. The others are laid out below, where
    // isPerformance and entryNumber have no effect.
    if ((version >= 403 && version <= 405) || version == 500 || version == 501)
        return makeEntry (payload, dataOffset, resourceId, title, name, dependencies, isPerformance, entryNumber);

    // By default size, offset and id fill bytes 0 to 11, which is the whole 12-byte header of
    // version 103. Versions 101 and 102 place them further on; header bytes not set here stay
    // zero.
    std::size_t headerLength = 18, sizeAt = 0, offsetAt = 4, idAt = 8;
    if (version == 101) { headerLength = 21; sizeAt = 4; offsetAt = 12; idAt = 16; }
    else if (version == 102) { headerLength = 22; sizeAt = 4; offsetAt = 12; idAt = 16; }
    else if (version == 103) headerLength = 12;
    else if (version == 410) headerLength = 27;

    Bytes body (headerLength, 0);
    patchU32 (body, sizeAt, std::uint32_t (payload.size()), true);
    patchU32 (body, offsetAt, dataOffset, true);
    patchU32 (body, idAt, resourceId, true);
    appendText (body, title);
    body.push_back (0);
    appendText (body, name);
    body.push_back (0);
    body.insert (body.end(), dependencies.begin(), dependencies.end());

    Bytes entry;
    appendText (entry, "Entr");
    // The length covers header, title, name and dependencies, but not "Entr" or itself.
    appendInt (entry, body.size(), 4, true);
    entry.insert (entry.end(), body.begin(), body.end());
    return entry;
}

std::vector<YsfcBlock> TestLibrary::blocks() const
{
    // Reads single digits at positions 0, 2 and 4, so the version must have the form "4.0.5",
    // which gives 405.
    const int v = (version[0] - '0') * 100 + (version[2] - '0') * 10 + (version[4] - '0');
    const auto P = std::uint32_t (performances.size());
    Bytes epfm, dpfm, ewfm, dwfm, ewim, dwim;
    for (std::uint32_t i = 0; i < P; ++i)
    {
        const auto& p = performances[i];
        // The offset is taken before the chunk is appended, so it points to where this chunk will
        // start; 12 is the size of the block header. Swapping the two steps would make each entry
        // point past its data.
        auto entry = makeVersionedEntry (v, p.data, std::uint32_t (12 + dpfm.size()), 0x3F2000 + i, p.title, p.name,
                                         p.dependencies, true, 10001 + i);
        epfm.insert (epfm.end(), entry.begin(), entry.end());
        const auto chunk = makeDataChunk (p.data);
        dpfm.insert (dpfm.end(), chunk.begin(), chunk.end());
    }
    // Counted from 1 so that waveform numbers follow those of the Performances. With one
    // Performance, numbered 10001, the first waveform gets 10002 for its metadata and 10003 for
    // its image.
    std::uint32_t n = 0;
    for (const auto& w : waves)
    {
        ++n;
        auto meta = makeVersionedEntry (v, w.metadata, std::uint32_t (12 + dwfm.size()), w.id, w.title, w.name,
                                        w.metadataDependencies, false, 2 * n + P + 9999);
        ewfm.insert (ewfm.end(), meta.begin(), meta.end());
        auto metaChunk = makeDataChunk (w.metadata);
        dwfm.insert (dwfm.end(), metaChunk.begin(), metaChunk.end());
        auto image = makeVersionedEntry (v, w.image, std::uint32_t (12 + dwim.size()), w.id, w.title, w.name,
                                         w.imageDependencies, false, 2 * n + P + 10000);
        ewim.insert (ewim.end(), image.begin(), image.end());
        auto imageChunk = makeDataChunk (w.image);
        dwim.insert (dwim.end(), imageChunk.begin(), imageChunk.end());
    }

    const auto W = std::uint32_t (waves.size());
    std::vector<YsfcBlock> result;
    // Leaving out the Performance blocks does not renumber the waveforms, as P still counts the
    // Performances.
    if (performanceBlocks)
        result.push_back ({ "EPFM", makeBlock ("EPFM", epfm, P) });
    result.push_back ({ "EWFM", makeBlock ("EWFM", ewfm, W) });
    result.push_back ({ "EWIM", makeBlock ("EWIM", ewim, W) });
    if (performanceBlocks)
        result.push_back ({ "DPFM", makeBlock ("DPFM", dpfm, P) });
    result.push_back ({ "DWFM", makeBlock ("DWFM", dwfm, W) });
    result.push_back ({ "DWIM", makeBlock ("DWIM", dwim, W) });
    result.insert (result.end(), extraBlocks.begin(), extraBlocks.end());
    return result;
}

Bytes TestLibrary::build() const
{
    // One past the last number used in blocks(): one Performance and one waveform use 10001 to
    // 10003, so this is 10004.
    return assembleYsfcFile (version, std::uint32_t (10001 + performances.size() + 2 * waves.size()), blocks());
}

// The parts must agree: the keybank's frame count of 8 matches the eight samples, and wave number
// 1 matches id 0x10001 in the dependencies. Tests that add a waveform have to extend both lists.
TestLibrary makeSimpleLibrary()
{
    TestLibrary library;
    TestWave wave;
    wave.metadata = makeWaveMetadata ({ TestKeybank { 0, 127, 0, 127, 60, 1, 1, 44100, 0, 0, 8, 8, 1 } });
    wave.image = makeWaveImage ({ { 0, 100, 200, 300, -300, -200, -100, 0 } });
    library.waves.push_back (wave);

    TestPerformance performance;
    performance.data = makeUserPerformanceData ("Perf", { 1 });
    performance.dependencies = u32BeBytes ({ 0x10001 });
    library.performances.push_back (performance);
    return library;
}

// Walks the catalog, which starts at byte 64 and whose size in bytes is at 32. Each 8-byte item is
// a four-character id and a big-endian offset, so six blocks take bytes 64 to 111. An id that
// isn't listed throws.
std::size_t blockOffset (const Bytes& file, const std::string& id)
{
    const auto catalogSize = u32Be (file, 32);
    for (std::size_t at = 64; at < 64 + catalogSize; at += 8)
        if (std::string (file.begin() + std::ptrdiff_t (at), file.begin() + std::ptrdiff_t (at + 4)) == id)
            return u32Be (file, at + 4);
    throw std::runtime_error ("no block " + id);
}

//==============================================================================
SpoolSample makeSpoolSample (std::uint32_t lowVelocity, std::uint32_t highVelocity, std::uint32_t lowKey,
                             std::uint32_t rootKey, std::uint32_t highKey, std::uint32_t channels,
                             std::uint32_t frames, bool loopOn, std::uint32_t loopStart, std::uint32_t loopEnd)
{
    SpoolSample s;
    s.lowVelocity = lowVelocity;
    s.highVelocity = highVelocity;
    s.lowKey = lowKey;
    s.rootKey = rootKey;
    s.highKey = highKey;
    s.channelCount = channels;
    s.frameCount = frames;
    s.loopOn = loopOn ? 1 : 0;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        s.pcm.emplace_back();
        // Channel 0 starts -3, -2, -1, 0 and channel 1 starts 997, 998, so samples can be told
        // apart by channel and some are negative. The sum is unsigned and wraps below zero; the
        // cast brings back the sign.
        for (std::uint32_t f = 0; f < frames; ++f)
            s.pcm.back().push_back (std::int16_t (c * 1000 + f - 3));
    }
    return s;
}

SpoolPerformance makePianoPerformance()
{
    SpoolPerformance p;
    p.name = "Grand Piano";
    p.attack = 0.05;
    p.decay = 0.1;
    p.sustain = 0.5;
    p.release = 100;
    // The lower velocity layer splits the keyboard at 60 without gap or overlap, while the upper
    // layer uses one sample for the full range.
    p.samples = { makeSpoolSample (0, 63, 0, 48, 59, 1, 40, true, 18, 36),
                  makeSpoolSample (0, 63, 60, 72, 127, 2, 6),
                  makeSpoolSample (64, 127, 0, 60, 127, 1, 8, true, 1, 8) };
    return p;
}

// Passing a spool and an output path without an option makes the tool build. Both files live in
// the given folder, so the returned path is valid only as long as that ScratchFolder exists.
std::filesystem::path buildWithTool (const ScratchFolder& folder, const std::vector<SpoolPerformance>& performances,
                                     const std::string& libraryName)
{
    const auto spool = folder / (libraryName + ".spool");
    const auto library = folder / libraryName;
    writeFileBytes (spool, YamahaSampleSpool::encode (performances));
    const auto run = runTool ({ spool.string(), library.string() });
    if (run.exitCode != 0)
        throw std::runtime_error ("build failed: " + run.err);
    return library;
}
}
