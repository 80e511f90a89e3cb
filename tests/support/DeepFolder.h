#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::test
{
/** A chain of nested folders under `base` whose innermost path has about
    `length` bytes, made with mkdirat relative to the folder above, as the
    whole path may be longer than what path calls take. Removed with all it
    holds (relative to each folder, too) when the object goes. */
class DeepFolder
{
public:
    DeepFolder (const std::filesystem::path& base, size_t length);
    ~DeepFolder();
    DeepFolder (const DeepFolder&) = delete;
    DeepFolder& operator= (const DeepFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return innermost; }

    /** A short path that leads to `name` in the innermost folder through an
        open descriptor of it, valid while the object lives: for files whose
        whole path is too long to name. */
    std::filesystem::path reach (const std::string& name) const;

    /** Every name in the innermost folder, sorted. */
    std::vector<std::string> listing() const;

private:
    std::filesystem::path top;
    std::filesystem::path innermost;
    int innermostFd = -1;
};
}
