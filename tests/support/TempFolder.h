#pragma once

#include <filesystem>
#include <string>

namespace quillmere::test
{
/** A fresh private folder under the system's temporary folder, removed with
    everything in it when the object goes. Each test gets its own, so tests can
    run in parallel processes. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return folder; }
    std::filesystem::path operator/ (const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};
}
