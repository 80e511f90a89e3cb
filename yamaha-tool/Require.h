#pragma once

#include <string>

namespace quillmere::yamaha
{
/** The tool's one check-and-throw routine: every failure the user can see
    leaves through here as a std::runtime_error carrying the message, and the
    entry point prints it. */
void require (bool condition, const char* message);
void require (bool condition, const std::string& message);
}
