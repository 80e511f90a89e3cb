#pragma once

#include "platform/FileDigest.h"
#include "platform/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quillmere::platform
{
/** The name, inside a staging folder, of the record of everything its
    export makes in its work folder (stagingWorkName). */
constexpr const char* workRecordName = ".made";

/** What a staging folder's export made in its work folder, written down as
    it goes: each file or folder is named before it is made, then, once the
    export made it (exclusively: nothing was at its name), its identity
    before a byte of it was written, and, once a file is written and
    closed, its identity and the digest of its bytes. A clean-up removes
    from a work folder only what this record names and proves the export's
    (platform/StagingClear.h); nothing else, whatever its name.

    Appends are not flushed one by one: a record that lost its tail to a
    power cut claims less than was made, never more, and what it no longer
    claims goes out beside the staging folder, where the person sees it. */
struct WorkRecord
{
    struct Entry
    {
        bool made = false;    // the export made it, as `madeAs`
        FileIdentity madeAs;
        bool written = false; // a file the export finished, as `writtenAs`, with `digest`
        FileIdentity writtenAs;
        FileDigest digest {};
    };

    /** By their paths in the work folder: a name, or a folder's name, '/'
        and a name in it. */
    std::map<std::string, Entry> entries;

    /** The longest record read back: a bound on what a hostile file can
        make the clean-up read. */
    static constexpr size_t maxBytes = size_t (64) << 20;

    /** The head line of a new record. */
    static std::string head();
    /** An entry's line: that `path` is about to be made; that it was made,
        as `identity`; that it was written, as `identity`, with `digest`. */
    static std::string namedLine (const std::string& path);
    static std::string madeLine (const std::string& path, const FileIdentity& identity);
    static std::string writtenLine (const std::string& path, const FileIdentity& identity, const FileDigest& digest);

    /** False unless `text` is a whole record of paths as above. */
    static bool fromText (const std::string& text, WorkRecord& record) noexcept;
};

/** Writes the work record of a staging folder as its export goes. Each
    call appends one entry; a failure returns its errno and the export
    stops. Throws nothing. */
class WorkRecordWriter
{
public:
    WorkRecordWriter() = default;
    ~WorkRecordWriter();
    WorkRecordWriter (const WorkRecordWriter&) = delete;
    WorkRecordWriter& operator= (const WorkRecordWriter&) = delete;

    /** Makes the record, new, in the open staging folder `staging`, for
        the work folder open as `work` (which stays the caller's to close). */
    int start (int staging, int work) noexcept;

    /** Names `path`, which the export is about to make (or another
        program for it). */
    int willMake (const std::string& path) noexcept;

    /** Records that the export made `path`, exclusively, as `identity`,
        taken before a byte of it was written. */
    int madeAs (const std::string& path, const FileIdentity& identity) noexcept;

    /** Records that the file `path`, now closed, is written: its identity
        and its digest, `known` when it was taken while the file was
        written, else read now. */
    int wrote (const std::string& path, const FileDigest* known = nullptr) noexcept;

    /** Closes the record: nothing more is appended. An open file would
        stay behind its removal on a FUSE drive as a ".fuse_hidden" file,
        which keeps its folder from going. */
    void stop() noexcept;

    /** What this writer recorded as written so far. */
    const WorkRecord& record() const noexcept { return written; }

private:
    int fd = -1, work = -1;
    WorkRecord written;

    int append (const std::string& text) noexcept;
};

/** Whether `path` is one a work record may name: one plain name
    (isPlainName), or two joined by one '/'. */
bool isWorkPath (const std::string& path) noexcept;
}
