#include "platform/PublicationRecord.h"

#include <set>

namespace quillmere::platform
{
namespace
{
constexpr char recordHead[] = "Quillmere publication 2\n";
constexpr size_t maxEntries = PublicationRecord::maxBytes / 64;
}

bool isPlainName (const std::string& name) noexcept
{
    return ! name.empty() && name != "." && name != ".." && name.find ('/') == std::string::npos
           && name.find ('\0') == std::string::npos;
}

std::string PublicationRecord::toText() const
{
    std::string text (recordHead);
    const auto field = [&text] (const std::string& value)
    {
        text += value;
        text += '\0';
    };
    field (publishedName);
    field (companionName);
    field (folder.toText());
    field (companion.toText());
    field (std::to_string (entries.size()));
    for (const auto& entry : entries)
    {
        field (entry.name);
        field (entry.identity.toText());
    }
    return text;
}

bool PublicationRecord::fromText (const std::string& text, PublicationRecord& record) noexcept
{
    try
    {
        const size_t headLength = sizeof (recordHead) - 1;
        if (text.size() > maxBytes || text.compare (0, headLength, recordHead) != 0)
            return false;

        std::vector<std::string> fields;
        for (size_t start = headLength; start < text.size();)
        {
            const auto end = text.find ('\0', start);
            if (end == std::string::npos)
                return false; // cut short
            fields.push_back (text.substr (start, end - start));
            start = end + 1;
        }
        if (fields.size() < 5)
            return false;

        PublicationRecord read;
        read.publishedName = fields[0];
        read.companionName = fields[1];
        const auto& count = fields[4];
        if (! isPlainName (read.publishedName) || ! isPlainName (read.companionName)
            || read.publishedName == read.companionName
            || ! FileIdentity::fromText (fields[2], read.folder) || ! FileIdentity::fromText (fields[3], read.companion)
            || count.empty() || count.size() > 9 || count.find_first_not_of ("0123456789") != std::string::npos)
            return false;
        const size_t entryCount = std::stoul (count);
        if (entryCount > maxEntries || fields.size() != 5 + 2 * entryCount)
            return false;

        std::set<std::string> names;
        for (size_t i = 0; i < entryCount; ++i)
        {
            Entry entry;
            entry.name = fields[5 + 2 * i];
            if (! isPlainName (entry.name) || ! names.insert (entry.name).second
                || ! FileIdentity::fromText (fields[6 + 2 * i], entry.identity))
                return false;
            read.entries.push_back (std::move (entry));
        }
        record = std::move (read);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
}
