#include "mapping/NoteNames.h"

#include <gtest/gtest.h>

namespace quillmere
{
TEST (NoteNames, FormatsWithMiddleCAsC3)
{
    struct Case { int note; NoteNaming style; const char* name; };
    const Case cases[] = {
        { -1, 1, "" }, { 128, 1, "" }, { 0, 1, "C-2" }, { 12, 1, "C-1" }, { 11, 2, "H-2" },
        { 59, 1, "B2" }, { 59, 2, "H2" }, { 60, 1, "C3" }, { 61, 1, "C#3" }, { 70, 1, "A#3" },
        { 70, 2, "A#3" }, { 71, 0, "B3" }, { 71, 1, "B3" }, { 71, 2, "H3" }, { 71, 7, "B3" },
        { 127, 1, "G8" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatNoteName (c.note, c.style), c.name) << c.note << " style " << c.style;
}

TEST (NoteNames, ParsesNotesAndMidiNumbers)
{
    struct Case { const char* text; int note; };
    const Case cases[] = {
        { "C3", 60 }, { " c3 ", 60 }, { "C_3", 60 }, { "C 3", 60 }, { "C3.", 60 }, { "_C3_", 60 },
        { "C# 3", 61 }, { "c _ -1", 12 }, { "C#3", 61 }, { "Db3", 61 }, { "H2", 59 }, { "h2", 59 },
        { "bb3", 70 }, { "E#3", 65 }, { "Cb3", 59 }, { "B#3", 72 }, { "C-2", 0 }, { "C-1", 12 },
        { "G8", 127 }, { "60", 60 }, { "127", 127 }, { "0", 0 }, { "-5", 5 }, { "\tA4\t", 81 },
        // no note
        { "DB3", -1 }, { "3C", -1 }, { "C", -1 }, { "#3", -1 }, { "X3", -1 }, { "C3.5", -1 },
        { "C 3 4", -1 }, { "", -1 }, { "-_. ", -1 }, { "G#8", -1 }, { "Cb-2", -1 }, { "128", -1 },
        { "C#", -1 }, { "C-", -1 }, { "C#b3", -1 },
        // numbers too large for any int must neither wrap nor throw
        { "99999999999", -1 }, { "C357913944", -1 }, { "C-357913946", -1 }, { "G99999999999999999999", -1 },
        { "C2147483647", -1 }, { "00000000000000000000060", 60 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseNoteOrMidiNumber (c.text), c.note) << "'" << c.text << "'";
}

TEST (NoteNames, EveryNoteReadsBackInEveryStyle)
{
    for (NoteNaming style : { 0, 1, 2 })
        for (int note = 0; note <= 127; ++note)
            EXPECT_EQ (parseNoteOrMidiNumber (formatNoteName (note, style)), note) << note;
}

TEST (NoteNames, LongSeparatorRunDoesNotExhaustTheStack)
{
    EXPECT_EQ (parseNoteOrMidiNumber ("C" + std::string (200000, '_') + "3"), 60);
    EXPECT_EQ (parseNoteOrMidiNumber ("C" + std::string (200000, '9')), -1);
}
}
