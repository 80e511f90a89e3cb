/*
 * Picks names for leftovers and moves them out of a staging folder without replacing anything.
 * moveBeside takes its name as given, so a caller wanting it cleaned runs visibleName first. Each
 * retry builds a fresh tag and has keptName fit it to the length limit.
 */
#include "platform/StagingMoves.h"

#include "platform/NameText.h"
#include "platform/NoReplaceMove.h"
#include "platform/OpenFolders.h"
#include "platform/Withdrawal.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>

#include <sys/random.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
/** How many numbered names beside the wanted one something that cannot
    have it is offered, and then how many names with a random part, which
    nobody can have taken all of beforehand. */
constexpr int maxKeptNames = 100;
constexpr int maxRandomKeptNames = 16;

/** Eight random hexadecimal digits. */
std::string randomTag()
{
    uint32_t value = 0;
    if (::getrandom (&value, sizeof (value), 0) != sizeof (value))
    {
        // A failed or short read falls back to the clock mixed with the process id, so two
        // processes reading the same nanosecond still differ.
        struct timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        value = uint32_t (now.tv_nsec) ^ uint32_t (::getpid()) * 2654435761u;
    }
    char text[9];
    std::snprintf (text, sizeof (text), "%08x", value);
    return text;
}
}

std::string visibleName (const std::string& name)
{
    // A name of nothing but dots gives npos, which min turns into the size: "..." becomes empty
    // here and leaves as "Leftover".
    const auto shown = name.substr (std::min (name.find_first_not_of ('.'), name.size()));
    std::string visible;
    for (size_t at = 0; at < shown.size();)
    {
        uint32_t codePoint = 0;
        if (const auto length = unseenCharacterAt (shown, at, codePoint); length != 0)
        {
            visible += '_';
            at += length;
        }
        else
            visible += shown[at++];
    }
    return visible.empty() ? std::string ("Leftover") : visible;
}

std::string keptName (const std::string& name, const std::string& tag, size_t limit)
{
    const std::string suffix = " (" + tag + ")";
    // With a limit of 255 and the tag "kept", the suffix takes 7 bytes and 248 remain; the test
    // keeps the unsigned subtraction from wrapping.
    auto cut = std::min (name.size(), limit > suffix.size() ? limit - suffix.size() : size_t (0));
    // Steps back over UTF-8 continuation bytes, so the cut never splits a character.
    while (cut > 0 && cut < name.size() && (uint8_t (name[cut]) & 0xc0) == 0x80)
        --cut;
    return name.substr (0, cut) + suffix;
}

int moveBeside (int parent, int folder, const char* from, const std::string& name, std::string& placedAs)
{
    int moved = moveWithoutReplacing (folder, from, parent, name.c_str());
    if (moved == 0)
        placedAs = name;

    const auto reported = ::fpathconf (parent, _PC_NAME_MAX);
    const size_t limit = reported > 0 ? std::min<size_t> (size_t (reported), NAME_MAX) : NAME_MAX;
    // Only EEXIST leads to another try; n runs through "kept", "kept 2" to "kept 100", then 16
    // random tags.
    for (int n = 1; moved == EEXIST && n <= maxKeptNames + maxRandomKeptNames; ++n)
    {
        const auto tag = n == 1 ? std::string ("kept")
                         : n <= maxKeptNames ? "kept " + std::to_string (n)
                                             : "kept " + randomTag();
        const auto kept = keptName (name, tag, limit);
        moved = moveWithoutReplacing (folder, from, parent, kept.c_str());
        if (moved == 0)
            placedAs = kept;
    }
    if (moved == 0)
    {
        // The move changed the entries of both folders, so both are flushed.
        flushFolder (parent);
        flushFolder (folder);
    }
    return moved;
}
}
