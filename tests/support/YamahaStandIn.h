#pragma once

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <string>

namespace quillmere::test
{
/** A stand-in QuillmereYamaha: a shell script put where the program looks
    for the tool for as long as the object lives (a folder of its own, so
    tests in parallel processes never meet). An empty script leaves the
    folder without any tool. */
class YamahaStandIn
{
public:
    explicit YamahaStandIn (const std::string& script);
    ~YamahaStandIn();
    YamahaStandIn (const YamahaStandIn&) = delete;
    YamahaStandIn& operator= (const YamahaStandIn&) = delete;

    /** A file in the stand-in's own folder, for what the script leaves behind. */
    std::filesystem::path operator/ (const std::string& name) const { return folder / name; }

private:
    TempFolder folder;
};

/** Script lines that write a library of `size` bytes to the path in
    argument `argument`: "YAMAHA-YSFC" first when `magic` is set, zero bytes
    after it. */
std::string standInLibrary (const std::string& argument, int size, bool magic = true);
}
