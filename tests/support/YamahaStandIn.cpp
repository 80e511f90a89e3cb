/*
 * Installs a shell script as the helper tool by redirecting the folder it is looked up in, and
 * generates script lines for it.
 */
#include "tests/support/YamahaStandIn.h"

#include "export/YamahaHelper.h"

#include <fstream>
#include <stdexcept>

namespace quillmere::test
{
YamahaStandIn::YamahaStandIn (const std::string& script)
{
    if (! script.empty())
    {
        const auto tool = folder / yamahaHelperFileName;
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it becomes executable.
        std::ofstream (tool) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions (tool, std::filesystem::perms::owner_all);
    }
    overrideYamahaHelperFolder (folder.path());
}

YamahaStandIn::~YamahaStandIn()
{
    overrideYamahaHelperFolder ({});
}

std::string standInLibrary (const std::string& argument, int size, bool magic)
{
    const auto target = "\"$" + argument + "\"";
    // The magic is 11 bytes long: size 100 leaves 89 zeros.
    const int zeros = magic ? size - 11 : size;
    if (zeros < 0)
        throw std::invalid_argument ("library stand-in too small");
    return std::string (magic ? "printf 'YAMAHA-YSFC' > " + target + "\n" : ": > " + target + "\n")
         + "head -c " + std::to_string (zeros) + " /dev/zero >> " + target + "\n";
}
}
