#include "mapping/NoteNames.h"

#include "mapping/FieldNumbers.h"
#include "mapping/SourceNames.h"

#include <cstdint>
#include <stdexcept>

namespace quillmere
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

/** A run of decimal digits as a number, or -1 when it does not fit a 32-bit
    signed int. */
int64_t readDigits (const std::string& text, size_t from) noexcept
{
    return readBoundedDigits (text, from, INT32_MAX);
}

int letterSemitone (char letter) noexcept
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char> (letter - 'a' + 'A');
    if (letter == 'H')
        letter = 'B';
    static const std::string keys = "C D EF G A B";
    const auto position = keys.find (letter);
    return position == std::string::npos || letter == ' ' ? -1 : static_cast<int> (position);
}
}

std::string formatNoteName (int note, NoteNaming style)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (note < 0 || note > 127)
        return {};
    const auto pitchClass = note % 12;
    const std::string name = (style == 2 && pitchClass == 11) ? "H" : names[pitchClass];
    return name + std::to_string (note / 12 - 2);
}

int parseNoteOrMidiNumber (const std::string& input)
{
    const auto text = trimNameEdges (input);
    if (text.empty())
        return -1;

    bool allDigits = true;
    for (auto c : text)
        allDigits = allDigits && isDigit (c);
    if (allDigits)
    {
        const auto value = readDigits (text, 0);
        return value >= 0 && value <= 127 ? static_cast<int> (value) : -1;
    }

    // Matched by hand rather than with a regular expression: the text may come
    // from an imported file, and a backtracking matcher recurses once per
    // repeated separator. The accepted forms are exactly
    //   ^([A-Ga-gHh][#b]?)[_ ]*(-?[0-9]+)$
    // i.e. a note with an octave, optionally joined by blanks or underscores.
    const auto letter = text[0];
    const bool isNoteLetter = (letter >= 'A' && letter <= 'G') || (letter >= 'a' && letter <= 'g')
                           || letter == 'H' || letter == 'h';
    if (! isNoteLetter)
        return -1;

    size_t i = 1;
    int accidental = 0;
    if (i < text.size() && (text[i] == '#' || text[i] == 'b'))
    {
        accidental = text[i] == '#' ? 1 : -1;
        ++i;
    }
    while (i < text.size() && (text[i] == '_' || text[i] == ' '))
        ++i;

    bool negative = false;
    if (i < text.size() && text[i] == '-')
    {
        negative = true;
        ++i;
    }
    if (i >= text.size())
        return -1;
    for (auto j = i; j < text.size(); ++j)
        if (! isDigit (text[j]))
            return -1;

    const auto magnitude = readDigits (text, i);
    if (magnitude < 0)
        return -1;
    const auto octave = negative ? -magnitude : magnitude;
    const auto note = (octave + 2) * 12 + letterSemitone (letter) + accidental;
    return note >= 0 && note <= 127 ? static_cast<int> (note) : -1;
}

std::optional<int32_t> parseNoteName (std::string text)
{
    // Blanks and tabs only: anything else around the text makes it no note.
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr (first, text.find_last_not_of (" \t") - first + 1);

    // Numbers that do not fit an int are an error, not "no note", so that the
    // field can tell the user what went wrong.
    const auto outOfRange = [] { return std::out_of_range ("stoi argument out of range"); };
    const auto onPiano = [] (int64_t note) -> std::optional<int32_t>
    {
        if (note >= 21 && note <= 108)
            return static_cast<int32_t> (note);
        return std::nullopt;
    };

    bool allDigits = true;
    for (auto c : text)
        allDigits = allDigits && isDigit (c);
    if (allDigits)
    {
        const auto number = readDigits (text, 0);
        if (number < 0)
            throw outOfRange();
        return onPiano (number);
    }

    if (text.size() < 2)
        return std::nullopt;
    static const std::string letters = "C D EF G A B";
    const auto upper = static_cast<char> (text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
    const auto semitone = upper == ' ' ? std::string::npos : letters.find (upper);
    if (semitone == std::string::npos)
        return std::nullopt;

    size_t i = 1;
    int64_t accidental = 0;
    if (text[1] == '#' || text[1] == 'b' || text[1] == 'B')
    {
        accidental = text[1] == '#' ? 1 : -1;
        ++i;
    }

    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    if (i >= text.size())
        return std::nullopt;
    for (auto j = i; j < text.size(); ++j)
        if (! isDigit (text[j]))
            return std::nullopt;

    // int's range, whose negative side reaches one further.
    const auto magnitude = readBoundedDigits (text, i, negative ? int64_t (INT32_MAX) + 1 : int64_t (INT32_MAX));
    if (magnitude < 0)
        throw outOfRange();
    const auto octave = negative ? -magnitude : magnitude;
    // In 64 bits: an octave near the int limit must not wrap onto a key.
    return onPiano (static_cast<int64_t> (semitone) + accidental + 12 * (octave + 2));
}
}
