#pragma once

#include "platform/FileIdentity.h"
#include "platform/FileDigest.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quillmere::platform
{
/** What a staging folder writes down, durably, before it moves a folder it
    filled out beside itself: which folder that is, every file in it with the
    digest of its bytes, and the companion file (the project that refers to
    the folder) that is published after it. While the staging folder still
    holds that very companion, the export never went through, and the folder
    outside, if it still holds nothing but these files with these bytes, is
    nobody's but the export's. */
struct PublicationRecord
{
    struct Entry
    {
        std::string name;
        FileIdentity identity;
        FileDigest digest {};
    };

    std::string publishedName, companionName;
    FileIdentity folder, companion;
    /** The digest of the companion's bytes as the export wrote them, which
        alone proves it unchanged where times are whole seconds. Records of
        the kind before it (3) have none: their companion is never proven. */
    bool hasCompanionDigest = false;
    FileDigest companionDigest {};
    /** Whether the companion, and the folder before it is published, lie in
        the staging folder's work folder (stagingWorkName), as every export
        now writes them (kind 5), rather than in the staging folder itself,
        as earlier versions did. Only a record with the digest has it. */
    bool inWorkFolder = false;
    std::vector<Entry> entries;

    /** The longest record read back: a bound on what a hostile file can
        make the clean-up read. */
    static constexpr size_t maxBytes = size_t (64) << 20;

    /** A head line, then NUL-ended fields: names may hold any byte but NUL
        and '/'. Written as the kind of the work folder (5) or with a
        companion digest (4) when it has one, else as the kind before (3);
        all three are read. */
    std::string toText() const;
    /** False unless `text` is one whole record with plain names (no '/',
        not "." or ".."), none twice. Reads the text in one pass and keeps
        nothing but the entries it holds, so that a hostile text costs no more
        than a few times its own size. */
    static bool fromText (const std::string& text, PublicationRecord& record) noexcept;
};

/** A name of one entry in a folder: not empty, no '/' or NUL, not "." or "..". */
bool isPlainName (const std::string& name) noexcept;
}
