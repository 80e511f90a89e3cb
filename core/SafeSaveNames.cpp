#include "core/SafeSaveNames.h"

namespace quillmere
{
namespace
{
constexpr size_t maxKeptExtension = 16;
constexpr size_t minKeptStem = 16;
constexpr char shortenedMark = '~';

/** `text` cut to at most `bytes` bytes without splitting a UTF-8 character. */
std::string cutAtCharacter (const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char> (text[bytes]) & 0xc0u) == 0x80u)
        --bytes;
    return text.substr (0, bytes);
}
}

std::string backupName (const std::string& base, int n, size_t maxNameBytes)
{
    auto ending = std::string (".bak");
    if (n > 0)
        ending += "." + std::to_string (n);
    if (base.size() + ending.size() <= maxNameBytes)
        return base + ending;

    // The extension tells what the backup holds; a name that is only an
    // extension, or one too long to keep, is cut as a whole.
    auto extension = std::string();
    const auto dot = base.rfind ('.');
    if (dot != std::string::npos && dot > 0 && base.size() - dot <= maxKeptExtension)
        extension = base.substr (dot);
    if (maxNameBytes < ending.size() + extension.size() + 1 + minKeptStem)
        extension.clear();

    const auto stem = base.substr (0, base.size() - extension.size());
    const auto room = maxNameBytes > ending.size() + extension.size() + 1
                          ? maxNameBytes - ending.size() - extension.size() - 1
                          : 0;
    return cutAtCharacter (stem, room) + shortenedMark + extension + ending;
}

bool isBackupNameOf (const std::string& name, const std::string& base, size_t maxNameBytes)
{
    // The number is read from the name's end, then the whole name must be
    // the one this file gets under that number.
    int n = 0;
    const auto lastDot = name.rfind ('.');
    if (lastDot == std::string::npos)
        return false;
    const auto last = name.substr (lastDot + 1);
    if (last != "bak")
    {
        if (last.empty() || last.size() > 4 || last.find_first_not_of ("0123456789") != std::string::npos
            || last[0] == '0')
            return false;
        n = std::stoi (last);
        if (n > maxBackupNumber)
            return false;
    }
    return name == backupName (base, n, maxNameBytes);
}
}
