#pragma once

#include <string>

namespace quillmere::test
{
/** Files crafted to break readers: each one crashed, hung or exhausted memory
    in a reader once. Tests, benchmarks and the fuzz targets' seed corpora
    make them here rather than keep binaries. */

/** A design template whose start tags hold comments with ">" and close tags
    in them, repeated `count` times: a pre-screen that ends a tag at its first
    ">" sees depth 1 where JUCE's parser recurses `count` deep. */
std::string templateWithCommentsInTags (int count);

/** A 126-byte design template whose root holds a processing instruction
    followed by text, which sent JUCE's parser into an endless loop. */
std::string templateWithInstructionInRoot();
}

namespace quillmere::test
{
/** A library manifest where a single-quoted string (which JUCE's JSON reader
    takes) hides `depth` nested arrays from a check that follows JSON's own
    string rules. */
std::string manifestWithNestingAfterSingleQuote (int depth);

/** The same trick hiding an integer of `digits` digits, which overflows JUCE's
    64-bit number reading. */
std::string manifestWithLongIntegerAfterSingleQuote (int digits);
}

#include <filesystem>

namespace quillmere::test
{
/** A 192-byte AIFF (with `chunks` 1) whose COMT chunks each claim 65,535
    comments in 2 bytes. */
std::filesystem::path writeAiffWithCommentClaims (const std::filesystem::path& file, int chunks = 1);

/** A short WAV whose "cue " chunk holds `count` cue points. */
std::filesystem::path writeWavWithCuePoints (const std::filesystem::path& file, int count);

/** A short WAV followed by a "smpl" chunk whose size field claims nearly
    4 GiB: the container scan refuses it, a reader that trusts the field
    allocates that much. */
std::filesystem::path writeWavWithHugeSamplerClaim (const std::filesystem::path& file);
}

#include <cstdint>
#include <vector>

namespace quillmere::test
{
/** A 56-byte PNG of 1 x 1 pixels whose iTXt chunk claims 2 GB. */
std::vector<uint8_t> pngWithHugeTextClaim();

/** A progressive JPEG of `side` x `side` pixels and one component made of
    `scans` empty DC scans, each a full pass for the decoder. */
std::vector<uint8_t> jpegWithEmptyScans (int scans, int side = 4096);
}
