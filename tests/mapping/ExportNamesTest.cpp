/*
 * Checks the names that exported samples get, from cleaning a single text to planning a whole set
 * and shortening names for a device. Most tests are tables of input and expected output run
 * through one function. The note test goes further and feeds each planned name back to
 * noteFromFileName, so that writing and reading of notes stay in agreement. Notes count from C-2
 * as 0 to G8 as 127 throughout.
 */
#include "mapping/ExportNames.h"
#include "mapping/SourceNames.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
// Builds sources from pairs of path and custom name, in the given order, with the same values in
// the other three fields. An empty custom name means that none was given.
std::vector<ExportNameSource> sourcesOf (std::initializer_list<std::pair<const char*, const char*>> files)
{
    std::vector<ExportNameSource> sources;
    for (const auto& [path, custom] : files)
        sources.push_back ({ path, custom, 1, false, -1 });
    return sources;
}

// Accepts 0x21 to 0x7E, so a space is refused as well. The cast makes a byte such as 0xC3 count as
// 195 whether or not char is signed. An empty text passes.
bool isPlainAscii (const std::string& text)
{
    for (auto c : text)
        if (static_cast<unsigned char> (c) < 0x21 || static_cast<unsigned char> (c) > 0x7e)
            return false;
    return true;
}
}

