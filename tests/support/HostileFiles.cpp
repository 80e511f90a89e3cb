#include "tests/support/HostileFiles.h"

namespace quillmere::test
{
namespace
{
const std::string templateColours = R"( background="ff0b1820" text="fff0f6fa" accent="ff00c6e8")";
}

std::string templateWithCommentsInTags (int count)
{
    std::string text = "<QuillmereDecentTemplate version=\"1\"" + templateColours + ">";
    text.reserve (text.size() + (size_t) count * 20 + 32);
    for (int i = 0; i < count; ++i)
        text += "<a <!-- > </x> --> >";
    return text + "</QuillmereDecentTemplate>";
}

std::string templateWithInstructionInRoot()
{
    return "<QuillmereDecentTemplate version=\"1\"" + templateColours + "><?x?>y</QuillmereDecentTemplate>\n";
}
}

namespace quillmere::test
{
std::string manifestWithNestingAfterSingleQuote (int depth)
{
    return R"({"format": "Quillmere Library", "note": '"', "x": )" + std::string ((size_t) depth, '[')
         + std::string ((size_t) depth, ']') + "}";
}

std::string manifestWithLongIntegerAfterSingleQuote (int digits)
{
    std::string number;
    for (int i = 0; i < digits; ++i)
        number += (char) ('1' + i % 9);
    return R"({"format": "Quillmere Library", "note": '"', "version": )" + number + "}";
}
}

#include "tests/support/ChunkWriter.h"

namespace quillmere::test
{
std::filesystem::path writeAiffWithCommentClaims (const std::filesystem::path& file, int chunks)
{
    auto writer = simpleAiff (64);
    for (int i = 0; i < chunks; ++i)
        writer.chunk ("COMT", { 0xff, 0xff });
    return writer.writeTo (file);
}

std::filesystem::path writeWavWithCuePoints (const std::filesystem::path& file, int count)
{
    Bytes cues;
    appendLE (cues, (uint64_t) count, 4);
    for (int i = 0; i < count; ++i)
    {
        appendLE (cues, (uint64_t) i + 1, 4);  // identifier
        appendLE (cues, (uint64_t) i, 4);      // position
        appendText (cues, "data");
        appendLE (cues, 0, 4);                 // chunk start
        appendLE (cues, 0, 4);                 // block start
        appendLE (cues, (uint64_t) i % 1000, 4); // sample offset
    }
    auto writer = simpleWav (1000);
    writer.chunk ("cue ", cues);
    return writer.writeTo (file);
}

std::filesystem::path writeWavWithHugeSamplerClaim (const std::filesystem::path& file)
{
    Bytes sampler (36, 0);
    auto writer = simpleWav (1000);
    writer.chunk ("smpl", sampler, 0xfffffff0u);
    return writer.writeTo (file);
}
}
