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
