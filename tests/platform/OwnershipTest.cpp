// The one rule every clean-up asks of a staging folder before it trusts
// what the folder holds or moves anything out of it by name.
#include "platform/Ownership.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
TEST (Ownership, OnlyThisUserMayChangeAFolderOfTheirsThatNobodyElseMayWrite)
{
    // Owner by mode by drive: a drive that keeps modes says who else may
    // write; one that keeps none shows the mount's bits on every folder, so
    // only whose the folder is can be asked there. Another user's folder is
    // never this user's alone.
    const uid_t me = ::geteuid();
    const uid_t someoneElse = me + 1;
    const struct
    {
        uid_t owner;
        mode_t mode;
        platform::DriveModes drive;
        bool expected;
    } cases[] = {
        { me, 0700, platform::DriveModes::kept, true },
        { me, 0755, platform::DriveModes::kept, true },
        { me, 0775, platform::DriveModes::kept, false },
        { me, 0757, platform::DriveModes::kept, false },
        { me, 0777, platform::DriveModes::kept, false },
        { me, 0777, platform::DriveModes::notKept, true },
        { me, 0700, platform::DriveModes::notKept, true },
        { someoneElse, 0700, platform::DriveModes::kept, false },
        { someoneElse, 0755, platform::DriveModes::kept, false },
        { someoneElse, 0777, platform::DriveModes::notKept, false },
        { someoneElse, 0700, platform::DriveModes::notKept, false },
    };
    for (const auto& c : cases)
    {
        struct stat folder {};
        folder.st_uid = c.owner;
        folder.st_mode = S_IFDIR | c.mode;
        EXPECT_EQ (platform::onlyThisUserMayChange (folder, c.drive), c.expected)
            << (c.owner == me ? "mine, " : "another user's, ") << std::oct << c.mode
            << (c.drive == platform::DriveModes::kept ? ", modes kept" : ", no modes kept");
    }
}
}
