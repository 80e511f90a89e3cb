/*
 * Turns the process arguments into one library action and an exit code. runEntryPoint copies argv
 * into strings and stops at the first that is not UTF-8; runCommandLine then picks the action from
 * the argument count and the word after the program name. A std::exception at either stage ends as
 * a message on standard error and exit code 1.
 */
#include "yamaha-tool/CommandLine.h"

#include "yamaha-tool/LibraryBuild.h"
#include "yamaha-tool/LibraryImport.h"
#include "yamaha-tool/LibraryMerge.h"
#include "yamaha-tool/Require.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace quillmere::yamaha
{
namespace
{
void reportFailure (const std::exception& e)
{
    std::cerr << e.what() << '\n' << std::flush;
}

std::filesystem::path toPath (const std::string& utf8)
{
    // Paths on this platform are byte strings; UTF-8 arguments pass through unchanged.
    return std::filesystem::path (utf8);
}
}

bool isValidUtf8 (const std::string& text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* end = p + text.size();
    while (p < end)
    {
        const unsigned c = *p;
        int follow = 0;
        // Only the second byte ever gets a narrowed range. After E0 it starts at A0, so the
        // overlong E0 80 80 fails; after ED it stops at 9F, so ED A0 80, the surrogate U+D800,
        // fails. F0 and F4 bound the four-byte forms the same way.
        unsigned low = 0x80, high = 0xBF;
        if (c < 0x80) { ++p; continue; }
        if (c >= 0xC2 && c <= 0xDF) follow = 1;
        else if (c == 0xE0) { follow = 2; low = 0xA0; }
        else if (c == 0xED) { follow = 2; high = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) follow = 2;
        else if (c == 0xF0) { follow = 3; low = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) follow = 3;
        else if (c == 0xF4) { follow = 3; high = 0x8F; }
        else return false;

        // The remaining count includes the lead byte: E2 82 at the end leaves 2 with follow 2, and
        // is refused before p[2] is read.
        if (end - p <= follow)
            return false;
        for (int i = 1; i <= follow; ++i)
        {
            const unsigned b = p[i];
            const unsigned lo = i == 1 ? low : 0x80;
            const unsigned hi = i == 1 ? high : 0xBF;
            if (b < lo || b > hi)
                return false;
        }
        p += follow + 1;
    }
    return true;
}

int runCommandLine (const std::vector<std::string>& args)
{
    try
    {
        if (args.size() == 4 && args[1] == "--waveforms")
        {
            importLibrary (toPath (args[2]), toPath (args[3]), true);
            return 0;
        }
        if (args.size() == 4 && args[1] == "--import")
        {
            importLibrary (toPath (args[2]), toPath (args[3]), false);
            return 0;
        }
        if (args.size() == 4 && args[1] == "--merge")
        {
            mergeLibraries (toPath (args[2]), toPath (args[3]));
            return 0;
        }

        // A mode word counts only with exactly two paths after it; what gets here must have the
        // two-path build form.
        require (args.size() == 3, usageText);
        const auto summary = buildLibraryFromSpool (toPath (args[1]), toPath (args[2]));
        std::cout << summary.performanceCount << " Performances, " << summary.waveformCount << " Waveforms, "
                  << summary.sampleCount << " samples\n"
                  << std::flush;
        return 0;
    }
    catch (const std::exception& e)
    {
        reportFailure (e);
        return 1;
    }
}

int runEntryPoint (int argc, const char* const* argv)
{
    // The UTF-8 check runs before runCommandLine, outside its handler, so its failure is caught
    // here.
    try
    {
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i)
        {
            args.emplace_back (argv[i] != nullptr ? argv[i] : "");
            require (isValidUtf8 (args.back()),
                     "Command line argument " + std::to_string (i) + " is not valid UTF-8 text");
        }
        return runCommandLine (args);
    }
    catch (const std::exception& e)
    {
        reportFailure (e);
        return 1;
    }
}
}
