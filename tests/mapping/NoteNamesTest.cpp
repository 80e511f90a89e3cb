/*
 * Checks the conversion between MIDI note numbers and names, with 60 written as C3. formatNoteName
 * writes a name in one of several styles, parseNoteOrMidiNumber reads names and numbers leniently,
 * and parseNoteName reads a typed root strictly and limits it to 21..108. A round trip ties the
 * first two together. The two parsers differ on purpose in separators, on H and on an upper-case
 * flat, so a case cannot simply be moved from one table to the other.
 */
#include "mapping/NoteNames.h"

#include <gtest/gtest.h>

namespace quillmere
{
TEST (NoteNames, FormatsWithMiddleCAsC3)
{
    struct Case { int note; NoteNaming style; const char* name; };
    // The octave is note / 12 - 2, so 59 gives 59 / 12 - 2 = 2. Style 2 writes H for B, other
    // values including the unknown 7 write B, and a note outside 0..127 gives an empty name.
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
    // An accidental shifts the note after the octave is applied: Cb3 is 60 - 1 = 59 and B#3 is 71
    // + 1 = 72. A minus before a plain number is a separator, so -5 reads as 5, but before an
    // octave it is a sign. Upper-case B is not a flat here, hence DB3 fails. C357913944 would be
    // 12 * 357913946 = 4294967352, which is 56 above 2^32 and would wrap to a valid note.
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

// Notes 0 to 23 have negative octaves and style 2 writes H, so the parser has to accept both for
// this to hold.
TEST (NoteNames, EveryNoteReadsBackInEveryStyle)
{
    for (NoteNaming style : { 0, 1, 2 })
        for (int note = 0; note <= 127; ++note)
            EXPECT_EQ (parseNoteOrMidiNumber (formatNoteName (note, style)), note) << note;
}

TEST (NoteNames, LongSeparatorRunDoesNotExhaustTheStack)
{
    // A matcher that recurses once per character would run out of stack on this input.
    EXPECT_EQ (parseNoteOrMidiNumber ("C" + std::string (200000, '_') + "3"), 60);
    EXPECT_EQ (parseNoteOrMidiNumber ("C" + std::string (200000, '9')), -1);
}
}

namespace quillmere
{
TEST (NoteNames, TypedRootNoteNamesAPianoKey)
{
    struct Case { const char* text; int note; }; // -1: no note
    // Stricter than parseNoteOrMidiNumber: separators inside the name and the letter H are
    // refused, and spaces or tabs are accepted around it but not a line break. It is looser on
    // flats, as DB3 and BB2 are read as Db3 and Bb2.
    const Case cases[] = {
        { "60", 60 }, { "21", 21 }, { "108", 108 }, { "0060", 60 }, { "20", -1 }, { "109", -1 },
        { "A-1", 21 }, { "C7", 108 }, { "C#7", -1 }, { "c3", 60 }, { "C3", 60 }, { "c#3", 61 },
        { "  c#3\t", 61 }, { "  E3\t", 64 }, { "Db3", 61 }, { "DB3", 61 }, { "BB2", 58 }, { "Bb2", 58 },
        { "B#2", 60 }, { "Cb3", 59 }, { "Eb-1", -1 }, { "A#-1", 22 },
        // not a note
        { "H2", -1 }, { "h2", -1 }, { "C", -1 }, { "C#", -1 }, { "C-", -1 }, { "C3x", -1 }, { "C 3", -1 },
        { "C_3", -1 }, { "_C3", -1 }, { "", -1 }, { " \t ", -1 }, { "X3", -1 }, { " 3", -1 }, { "-60", -1 },
        { "C3.", -1 }, { "C--1", -1 }, { "\nC3", -1 },
        // octaves that fit an int but would wrap a 32-bit note onto a key
        { "C357913944", -1 }, { "C-357913946", -1 }, { "C2147483647", -1 }, { "C-2147483648", -1 },
    };
    for (const auto& c : cases)
    {
        const auto note = parseNoteName (c.text);
        // -1 can stand for no note because it lies outside the accepted keys.
        EXPECT_EQ (note.value_or (-1), c.note) << "'" << c.text << "'";
    }
}

TEST (NoteNames, TypedRootNoteTooLargeForAnIntIsAnError)
{
    for (const char* text : { "99999999999", "2147483648", "C2147483648", "C-2147483649", "G99999999999999999999",
                              "99999999999999999999999999999999999999" })
    {
        try
        {
            parseNoteName (text);
            ADD_FAILURE() << text << " gave no error";
        }
        catch (const std::out_of_range& e)
        {
            // Standard libraries word what() differently for a failed stoi, so this pins the exact
            // text and not merely the exception type.
            EXPECT_STREQ (e.what(), "stoi argument out of range") << text;
        }
    }
    // The largest 32-bit int still converts, so it is an ordinary key outside the window and gives
    // no value instead of an exception.
    EXPECT_EQ (parseNoteName ("2147483647"), std::nullopt);
}
}
