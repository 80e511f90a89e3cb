#include "library/BrumeLibrary.h"

#include "core/Utf8Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quillmere
{
namespace
{
[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

bool isLowerHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool hasLowerHexRun (const std::string& text, size_t from, size_t count) noexcept
{
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (! isLowerHexDigit (text[i]))
            return false;
    return true;
}

void checkIndex (size_t index, size_t count)
{
    if (index >= count)
        fail ("Select a Performance");
}

juce::File newWorkingFolderName()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("Quillmere-library-" + juce::Uuid().toString().toLowerCase());
}
}

BrumeLibrary::Assets::Assets()
    : location (newWorkingFolderName())
{
}

BrumeLibrary::Assets::~Assets()
{
    if (! made)
        return;
    // remove_all deletes a link itself, never what it points to.
    std::error_code error;
    std::filesystem::remove_all (location.getFullPathName().toStdString(), error);
}

juce::File BrumeLibrary::Assets::folder()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! made)
    {
        // The folder holds the user's audio in a shared temporary folder: it
        // is made private, and made fresh, never adopted from someone else.
        std::error_code error;
        std::filesystem::create_directories (location.getParentDirectory().getFullPathName().toStdString(), error);
        if (::mkdir (location.getFullPathName().toRawUTF8(), 0700) != 0)
        {
            // A name taken meanwhile is never adopted: the next try takes another.
            location = newWorkingFolderName();
            fail ("Cannot create library working folder");
        }
        made = true;
    }
    return location;
}

BrumeLibrary::BrumeLibrary()
    : assets (std::make_shared<Assets>())
{
}

std::filesystem::path BrumeLibrary::workingFolder() const
{
    if (assets == nullptr)
        throw std::logic_error ("Library has no working folder");
    return std::filesystem::path (assets->folder().getFullPathName().toStdString());
}

void BrumeLibrary::requireUniquePerformanceName (const std::string& performanceName, int32_t skipIndex) const
{
    validateLibraryName (performanceName);
    const auto wanted = toJuce (performanceName);
    for (size_t i = 0; i < performances.size(); ++i)
    {
        if (skipIndex >= 0 && i == static_cast<size_t> (skipIndex))
            continue;
        if (toJuce (performances[i].name).equalsIgnoreCase (wanted))
            fail ("A Performance with this name already exists.");
    }
}

std::string BrumeLibrary::freePerformanceName (const std::string& wanted) const
{
    const auto taken = [this] (const std::string& candidate)
    {
        const auto name = toJuce (candidate);
        for (const auto& p : performances)
            if (toJuce (p.name).equalsIgnoreCase (name))
                return true;
        return false;
    };

    auto name = wanted;
    for (int n = 2; taken (name); ++n)
    {
        const auto suffix = " " + std::to_string (n);
        const auto keep = suffix.size() >= 20 ? 0 : std::min (wanted.size(), 20 - suffix.size());
        name = wanted.substr (0, keep) + suffix;
    }
    return name;
}

void BrumeLibrary::removePerformance (size_t index)
{
    checkIndex (index, performances.size());
    performances.erase (performances.begin() + static_cast<std::ptrdiff_t> (index));
    modified = true;
}

void BrumeLibrary::renamePerformance (size_t index, const std::string& newName)
{
    checkIndex (index, performances.size());
    requireUniquePerformanceName (newName, static_cast<int32_t> (index));
    performances[index].name = newName;
    modified = true;
}

void validateLibraryName (const std::string& name)
{
    if (name.empty() || name.size() > 20)
        fail ("Use a name of 1-20 plain characters.");
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte < 32 || byte > 126)
            fail ("Use plain letters/numbers for Yamaha names.");
    }
    if (toJuce (name).trim().isEmpty())
        fail ("Enter a name.");
}

bool isAudioEntryName (const std::string& name)
{
    static const std::string prefix = "Audio/";
    if (name.compare (0, prefix.size(), prefix) != 0 || ! hasLowerHexRun (name, prefix.size(), 64))
        return false;

    const size_t slash = prefix.size() + 64;
    if (name.size() <= slash + 1 || name[slash] != '/')
        return false;

    const auto fileName = name.substr (slash + 1);
    for (const char c : fileName)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    if (! isWellFormedUtf8 (fileName))
        return false;

    // Neither names a file: "." is the folder itself and ".." would climb out.
    return fileName != "." && fileName != "..";
}

bool isNativeEntryName (const std::string& name)
{
    static const std::string prefix = "Native/";
    static const std::string suffix = ".X7L";
    return name.size() == prefix.size() + 64 + suffix.size()
        && name.compare (0, prefix.size(), prefix) == 0
        && hasLowerHexRun (name, prefix.size(), 64)
        && name.compare (prefix.size() + 64, suffix.size(), suffix) == 0;
}

std::string audioEntryName (const std::string& sha256, const std::filesystem::path& media)
{
    return "Audio/" + sha256 + "/" + media.filename().u8string();
}

std::string nativeEntryName (const std::string& sha256)
{
    return "Native/" + sha256 + ".X7L";
}
}
