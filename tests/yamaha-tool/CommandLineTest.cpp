#include "yamaha-tool/CommandLine.h"

#include <gtest/gtest.h>

namespace quillmere::yamaha
{
TEST (YamahaCommandLine, NoArgumentsPrintsUsage)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ (runCommandLine ({ "QuillmereYamaha" }), 1);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "Usage: QuillmereYamaha input.spool output.X7L\n");
}
}
