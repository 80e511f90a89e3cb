#pragma once

#include <string>
#include <vector>

namespace quillmere::yamaha
{
/** The usage text, also the message for a command line the tool does not know. */
inline constexpr const char* usageText = "Usage: QuillmereYamaha input.spool output.X7L";

/** Runs one action of the tool. args[0] is the program name; every argument is
    UTF-8. The command lines are:
      --waveforms library working-folder   import every waveform as samples
      --import library working-folder      import Performances and keep "Source.X7L"
      --merge manifest output-library      merge Performances into one new library
      spool output-library                 build a library from a sample spool
    Returns 0 when the action completed; 1 when it failed, after writing the
    message and a newline to standard error. Only a build writes to standard
    output: its one-line summary. */
int runCommandLine (const std::vector<std::string>& args);

/** The process entry: checks that every argument is UTF-8 text, then runs the
    command line. An argument that is not fails with exit code 1. */
int runEntryPoint (int argc, const char* const* argv);

/** True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
    or values past U+10FFFF). */
bool isValidUtf8 (const std::string& text) noexcept;
}
