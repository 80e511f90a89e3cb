/*
 * Gives benchmarks WAV input, a temporary folder to keep it in and a way to time a whole process.
 * The WAV writer builds its metadata chunk first, because the header must state the sizes before
 * any audio follows, then streams the samples in blocks. The folder lives as long as its object.
 * The WAV writer and the folder's constructor throw on failure, while the process runner returns a
 * negative time.
 */
#include "bench/support/BenchAudioFiles.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::bench
{
// Appends the lowest byte first, as RIFF requires. width may be at most 4, since shifting a 32-bit
// value by 32 or more is undefined. Negative samples keep their two's complement form: -2 in three
// bytes becomes fe ff ff.
void putLE (std::vector<char>& out, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
}

// chunksBeforeData must hold whole chunks with their ids, sizes and padding, because it is copied
// unchanged between the fmt and data chunks.
std::vector<char> pcm24WavHeader (uint32_t channels, uint32_t rate, uint64_t frames, const std::vector<char>& chunksBeforeData)
{
    constexpr uint32_t bytesPerSample = 3;
    const auto dataSize = frames * channels * bytesPerSample;
    if (dataSize + 36 + chunksBeforeData.size() > 0xffffffffull)
        throw std::invalid_argument ("bench WAV too long");
    std::vector<char> header;
    header.reserve (44 + chunksBeforeData.size());
    header.insert (header.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size leaves out its own 8-byte head; WAVE (4), the fmt chunk (24) and the data head
    // (8) make the 36. With a 36-byte LIST and 100 stereo frames it is 36 + 36 + 600 = 672.
    putLE (header, static_cast<uint32_t> (36 + chunksBeforeData.size() + dataSize), 4);
    header.insert (header.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    putLE (header, 16, 4);
    putLE (header, 1, 2);
    putLE (header, channels, 2);
    putLE (header, rate, 4);
    putLE (header, rate * channels * bytesPerSample, 4);
    putLE (header, channels * bytesPerSample, 2);
    putLE (header, 24, 2);
    header.insert (header.end(), chunksBeforeData.begin(), chunksBeforeData.end());
    header.insert (header.end(), { 'd', 'a', 't', 'a' });
    putLE (header, static_cast<uint32_t> (dataSize), 4);
    return header;
}

void writeBenchWav (const std::filesystem::path& path, int64_t frames)
{
    constexpr uint32_t channels = 2, bytesPerSample = 3, rate = 48000;
    const auto dataSize = static_cast<uint64_t> (frames) * channels * bytesPerSample;
    // A LIST INFO with the software name: a chunk the save must carry over untouched.
    const std::string software = "Quillmere bench";
    std::vector<char> info { 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T' };
    putLE (info, static_cast<uint32_t> (software.size() + 1), 4);
    info.insert (info.end(), software.begin(), software.end());
    info.push_back (0);
    // RIFF chunks are padded to an even length. The present name gives 12 + 16 = 28 bytes and
    // needs no padding, but another name might.
    if (info.size() % 2 != 0)
        info.push_back (0);
    std::vector<char> list { 'L', 'I', 'S', 'T' };
    putLE (list, static_cast<uint32_t> (info.size()), 4);
    list.insert (list.end(), info.begin(), info.end());
    const auto header = pcm24WavHeader (channels, rate, static_cast<uint64_t> (frames), list);

    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (header.data(), static_cast<std::streamsize> (header.size()));

    // Two partials by rotation (no sine per sample) and a small LCG noise.
    const double step1 = 2.0 * M_PI * 220.0 / rate, step2 = 2.0 * M_PI * 331.0 / rate;
    double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
    const double dc1 = std::cos (step1), ds1 = std::sin (step1), dc2 = std::cos (step2), ds2 = std::sin (step2);
    uint32_t noise = 1;
    std::vector<char> block;
    for (int64_t done = 0; done < frames;)
    {
        const auto n = std::min<int64_t> (65536, frames - done);
        block.clear();
        for (int64_t i = 0; i < n; ++i)
        {
            for (uint32_t c = 0; c < channels; ++c)
            {
                noise = noise * 1664525u + 1013904223u;
                const double tone = c == 0 ? 0.4 * s1 + 0.1 * s2 : 0.35 * s1 + 0.15 * s2;
                // The tone stays within half of full scale and the noise adds -32 to 31, so the
                // sum fits in 24 bits.
                const auto sample = static_cast<int32_t> (tone * 8388607.0) + static_cast<int32_t> (noise >> 26) - 32;
                putLE (block, static_cast<uint32_t> (sample), 3);
            }
            // Angle addition turns each cosine and sine pair by one step. Both formulas need the
            // old pair, hence the temporaries.
            const auto nc1 = c1 * dc1 - s1 * ds1, ns1 = s1 * dc1 + c1 * ds1;
            const auto nc2 = c2 * dc2 - s2 * ds2, ns2 = s2 * dc2 + c2 * ds2;
            c1 = nc1; s1 = ns1; c2 = nc2; s2 = ns2;
        }
        out.write (block.data(), static_cast<std::streamsize> (block.size()));
        done += n;
    }
    if (! out)
        throw std::runtime_error ("cannot write " + path.string());
}

BenchFolder::BenchFolder (const std::string& purpose)
{
    auto pattern = (std::filesystem::temp_directory_path() / ("quillmere-bench-" + purpose + "-XXXXXX")).string();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot make a folder for the benchmark files");
    folder = pattern;
}

BenchFolder::~BenchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

// Returns milliseconds from before the spawn until the child has been reaped, or -1 if it could
// not be run or did not exit with 0. argv needs at least the program name, which is looked up in
// PATH. Standard output is appended to output, or discarded when that is null.
double runTimed (const std::vector<std::string>& argv, std::string* output)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    int pipeFds[2] = { -1, -1 };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (output != nullptr)
    {
        if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
            return -1.0;
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    }

    const auto started = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = ::posix_spawnp (&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    // The parent closes its write end first, or read would never reach the end of the stream.
    // Draining comes before waitpid because a child facing a full pipe would block and never exit.
    if (output != nullptr)
    {
        ::close (pipeFds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while (spawned == 0 && (n = ::read (pipeFds[0], buffer, sizeof buffer)) > 0)
            output->append (buffer, static_cast<size_t> (n));
        ::close (pipeFds[0]);
    }
    if (spawned != 0)
        return -1.0;

    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return -1.0;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? elapsed.count() : -1.0;
}
}