TEST (ExportNames, SanitizesToSafeTokens)
{
    struct Case { std::string in, out; };
    // A run of separators becomes one "_", and none is left at either end. In the last row the
    // slashes, backslash and colon vanish while the dots leave a single "_". The em dash counts as
    // a separator, but the letter o with umlaut keeps both its bytes.
    const Case cases[] = {
        { " Grand Piano - C#3 (soft).wav", "Grand_Piano_C#3_soft_wav" },
        { "Piano (Soft) #2", "Piano_Soft_#2" },
        { "__a__", "a" },
        { "a\tb", "ab" },
        { "Piano\xE2\x80\x94Soft", "Piano_Soft" },
        { "B\xC3\xB6sendorfer", "B\xC3\xB6sendorfer" },
        { "--", "" },
        { "", "" },
        { "a/../b\\c:d", "a_bcd" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitizeExportName (c.in), c.out) << c.in;
}

TEST (ExportNames, NoteNamesReadBackAsTheSameNote)
{
    // The export name of a recording, read back by the program's own note
    // reader, names the note its source file name names. A minus that only
    // separates words still becomes "_".
    struct Case { const char* file; const char* exported; int note; };
    // The number is 12 * (octave + 2) plus the step within the octave: A-1 is 12 * 1 + 9 = 21 and
    // G8 is 12 * 10 + 7 = 127. C9 would be 132, so it reads as -1.
    const Case cases[] = {
        { "Piano_A-1.wav", "Piano_A-1", 21 },
        { "Piano_C#-1_V64.wav", "Piano_C#-1_V64", 13 },
        { "Piano_Db-1.wav", "Piano_Db-1", 13 },
        { "Bass-E-1.wav", "Bass_E-1", 16 },
        { "piano a#-1.wav", "piano_A#-1", 22 },
        { "Piano A -1.wav", "Piano_A-1", 21 },
        { "Piano_C-2.wav", "Piano_C-2", 0 },
        { "Piano_A0.wav", "Piano_A0", 33 },
        { "Piano_F#0.wav", "Piano_F#0", 30 },
        { "Piano_G8.wav", "Piano_G8", 127 },
        { "Piano_C9.wav", "Piano_C9", -1 }, // above G8: no note either way
        { "Piano_A#9.wav", "Piano_A#9", -1 },
    };
    for (const auto& c : cases)
    {
        const std::filesystem::path file = std::string ("/s/Keys/") + c.file;
        // Stops the test if the reader itself disagrees, because the comparisons below depend on
        // it.
        ASSERT_EQ (noteFromFileName (file), c.note) << c.file;
        const auto planned = planExportNames ({ { file, "", 1, false, -1 } }).sampleNames.at (0);
        EXPECT_EQ (planned, c.exported) << c.file;
        // The reader expects a file name, so the extension is put back first.
        EXPECT_EQ (noteFromFileName (planned + ".wav"), c.note) << planned;
        // The same name typed as a custom name, and the file's stem as it is.
        const auto typed = planExportNames ({ { file, c.exported, 1, false, -1 } }).sampleNames.at (0);
        EXPECT_EQ (typed, c.exported) << c.file;
        // Here only the note has to survive, not the spelling: cleaning alone need not give the
        // capital letter that planning gives.
        const auto stem = sanitizeExportName (file.stem().u8string());
        EXPECT_EQ (noteFromFileName (stem + ".wav"), c.note) << stem;
    }

    struct Plain { const char* in; const char* out; };
    // A minus stays only where a complete note name stands in front of the octave, as in "A-1".
    // "Club-1" and "Web-1" end in letters that could be read as a note but belong to a word, so
    // they get "_". A doubled minus is a separator too.
    const Plain plain[] = {
        { "Sub-Bass-2", "Sub_Bass_2" }, { "Take-1", "Take_1" }, { "Club-1", "Club_1" }, { "Mix A-B", "Mix_A_B" },
        { "Web-1", "Web_1" }, { "A-1", "A-1" }, { "Piano_A-", "Piano_A" }, { "Piano_A--1", "Piano_A_1" },
    };
    for (const auto& p : plain)
        EXPECT_EQ (sanitizeExportName (p.in), p.out) << p.in;
}

TEST (ExportNames, WritesNoteIntoName)
{
    struct Case { const char* name; unsigned int note; NoteNaming style; const char* out; };
    // An existing note is replaced even when it is split, as in "Strings_C_1"; otherwise the new
    // one is appended. 60 is C3, since 60 / 12 - 2 = 3. Style 2 writes H for 71, and style 0
    // leaves the name's note alone. Notes above 127, which include -1 turned unsigned, write
    // nothing, but the name is still cleaned.
    const Case cases[] = {
        { "Piano_Ab3_V2", 60, 1, "Piano_C3_V2" },
        { "Piano", 71, 2, "Piano_H3" },
        { "Strings_C_1", 61, 1, "Strings_C#3" },
        { "take_a_1", 60, 1, "take_C3" },
        { "piano c3", 62, 1, "piano_D3" },
        { "Piano_Ab3", 60, 0, "Piano_Ab3" },
        { "Piano Ab3", 128, 1, "Piano_Ab3" },
        { "Piano", static_cast<unsigned int> (-1), 1, "Piano" },
        { "", 60, 1, "C3" },
        { "--", 0, 1, "C-2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (setNoteInExportName (c.name, c.note, c.style), c.out) << c.name;
}

TEST (ExportNames, PlansProjectAndSampleNames)
{
    // The project takes the instrument part that the files share, without note or velocity.
    auto plan = planExportNames (sourcesOf ({ { "/s/Keys/Piano_C3_V1.wav", "" },
                                              { "/s/Keys/Piano_C3_V2.wav", "" },
                                              { "/s/Keys/Piano_D3_V1.wav", "" } }));
    EXPECT_EQ (plan.projectName, "Piano");
    EXPECT_EQ (plan.sampleNames, (std::vector<std::string> { "Piano_C3_V1", "Piano_C3_V2", "Piano_D3_V1" }));

    // Names that differ only in case count as equal, so the second gets "_2" and the third "_3".
    // The custom name cleans to "Piano_C3_2", which is then taken already, and becomes
    // "Piano_C3_2_2".
    plan = planExportNames (sourcesOf ({ { "/a/Piano_C3.wav", "" }, { "/b/piano_c3.wav", "" },
                                         { "/c/Piano_C3.wav", "" }, { "/d/x.wav", "Piano C3 2" } }));
    EXPECT_EQ (plan.sampleNames, (std::vector<std::string> { "Piano_C3", "piano_C3_2", "Piano_C3_3", "Piano_C3_2_2" }));

    // With different instruments the folder gives the project its name, and the space in it is
    // kept.
    plan = planExportNames (sourcesOf ({ { "/x/My Set/Piano_C3.wav", "" }, { "/x/My Set/Organ_C3.wav", "" } }));
    EXPECT_EQ (plan.projectName, "My Set");
    // This folder name cleans to nothing, so the fixed name "Samples" is used.
    plan = planExportNames (sourcesOf ({ { "/x/__/Piano_C3.wav", "" }, { "/x/__/Organ_C3.wav", "" } }));
    EXPECT_EQ (plan.projectName, "Samples");
    plan = planExportNames (sourcesOf ({ { "Loose.wav", "" } }));
    EXPECT_EQ (plan.projectName, "Loose"); // a name without a note is all instrument
    EXPECT_EQ (plan.sampleNames, std::vector<std::string> { "Loose" });

    // A custom name equal to the stem counts as none; one that cleans to nothing is numbered.
    plan = planExportNames (sourcesOf ({ { "/k/Piano_C3_V1.wav", "Piano_C3_V1" }, { "/k/Piano_C3_V2.wav", "()" },
                                         { "/k/Piano_C3_V3.wav", "Soft Piano" } }));
    // The number in "Sample_2" is the position in the list, counted from 1.
    EXPECT_EQ (plan.sampleNames, (std::vector<std::string> { "Piano_C3_V1", "Sample_2", "Soft_Piano" }));

    // Ids that every sample carries are left out; a lone id stays.
    plan = planExportNames (sourcesOf ({ { "/k/Piano_C3_V1_0001.wav", "" }, { "/k/Piano_C3_V2_0002.wav", "" } }));
    EXPECT_EQ (plan.sampleNames, (std::vector<std::string> { "Piano_C3_V1", "Piano_C3_V2" }));
    plan = planExportNames (sourcesOf ({ { "/k/Piano_C3_V1_0001.wav", "" }, { "/k/Piano_C3_V2.wav", "" } }));
    EXPECT_EQ (plan.sampleNames, (std::vector<std::string> { "Piano_C3_V1_0001", "Piano_C3_V2" }));

    // No sources give an empty project name, not "Samples".
    plan = planExportNames ({});
    EXPECT_EQ (plan.projectName, "");
    EXPECT_TRUE (plan.sampleNames.empty());
}

TEST (ExportNames, MakesShortDeviceNames)
{
    struct Case { const char* name; size_t index; bool stereo; int side; const char* out; };
    // The number is index + 1, and stereo adds L for side 0 or R for side 1. For index 9999,
    // "_10000" takes 6 of the 19 characters and "_C#-1_V127" takes 10, which leaves 3 for "Pia".
    // At 9999999 nothing would be left for the instrument, so the name falls back to "S" and the
    // number. The umlaut's two bytes become two underscores.
    const Case cases[] = {
        { "Grand Piano C3 V2", 0, false, 0, "Grand_C3_V2_1" },
        { "Grand Piano C3 V2", 0, true, 0, "Grand_C3_V2_1L" },
        { "Grand Piano C3 V2", 0, true, 1, "Grand_C3_V2_1R" },
        { "B\xC3\xB6sendorfer_C3", 4, false, 0, "B__sendorfer_C3_5" },
        { "Abcdefghijklmnopqrst", 9, false, 0, "Abcdefghijklmnop_10" },
        { "(!)", 0, false, 0, "Sample_1" },
        { "Piano_C#-1_V127", 999999999, true, 1, "S1000000000R" },
        { "Piano_C#-1_V127", 9999, false, 0, "Pia_C#-1_V127_10000" },
        { "Piano_C#-1_V127", 999999, false, 0, "P_C#-1_V127_1000000" },
        { "Piano_C#-1_V127", 9999999, false, 0, "S10000000" },
    };
    for (const auto& c : cases)
    {
        const auto name = makeDeviceSampleName (c.name, c.index, c.stereo, c.side);
        EXPECT_EQ (name, c.out) << c.name;
        // The limit of 19 includes the number and the side letter.
        EXPECT_LE (name.size(), 19u) << c.name;
        EXPECT_TRUE (isPlainAscii (name)) << c.name;
    }
}
}
