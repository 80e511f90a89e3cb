// The record a staging folder keeps of what it publishes is read back from
// a folder anybody may have written into: only a whole record of ours counts.
#include "platform/PublicationRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::platform
{
namespace
{
// Gives the valid record that the tests below vary. Its two entries differ on purpose: the first
// has a handle and a default digest, the second no handle and a filled digest. The field numbers
// and counts used below depend on this shape, so adding an entry or a field here changes them too.
PublicationRecord sampleRecord()
{
    PublicationRecord record;
    record.publishedName = "Piano_Media";
    record.companionName = "Piano.dspreset";
    record.folder.device = 2049;
    record.folder.inode = 12;
    record.folder.type = 040000;
    record.folder.handleType = 1;
    // The length is given because the handle holds zero bytes: without it the string would end
    // after the first byte.
    record.folder.handle = std::string ("\x0c\0\0\0\xfe\x7f\x01\x80", 8);
    record.companion = record.folder;
    record.companion.type = 0100000;
    record.companion.hasBirthTime = true;
    record.companion.bornSeconds = -1; // before 1970, as a restored file may be
    // The highest value that is still a fraction of a second; one more is refused below.
    record.companion.bornNanoseconds = 999999999;
    record.companion.changedSeconds = 1797000000;
    record.entries.push_back ({ "Low C2.wav", record.companion, {} });
    record.entries.push_back ({ "line\nbreak.wav", record.companion, {} }); // any byte but '/' and NUL
    record.entries.back().identity.handle.clear();
    record.entries.back().digest.from = 116;
    // The bytes run 1, 8, 15, 22 and so on, so a swapped or shifted one shows, and those below 16
    // need a leading zero in hexadecimal.
    for (size_t i = 0; i < record.entries.back().digest.value.size(); ++i)
        record.entries.back().digest.value[i] = uint8_t (i * 7 + 1);
    return record;
}
}

TEST (PublicationRecord, ReadsBackWhatItWroteAndNothingElse)
{
    const auto text = sampleRecord().toText();
    PublicationRecord read;
    ASSERT_TRUE (PublicationRecord::fromText (text, read));
    // Comparing the texts covers all that is written; the checks after it look at values that are
    // easily lost on the way.
    EXPECT_EQ (read.toText(), text);
    EXPECT_EQ (read.entries.at (1).name, "line\nbreak.wav");
    EXPECT_EQ (read.companion.bornSeconds, -1);
    EXPECT_EQ (read.entries.at (1).digest, sampleRecord().entries.at (1).digest);

    // A record cut short anywhere, as a crash while writing leaves it.
    for (size_t size = 0; size < text.size(); ++size)
        EXPECT_FALSE (PublicationRecord::fromText (text.substr (0, size), read)) << size;

    // Replaces one field of the valid text and leaves its closing NUL in place, so the number of
    // fields stays the same. Field 1 starts after the first NUL, where "Piano.dspreset" stands.
    // The field must exist: past the last one, npos + 1 wraps to 0.
    const auto withField = [&] (size_t field, const std::string& value)
    {
        // Field 0 is the published name, right after the head line.
        size_t start = text.find ('\n') + 1;
        for (size_t i = 0; i < field; ++i)
            start = text.find ('\0', start) + 1;
        const auto end = text.find ('\0', start);
        return text.substr (0, start) + value + text.substr (end);
    };
    // A harmless replacement is still read, so the refusals below come from the values put in and
    // not from the way the text is cut.
    ASSERT_TRUE (PublicationRecord::fromText (withField (0, "Other_Media"), read));
    EXPECT_EQ (read.publishedName, "Other_Media");

    // Fields 2 and 3 are the identities of folder and companion, and 4 is the number of entries.
    // Each entry then takes three, so 5 and 7 are the first one's name and digest, and 8 is the
    // second one's name. The number 18446744073709551616 is 2 to the power of 64, one more than 64
    // bits hold.
    const struct
    {
        const char* what;
        std::string text;
    } refused[] = {
        { "an older kind of record", "Quillmere publication 1" + text.substr (text.find ('\n')) },
        { "one byte more", text + "x" },
        { "one field more", text + std::string (1, '\0') },
        { "a published name with a slash", withField (0, "../Piano_Media") },
        { "a published name of a parent", withField (0, "..") },
        { "an empty companion name", withField (1, "") },
        { "the companion named as the folder", withField (1, "Piano_Media") },
        { "an identity short of a number", withField (2, "2049 12 0 16384 1 0c000000fe7f0180 0 0 0 0 0 0 0") },
        { "an odd number of handle digits", withField (2, "2049 12 0 16384 1 0c0 0 0 0 0 0 0 0 0") },
        { "nanoseconds of a second or more", withField (3, "2049 12 0 32768 1 - 1 0 1000000000 0 0 0 0 0") },
        { "a number past 64 bits", withField (2, "18446744073709551616 12 0 16384 1 - 1 0 0 0 0 0 0 0") },
        { "more entries counted than written", withField (4, "3") },
        { "fewer entries counted than written", withField (4, "1") },
        { "a huge count", withField (4, "999999999") },
        { "an entry name with a slash", withField (5, "Sub/Low.wav") },
        { "an entry named twice", withField (8, "Low C2.wav") },
        { "a digest short of a digit", withField (7, "0 " + std::string (31, '0')) },
        { "a digest without where it starts", withField (7, std::string (32, '0')) },
        { "a digest starting past 64 bits", withField (7, "18446744073709551616 " + std::string (32, '0')) },
        { "a digest in capitals", withField (7, "0 " + std::string (32, 'A')) },
        { "a record of the kind without digests", "Quillmere publication 2" + text.substr (text.find ('\n')) },
    };
    for (const auto& c : refused)
        EXPECT_FALSE (PublicationRecord::fromText (c.text, read)) << c.what;
}

TEST (PublicationRecord, KeepsTheCompanionsDigestAndStillReadsTheKindWithout)
{
    // The record kind before the companion's digest (the sample above) is
    // read, without one; the kind with it keeps it.
    PublicationRecord read;
    ASSERT_TRUE (PublicationRecord::fromText (sampleRecord().toText(), read));
    EXPECT_FALSE (read.hasCompanionDigest);

    auto record = sampleRecord();
    record.hasCompanionDigest = true;
    record.companionDigest = record.entries.back().digest;
    const auto text = record.toText();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // head line and nothing later.
    EXPECT_EQ (text.rfind ("Quillmere publication 4\n", 0), 0u);
    ASSERT_TRUE (PublicationRecord::fromText (text, read));
    EXPECT_TRUE (read.hasCompanionDigest);
    EXPECT_EQ (read.companionDigest, record.companionDigest);
    EXPECT_EQ (read.toText(), text);
    // The full length is left out, since only the whole text is valid.
    for (size_t size = 0; size < text.size(); ++size)
        EXPECT_FALSE (PublicationRecord::fromText (text.substr (0, size), read)) << size;

    const auto digestAt = text.find (record.companionDigest.toText());
    // Has to stop the test here: without a match the lambda below would call substr past the end,
    // which throws.
    ASSERT_NE (digestAt, std::string::npos);
    const auto withDigest = [&] (const std::string& digest)
    {
        // Cuts at the next NUL and keeps it, so an empty digest leaves a blank field rather than a
        // missing one.
        return text.substr (0, digestAt) + digest + text.substr (text.find ('\0', digestAt));
    };
    // The length and the start are right, so only the capitals can be the reason for refusal.
    EXPECT_FALSE (PublicationRecord::fromText (withDigest ("0 " + std::string (32, 'A')), read)) << "in capitals";
    EXPECT_FALSE (PublicationRecord::fromText (withDigest (""), read)) << "empty";
    // Only the head line changes, which shows that it alone decides whether a companion's digest
    // is expected.
    EXPECT_FALSE (PublicationRecord::fromText ("Quillmere publication 3" + text.substr (text.find ('\n')), read))
        << "the kind without it, holding one";
}
}
