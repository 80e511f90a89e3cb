#include "fuzz/FuzzInput.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quillmere::fuzz
{
namespace
{
class PrivateFolder
{
public:
    PrivateFolder()
    {
        std::error_code error;
        const auto base = std::filesystem::is_directory ("/dev/shm", error) ? std::filesystem::path ("/dev/shm")
                                                                            : std::filesystem::temp_directory_path();
        auto pattern = (base / "quillmere-fuzz-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make the fuzz input folder");
        path = pattern;
    }

    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }

    std::filesystem::path path;
};
}

std::filesystem::path writeFuzzInput (const uint8_t* data, size_t size, const std::string& name)
{
    static const PrivateFolder folder;
    const auto file = folder.path / name;
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (data), (std::streamsize) size);
    out.close();
    if (! out)
        throw std::runtime_error ("cannot write the fuzz input");
    return file;
}
}
