#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace quillmere
{
/** Does nothing when `condition` holds; otherwise throws std::runtime_error
    "SFZ: " + message. */
void failSfz (bool condition, const std::string& message);

/** What one SFZ import carries through its recursive text loading. */
struct SfzLoadContext
{
    /** Macro name (with its "$") to its value as written; later definitions win. */
    std::map<std::string, std::string> macros;
    /** The files being loaded right now, weakly canonical: a file may be
        included again after it finished, never from within itself. */
    std::set<std::filesystem::path> includeChain;
    /** Bytes of every file read so far, counting a file again each time it is included. */
    uint64_t byteTotal = 0;
};

/** The preprocessed text of an SFZ file: byte-order mark dropped, comments
    removed, #include replaced by the included file's text, #define collected
    and macro references expanded. Every line of the result ends in "\n".
    An include name is relative to the folder of the file that names it
    ("../Common/x.sfzh" reaches a sibling folder, as libraries lay out their
    shared headers) or absolute; only regular files are read. The importer
    calls it with depth 0; includes recurse with depth + 1. */
std::string loadSfzText (SfzLoadContext& context, const std::filesystem::path& path, unsigned depth);

/** The text without "//" line comments and block comments; a block comment
    keeps its line ends and leaves one space. Comment marks inside double
    quotes are text. */
std::string stripSfzComments (const std::string& text);

/** The text with every "$name" reference replaced by its macro's value, repeatedly. */
std::string expandSfzMacros (const SfzLoadContext& context, const std::string& text);
}
