#pragma once

#include <string>
#include <vector>

namespace quillmere::yamaha
{
/** Runs one action of the tool. args[0] is the program name; every argument is
    UTF-8. Returns the process exit code: 0 when the action completed, 1 when
    it failed (the message and a newline have then gone to standard error). */
int runCommandLine (const std::vector<std::string>& args);
}
