#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::bench
{
/** Frames of the files the open and save measurements use: five minutes of
    24-bit stereo at 48 kHz (86 MB), and 100 MB of the same format. */
constexpr int64_t fiveMinuteFrames = 5 * 60 * 48000;
constexpr int64_t hundredMegabyteFrames = 100000000 / 6;

/** Appends `value` to `out` as `width` little-endian bytes. */
void putLE (std::vector<char>& out, uint32_t value, int width);

/** The bytes of a 24-bit PCM WAV up to its sample data: "RIFF", "fmt ", the
    given chunks (whole, padded) and the "data" header for `frames`. */
std::vector<char> pcm24WavHeader (uint32_t channels, uint32_t rate, uint64_t frames,
                                  const std::vector<char>& chunksBeforeData = {});

/** Writes a 24-bit stereo 48 kHz WAV ("fmt ", a LIST INFO and "data") of a
    two-part tone with a little noise, the same bytes on every run. */
void writeBenchWav (const std::filesystem::path& path, int64_t frames);

/** A folder under the system's temporary folder, removed with everything in
    it when the object goes. */
class BenchFolder
{
public:
    explicit BenchFolder (const std::string& purpose);
    ~BenchFolder();
    BenchFolder (const BenchFolder&) = delete;
    BenchFolder& operator= (const BenchFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return folder; }
    std::filesystem::path operator/ (const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};

/** Runs a program (no shell) and waits for it. Returns its wall-clock time in
    milliseconds, or a negative value when it could not start or did not exit
    with 0. With `output`, its standard output is collected there. */
double runTimed (const std::vector<std::string>& argv, std::string* output = nullptr);
}
