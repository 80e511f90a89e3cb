#include "yamaha-tool/CommandLine.h"

#include <iostream>
#include <stdexcept>

namespace quillmere::yamaha
{
int runCommandLine (const std::vector<std::string>& args)
{
    try
    {
        throw std::runtime_error ("Usage: QuillmereYamaha input.spool output.X7L");
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << '\n' << std::flush;
        return 1;
    }
    (void) args;
}
}
