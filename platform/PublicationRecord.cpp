/*
 * Turns a publication record into NUL-separated text and back. Writing picks the head line from
 * the record's two flags; reading recovers the flags from the head, then checks each field before
 * the caller's record is touched. The order of fields is the format, so both directions must
 * change together.
 */
#include "platform/PublicationRecord.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quillmere::platform
{
namespace
{
/** The kind whose companion lies in the staging folder's work folder, the
    kind with the companion's digest before it, and the kind before that. */
constexpr char recordHead[] = "Quillmere publication 5\n";
constexpr char digestRecordHead[] = "Quillmere publication 4\n";
constexpr char earlierRecordHead[] = "Quillmere publication 3\n";
// One head length serves all three kinds when reading, so a head of another length must not
// compile.
static_assert (sizeof (recordHead) == sizeof (earlierRecordHead) && sizeof (recordHead) == sizeof (digestRecordHead));

/** The smallest entry a record can hold: a one-byte name, an identity of
    single digits and a digest, each with its NUL. */
constexpr size_t smallestEntryBytes = 2 + 28 + 35;
// No text within maxBytes can hold more entries than this, which bounds the count before room is
// reserved.
constexpr size_t maxEntries = PublicationRecord::maxBytes / smallestEntryBytes;

/** The NUL-ended fields of a text, one at a time. */
class Fields
{
public:
    // Keeps a reference, and hands out views into the same text, so the text must outlive both.
    Fields (const std::string& text, size_t start) : text (text), at (start) {}

    /** The next field; false when the text ends before its NUL. */
    bool next (std::string_view& field) noexcept
    {
        const auto end = text.find ('\0', at);
        if (end == std::string::npos)
            return false;
        field = std::string_view (text).substr (at, end - at);
        at = end + 1;
        return true;
    }

    bool atEnd() const noexcept { return at == text.size(); }

private:
    const std::string& text;
    size_t at;
};
}

// A slash could lead out of the folder the name is looked up in, and a NUL would end its field
// early in the written text.
bool isPlainName (const std::string& name) noexcept
{
    return ! name.empty() && name != "." && name != ".." && name.find ('/') == std::string::npos
           && name.find ('\0') == std::string::npos;
}

std::string PublicationRecord::toText() const
{
    // inWorkFolder counts only together with hasCompanionDigest; without a digest the earliest
    // head is written, whatever the other flag says.
    std::string text (hasCompanionDigest ? (inWorkFolder ? recordHead : digestRecordHead) : earlierRecordHead);
    const auto field = [&text] (const std::string& value)
    {
        text += value;
        text += '\0';
    };
    field (publishedName);
    field (companionName);
    field (folder.toText());
    field (companion.toText());
    if (hasCompanionDigest)
        field (companionDigest.toText());
    field (std::to_string (entries.size()));
    for (const auto& entry : entries)
    {
        field (entry.name);
        field (entry.identity.toText());
        field (entry.digest.toText());
    }
    return text;
}

bool PublicationRecord::fromText (const std::string& text, PublicationRecord& record) noexcept
{
    try
    {
        const size_t headLength = sizeof (recordHead) - 1;
        if (text.size() > maxBytes)
            return false;
        PublicationRecord read;
        read.inWorkFolder = text.compare (0, headLength, recordHead) == 0;
        // The newest kind carries the digest too, so its head sets both flags.
        read.hasCompanionDigest = read.inWorkFolder || text.compare (0, headLength, digestRecordHead) == 0;
        if (! read.hasCompanionDigest && text.compare (0, headLength, earlierRecordHead) != 0)
            return false;

        Fields fields (text, headLength);
        std::string_view publishedName, companionName, folder, companion, companionDigest, count;
        if (! fields.next (publishedName) || ! fields.next (companionName) || ! fields.next (folder)
            || ! fields.next (companion) || (read.hasCompanionDigest && ! fields.next (companionDigest))
            || ! fields.next (count))
            return false;

        read.publishedName = publishedName;
        read.companionName = companionName;
        // At most nine digits keeps the count within what stoul can return, so the conversion
        // below cannot overflow.
        if (! isPlainName (read.publishedName) || ! isPlainName (read.companionName)
            || read.publishedName == read.companionName
            || ! FileIdentity::fromText (folder, read.folder)
            || ! FileIdentity::fromText (companion, read.companion)
            || (read.hasCompanionDigest && ! FileDigest::fromText (companionDigest, read.companionDigest))
            || count.empty() || count.size() > 9 || count.find_first_not_of ("0123456789") != std::string_view::npos)
            return false;
        // A count the text does not hold is refused before anything is kept
        // of it, and the entries get room for exactly what it holds.
        const size_t entryCount = std::stoul (std::string (count));
        // Two names, two identities and the count make five fields, the companion's digest a
        // sixth. With that digest and two entries, the text must hold 6 + 3 * 2 = 12 NULs after
        // the head.
        const size_t headFields = read.hasCompanionDigest ? 6 : 5;
        const auto fieldCount = size_t (std::count (text.begin() + long (headLength), text.end(), '\0'));
        if (entryCount > maxEntries || fieldCount != headFields + 3 * entryCount || text.back() != '\0')
            return false;
        read.entries.reserve (entryCount);
        // These views point into `text`, not into the entries' own strings, so moving an entry
        // into the vector leaves them valid.
        std::vector<std::string_view> names;
        names.reserve (entryCount);
        for (size_t i = 0; i < entryCount; ++i)
        {
            std::string_view name, identity, digest;
            if (! fields.next (name) || ! fields.next (identity) || ! fields.next (digest))
                return false;
            Entry entry;
            entry.name = name;
            if (! isPlainName (entry.name) || ! FileIdentity::fromText (identity, entry.identity)
                || ! FileDigest::fromText (digest, entry.digest))
                return false;
            read.entries.push_back (std::move (entry));
            names.push_back (name);
        }
        // Sorting brings equal names side by side, so one pass finds a duplicate; the entries
        // themselves keep the order of the text.
        std::sort (names.begin(), names.end());
        if (! fields.atEnd() || std::adjacent_find (names.begin(), names.end()) != names.end())
            return false;
        // Assigned only once everything has passed, so a refused text leaves the caller's record
        // as it was.
        record = std::move (read);
        return true;
    }
    catch (...)
    {
        // A failed allocation is reported like a malformed text.
        return false;
    }
}
}
