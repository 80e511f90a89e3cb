#pragma once

#include "platform/StagingFolders.h"

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>

namespace quillmere
{
/** The digests of the media files an export writes, for the record that
    lets a later export take back a half-published media folder. Each is
    taken on a thread of its own from the finished file, while the export
    writes the next one, so that the export takes no longer for them. */
class MediaDigests
{
public:
    MediaDigests() = default;
    ~MediaDigests();
    MediaDigests (const MediaDigests&) = delete;
    MediaDigests& operator= (const MediaDigests&) = delete;

    /** Starts taking the digest of `file`, written whole, once the one
        before has been taken. */
    void add (const std::filesystem::path& file);

    /** Every digest taken, by file name, once the last is done. A file whose
        digest could not be taken is left out: the record reads it again. */
    platform::FileDigests finish();

private:
    using Taken = std::optional<std::pair<std::string, platform::Sha256::Digest>>;

    void collect();

    platform::FileDigests done;
    std::future<Taken> pending;
};
}
