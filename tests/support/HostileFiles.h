#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/** Files crafted to break readers: each one once crashed, hung or exhausted
    memory in a reader a person reaches by opening a file someone sent them.
    Tests, benchmarks and the fuzz targets' seed corpora make them here
    rather than keep binaries. */
namespace quillmere::test
{
//==============================================================================
// Design templates

/** A design template whose start tags hold comments with ">" and close tags
    in them, repeated `count` times: a pre-screen that ends a tag at its first
    ">" sees depth 1 where JUCE's parser recurses `count` deep. */
std::string templateWithCommentsInTags (int count);

/** A 126-byte design template whose root holds a processing instruction
    followed by text, which sends JUCE's parser into an endless loop. */
std::string templateWithInstructionInRoot();

/** A 56-byte PNG of 1 x 1 pixels whose iTXt chunk claims 2 GB. */
std::vector<uint8_t> pngWithHugeTextClaim();

/** A progressive JPEG of `side` x `side` pixels and one component made of
    `scans` empty DC scans, each a full pass for the decoder. */
std::vector<uint8_t> jpegWithEmptyScans (int scans, int side = 4096);

//==============================================================================
// Library projects

/** A library manifest where a single-quoted string (which JUCE's JSON reader
    takes) hides `depth` nested arrays from a check that follows JSON's own
    string rules. */
std::string manifestWithNestingAfterSingleQuote (int depth);

/** The same trick hiding an integer of `digits` digits, which overflows JUCE's
    64-bit number reading. */
std::string manifestWithLongIntegerAfterSingleQuote (int digits);

/** Saves "<folder>/one-file.qmlibrary": one Performance of `entries` samples
    that all use one stored AIFF of 2000 frames carrying `commentChunks`
    chunks of comment claims (see writeAiffWithCommentClaims), roots from 30
    up, each on its own key. */
std::filesystem::path writeProjectOfOneStoredFile (const std::filesystem::path& folder, int entries,
                                                   int commentChunks = 3);

//==============================================================================
// Audio files

/** An AIFF of `frames` mono 16-bit frames whose `chunks` COMT chunks each
    claim 65,535 comments in 2 bytes; with the defaults it is 192 bytes. */
std::filesystem::path writeAiffWithCommentClaims (const std::filesystem::path& file, int chunks = 1, int frames = 64);

/** A short WAV whose "cue " chunk holds `count` cue points. */
std::filesystem::path writeWavWithCuePoints (const std::filesystem::path& file, int count);

/** A short WAV followed by a "smpl" chunk whose size field claims nearly
    4 GiB: the container scan refuses it, a reader that trusts the field
    allocates that much. */
std::filesystem::path writeWavWithHugeSamplerClaim (const std::filesystem::path& file);

//==============================================================================
// Instruments

/** An SFZ instrument whose one region names `existingSample`, a NUL, then a
    step into a folder and a file name with a stray UTF-8 continuation byte. The
    system reads a name only up to a NUL, so the sample was found, and the
    name of its copy in the library overran JUCE's conversion of it (which
    reads a stray continuation byte as the end of the text when it sizes its
    copy, and copies every byte). */
std::string sfzNamingASampleThroughANul (const std::string& existingSample);
}
