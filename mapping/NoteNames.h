#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere
{
/** Style of note names. 0: export names carry no note token (names are still
    written like 1); 1: sharps; 2: sharps with the natural B written "H".
    Any other value writes like 1. */
using NoteNaming = int;

/** The name of a MIDI note with its octave, middle C (60) written "C3", so
    0 is "C-2" and 127 is "G8". Empty for a note outside 0..127. */
std::string formatNoteName (int note, NoteNaming style);

/** The MIDI note 0..127 that a text names, or -1. Accepts a plain decimal
    number ("60") or a note letter (A-G, H for B, either case) with an optional
    "#" or lower-case "b" and a signed octave ("C#3", "Db3", "h2", "C-1"),
    optionally separated from the octave by blanks or underscores ("C_3").
    Blanks, tabs, "_", "-" and "." around the text are ignored. */
int parseNoteOrMidiNumber (const std::string& text);

/** The piano key (MIDI 21..108) a typed root-note field names, or none. Stricter
    than parseNoteOrMidiNumber, which reads names found in files: only blanks
    and tabs around the text are ignored, the octave follows the letter and its
    accidental directly, "H" is not a note, and a flat may be written "b" or
    "B" ("DB3" is 61). A plain number is a MIDI note. A number or octave too
    large for an int throws std::out_of_range ("stoi argument out of range"). */
std::optional<int32_t> parseNoteName (std::string text);
}
