// The record of what an export made in its work folder is read back from a
// folder anybody may have put files into: only a whole record counts, and it
// names nothing outside the work folder.
#include "platform/WorkRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::platform
{
namespace
{
// Gives identities that differ only in their inode, so a test can tell from that one number which
// identity a record kept.
FileIdentity identity (uint64_t inode)
{
    FileIdentity made;
    made.device = 2049;
    made.inode = inode;
    made.type = 0100000;
    // The length is passed because the handle contains zero bytes: without it the string would end
    // after its first byte.
    made.handle = std::string ("\x0c\0\0\0", 4);
    made.size = 7;
    return made;
}
}

TEST (WorkRecord, ReadsWhatAnExportWroteEntryByEntry)
{
    FileDigest digest;
    digest.from = 44;
    digest.value[0] = 9;
    // Lines are applied in order and a later one for the same path changes what the earlier ones
    // left. Low.wav goes through named, made and written; Piano.X7L skips made; again.wav is
    // written and then named once more, which clears its state.
    const auto text = WorkRecord::head() + WorkRecord::namedLine ("Piano_Media") + WorkRecord::madeLine ("Piano_Media", identity (1))
                      + WorkRecord::namedLine ("Piano_Media/Low.wav") + WorkRecord::madeLine ("Piano_Media/Low.wav", identity (2))
                      + WorkRecord::writtenLine ("Piano_Media/Low.wav", identity (2), digest)
                      + WorkRecord::namedLine ("Piano_Media/High.wav") + WorkRecord::namedLine ("Piano.X7L")
                      + WorkRecord::writtenLine ("Piano.X7L", identity (4), digest) + WorkRecord::namedLine ("again.wav")
                      + WorkRecord::writtenLine ("again.wav", identity (5), digest) + WorkRecord::namedLine ("again.wav");
    WorkRecord record;
    ASSERT_TRUE (WorkRecord::fromText (text, record));
    // Entries are keyed by path, so again.wav counts once although it is named twice.
    ASSERT_EQ (record.entries.size(), 5u);
    const auto& folder = record.entries.at ("Piano_Media");
    EXPECT_TRUE (folder.made && ! folder.written);
    EXPECT_EQ (folder.madeAs.inode, 1u);
    const auto& low = record.entries.at ("Piano_Media/Low.wav");
    EXPECT_TRUE (low.made && low.written);
    EXPECT_EQ (low.writtenAs.inode, 2u);
    EXPECT_EQ (low.digest, digest);
    const auto& high = record.entries.at ("Piano_Media/High.wav");
    EXPECT_FALSE (high.made || high.written) << "named, never made";
    EXPECT_TRUE (record.entries.at ("Piano.X7L").written) << "made by another program, then written down";
    const auto& again = record.entries.at ("again.wav");
    EXPECT_FALSE (again.made || again.written) << "named anew: about to be made again";
}

TEST (WorkRecord, RefusesAnythingButAWholeRecordOfPathsInTheWorkFolder)
{
    const auto head = WorkRecord::head();
    // Builds a named entry by hand, because the refused paths need raw text: the kind, a zero
    // byte, the path, a zero byte. The explicit 2 keeps the first zero byte in the string.
    const auto named = [] (const std::string& path) { return std::string ("N\0", 2) + path + '\0'; };
    // Entries with zero bytes inside give their length, or the text would stop at the first one.
    // For the unknown kind that is 1 + 1 + 5 + 1 = 8 bytes; the cut-off entry stops at 7 and so
    // lacks its closing zero byte.
    const struct
    {
        const char* what;
        std::string text;
    } refused[] = {
        { "another head", "Quillmere work 2\n" + named ("a.wav") },
        { "no head", named ("a.wav") },
        { "a path out of the folder", head + named ("../a.wav") },
        { "a path three deep", head + named ("a/b/c.wav") },
        { "an absolute path", head + named ("/etc/passwd") },
        { "an empty path", head + named ("") },
        { "a path of a dot", head + named ("Piano_Media/.") },
        { "two slashes", head + named ("a//b") },
        { "an unknown kind", head + std::string ("X\0a.wav\0", 8) },
        { "a kind of two letters", head + std::string ("NN\0a.wav\0", 9) },
        { "a cut-off entry", head + std::string ("N\0a.wav", 7) },
        { "a made entry without its identity", head + std::string ("M\0a.wav\0", 8) },
        { "a written entry with a broken digest", head + WorkRecord::madeLine ("a.wav", identity (1)) + std::string ("W\0a.wav\0", 8)
                                                      + identity (1).toText() + std::string ("\0zz\0", 4) },
    };
    for (const auto& c : refused)
    {
        WorkRecord record;
        // Put in beforehand to show that a refusal neither clears nor replaces the caller's
        // record.
        record.entries["kept"] = {};
        EXPECT_FALSE (WorkRecord::fromText (c.text, record)) << c.what;
        EXPECT_EQ (record.entries.count ("kept"), 1u) << c.what << ": a refused text leaves the record as it was";
    }
    // The head alone is a whole record with no entries, so the refusals above that start with it
    // come from what follows it.
    WorkRecord empty;
    EXPECT_TRUE (WorkRecord::fromText (head, empty));
    EXPECT_TRUE (empty.entries.empty());
}
}
