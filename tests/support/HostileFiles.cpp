/*
 * Makes extreme or malformed inputs with which tests check that readers hold their ground:
 * templates, images, library manifests, audio files and an instrument. The template, image,
 * manifest and instrument builders return content, while the audio and project builders write a
 * file and return its path. What makes an input hard is a size or count that the data does not
 * bear out, deep nesting, cheap repetition, or text that two parsers split differently.
 */
#include "tests/support/HostileFiles.h"

#include "library/BrumeLibrary.h"
#include "library/LibraryProject.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/LibraryFixtures.h"

#include <optional>

#include <zlib.h>

namespace quillmere::test
{
namespace
{
const std::string templateColours = R"( background="ff0b1820" text="fff0f6fa" accent="ff00c6e8")";

// Writes length, type, data and a CRC over type and data. With a claimed length the CRC is left
// out, since a reader that believes the claim would look for it far beyond, so such a chunk
// belongs last.
void appendPngChunk (Bytes& png, const std::string& type, const Bytes& data, std::optional<uint32_t> claimed = std::nullopt)
{
    appendBE (png, claimed.value_or ((uint32_t) data.size()), 4);
    Bytes typed;
    appendText (typed, type);
    typed.insert (typed.end(), data.begin(), data.end());
    png.insert (png.end(), typed.begin(), typed.end());
    if (! claimed)
        appendBE (png, crc32 (0, typed.data(), (uInt) typed.size()), 4);
}

void appendJpegSegment (Bytes& jpeg, uint8_t marker, const Bytes& data)
{
    jpeg.push_back (0xff);
    jpeg.push_back (marker);
    // The length field counts its own two bytes: the 65-byte table below is announced as 67.
    appendBE (jpeg, data.size() + 2, 2);
    jpeg.insert (jpeg.end(), data.begin(), data.end());
}

// Wraps one hidden member after a string holding a lone double quote. A scanner that knows only
// double quotes opens a string there, closes it at the first quote of the hidden key and opens
// another at the second, which swallows the value. So `hidden` must start with a quoted key, and
// its value must hold no double quote.
std::string manifestHiding (const std::string& hidden)
{
    return R"({"format": "Quillmere Library", "note": '"', )" + hidden + "}";
}
}

//==============================================================================
std::string templateWithCommentsInTags (int count)
{
    std::string text = "<QuillmereDecentTemplate version=\"1\"" + templateColours + ">";
    // Each turn adds 20 characters, so the loop appends without reallocating.
    text.reserve (text.size() + (size_t) count * 20 + 32);
    for (int i = 0; i < count; ++i)
        text += "<a <!-- > </x> --> >";
    return text + "</QuillmereDecentTemplate>";
}

std::string templateWithInstructionInRoot()
{
    return "<QuillmereDecentTemplate version=\"1\"" + templateColours + "><?x?>y</QuillmereDecentTemplate>\n";
}

std::vector<uint8_t> pngWithHugeTextClaim()
{
    Bytes png { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    Bytes header;
    appendBE (header, 1, 4);
    appendBE (header, 1, 4);
    header.insert (header.end(), { 8, 2, 0, 0, 0 });   // 8-bit RGB, not interlaced
    appendPngChunk (png, "IHDR", header);
    appendPngChunk (png, "iTXt", {}, 0x7ffffff0u);
    // Signature and header chunk take 33 bytes, the text chunk's length and type 8 more; 15 filler
    // bytes stand in for the claimed text.
    png.resize (56, 'x');
    return png;
}

std::vector<uint8_t> jpegWithEmptyScans (int scans, int side)
{
    Bytes jpeg { 0xff, 0xd8 };
    Bytes table { 0 };                       // 8-bit table 0
    table.resize (65, 1);
    appendJpegSegment (jpeg, 0xdb, table);
    Bytes frame { 8 };                       // progressive, 8-bit samples
    // Height, then width, in two bytes each, so `side` must not exceed 65535.
    appendBE (frame, (uint64_t) side, 2);
    appendBE (frame, (uint64_t) side, 2);
    frame.insert (frame.end(), { 1, 1, 0x11, 0 });
    appendJpegSegment (jpeg, 0xc2, frame);
    Bytes huffman { 0x00, 1 };               // DC table 0: one code of one bit, for category 0
    // One table byte and the counts for 16 code lengths make 17 bytes; the single symbol follows
    // them.
    huffman.resize (17, 0);
    huffman.push_back (0);
    appendJpegSegment (jpeg, 0xc4, huffman);
    // No coded data follows the scan header, so a further pass costs 10 bytes of file however
    // large the picture is.
    for (int i = 0; i < scans; ++i)
        appendJpegSegment (jpeg, 0xda, { 1, 1, 0x00, 0, 0, 0 });
    jpeg.insert (jpeg.end(), { 0xff, 0xd9 });
    return jpeg;
}

//==============================================================================
std::string manifestWithNestingAfterSingleQuote (int depth)
{
    // The brackets balance, so the depth is the only unusual thing about the value: a depth of 3
    // gives [[[]]].
    return manifestHiding (R"("x": )" + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'));
}

std::string manifestWithLongIntegerAfterSingleQuote (int digits)
{
    std::string number;
    // The digits run from 1 to 9 and start over, so there is no leading zero to shorten the value.
    // From 20 digits on it exceeds a signed 64-bit integer.
    for (int i = 0; i < digits; ++i)
        number += (char) ('1' + i % 9);
    return manifestHiding (R"("version": )" + number);
}

std::filesystem::path writeProjectOfOneStoredFile (const std::filesystem::path& folder, int entries, int commentChunks)
{
    const auto audio = writeAiffWithCommentClaims (folder / "stored.aif", commentChunks, 2000);
    std::vector<ExportItem> items;
    for (int i = 0; i < entries; ++i)
    {
        // Root, low key and high key are the same, and MIDI keys end at 127, so at most 98 entries
        // fit on the keyboard.
        const int root = 30 + i;
        items.push_back (makeMappedItem (audio, root, root, root));
    }
    BrumeLibrary library;
    library.name = "One File";
    library.storePerformance ("Pad", items, -1);
    const auto target = folder / "one-file.qmlibrary";
    saveLibraryProject (library, target);
    return target;
}

//==============================================================================
std::filesystem::path writeAiffWithCommentClaims (const std::filesystem::path& file, int chunks, int frames)
{
    auto writer = simpleAiff (frames);
    for (int i = 0; i < chunks; ++i)
        writer.chunk ("COMT", { 0xff, 0xff });
    return writer.writeTo (file);
}

std::filesystem::path writeWavWithCuePoints (const std::filesystem::path& file, int count)
{
    Bytes cues;
    // The count comes first, then 24 bytes for each point, so 3 points make a chunk of 76 bytes.
    appendLE (cues, (uint64_t) count, 4);
    for (int i = 0; i < count; ++i)
    {
        appendLE (cues, (uint64_t) i + 1, 4);    // identifier
        appendLE (cues, (uint64_t) i, 4);        // position
        appendText (cues, "data");
        appendLE (cues, 0, 4);                   // chunk start
        appendLE (cues, 0, 4);                   // block start
        // The offset starts over at 1000 while the position keeps counting: index 1500 has
        // position 1500 and offset 500.
        appendLE (cues, (uint64_t) i % 1000, 4); // sample offset
    }
    auto writer = simpleWav (1000);
    writer.chunk ("cue ", cues);
    return writer.writeTo (file);
}

std::filesystem::path writeWavWithHugeSamplerClaim (const std::filesystem::path& file)
{
    auto writer = simpleWav (1000);
    writer.chunk ("smpl", Bytes (36, 0), 0xfffffff0u);
    return writer.writeTo (file);
}

std::string sfzNamingASampleThroughANul (const std::string& existingSample)
{
    // The NUL is added as a counted string because appending a literal would stop at it. The dash
    // after \x80 also matters: a hex escape takes in all hex digits that follow, and the "a" of
    // "after" is one.
    return "<region> sample=" + existingSample + std::string (1, '\0') + "\\\x80-after-a-stray-continuation-byte.wav\n";
}
}
