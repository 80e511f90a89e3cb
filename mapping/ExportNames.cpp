/*
 * Turns file names and typed text into names that are fit for export. Text passes through the
 * sanitiser first, so the later steps can rely on "_" as the one separator when they look for note
 * and velocity tokens. The planner parses the whole set of sources before it names any, because
 * the project name and the use of ids depend on all of them. The device namer then shortens a
 * single name to a fixed length.
 */
#include "mapping/ExportNames.h"

#include "mapping/SourceNames.h"

#include <regex>
#include <set>

namespace quillmere
{
namespace
{
// Works on ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string asciiLower (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

bool equalsIgnoringAsciiCase (const std::string& a, const std::string& b)
{
    return a.size() == b.size() && asciiLower (a) == asciiLower (b);
}

bool isNoteLetter (char c)
{
    return (c >= 'A' && c <= 'H') || (c >= 'a' && c <= 'h');
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** Whether the "-" at `minus` is the sign of a note's octave, as the file-name
    note reader sees it: a digit follows, and before it stand a note letter at
    the start or after "-", "_" or a blank, an optional "#" or "b" and an
    optional blank or "_". */
bool isOctaveSign (const std::string& text, size_t minus)
{
    if (text[minus] != '-' || minus + 1 >= text.size() || ! isDigit (text[minus + 1]) || minus == 0)
        return false;
    // Walks back from the minus over the optional blank and accidental to the letter. In "Piano
    // A#-1" it goes from "#" to "A", finds a blank before it and accepts. In "Take-1" it stops at
    // "e", finds "k" before it and refuses.
    auto i = minus - 1;
    if ((text[i] == ' ' || text[i] == '_') && i > 0)
        --i;
    // A "b" is skipped as a flat only after another note letter; otherwise it is itself the note,
    // as in "b-1".
    if ((text[i] == '#' || text[i] == 'b') && i > 0 && isNoteLetter (text[i - 1]))
        --i;
    if (! isNoteLetter (text[i]))
        return false;
    return i == 0 || text[i - 1] == '-' || text[i - 1] == '_' || text[i - 1] == ' ';
}
}

// For example "Piano - A-1." becomes "Piano_A-1": the blank gives one "_", the dash and blank
// after it add none, the octave's minus stays, and the "_" from the full stop is trimmed at the
// end.
std::string sanitizeExportName (const std::string& text)
{
    const auto dashed = normalizeDashes (text);
    std::string result;
    result.reserve (dashed.size());
    for (size_t i = 0; i < dashed.size(); ++i)
    {
        const auto c = dashed[i];
        // Plain char may be signed, which would make UTF-8 bytes negative and fail the comparison
        // with 0x80.
        const auto byte = static_cast<unsigned char> (c);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                       || byte >= 0x80 || c == '#';
        // The minus of a note's octave ("A-1") is part of the note: written as
        // "_" it would read as another octave ("A_1" is A1) when the name is
        // read back.
        if (keep || isOctaveSign (dashed, i))
            result += c;
        else if ((c == ' ' || c == '-' || c == '.' || c == '_') && ! result.empty() && result.back() != '_')
            result += '_';
    }
    while (! result.empty() && result.back() == '_')
        result.pop_back();
    return result;
}

std::string setNoteInExportName (const std::string& name, unsigned int note, NoteNaming style)
{
    auto sanitised = sanitizeExportName (name);
    if (style == 0 || note >= 128)
        return sanitised;

    const auto noteName = formatNoteName (static_cast<int> (note), style);
    // Group 2 holds the note without its separators, and the lookahead does not consume the
    // following "_", so replacing the group leaves the rest intact: with "D3", "Piano_C3_V90"
    // becomes "Piano_D3_V90". Just the first token is replaced.
    static const std::regex noteToken ("(^|_)([A-GH](?:#|b)?(?:[_ ]?)-?[0-9])(?=_|$)",
                                       std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (std::regex_search (sanitised, match, noteToken))
    {
        const auto tokenStart = static_cast<size_t> (match.position (2));
        return sanitised.substr (0, tokenStart) + noteName
             + sanitised.substr (tokenStart + static_cast<size_t> (match.length (2)));
    }
    return sanitised.empty() ? noteName : sanitised + "_" + noteName;
}

ExportNamePlan planExportNames (const std::vector<ExportNameSource>& sources)
{
    ExportNamePlan plan;
    if (sources.empty())
        return plan;

    std::vector<ParsedSampleName> parsed;
    parsed.reserve (sources.size());
    for (const auto& source : sources)
        parsed.push_back (parseSampleFileName (source.source));

    // An empty instrument in the first name rules out a shared one. Otherwise the first name's
    // spelling is used for the project.
    bool sameInstrument = ! parsed.front().instrument.empty();
    for (const auto& p : parsed)
        sameInstrument = sameInstrument && equalsIgnoringAsciiCase (p.instrument, parsed.front().instrument);
    plan.projectName = sameInstrument ? parsed.front().instrument
                                      : makeDisplayName (sources.front().source.parent_path().filename().u8string());
    if (plan.projectName.empty())
        plan.projectName = "Samples";

    // Ids that every sample carries tell nothing apart; leave them out then.
    bool everyNameHasId = sources.size() >= 2;
    for (const auto& p : parsed)
        everyNameHasId = everyNameHasId && ! p.id.empty();
    // A single sample keeps its id, because the test above needs at least two sources.
    const bool useIds = ! everyNameHasId;

    std::set<std::string> taken;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto stem = sources[i].source.stem().u8string();
        const auto& p = parsed[i];
        std::string base;
        // A custom name equal to the file's stem counts as not set, so the name is still built
        // from the parsed parts.
        if (! sources[i].customName.empty() && sources[i].customName != stem)
            base = sources[i].customName;
        else if (p.hasNote && ! p.instrument.empty())
        {
            base = p.instrument + " " + p.note;
            if (! p.velocity.empty())
                base += " " + p.velocity;
            if (! p.id.empty() && useIds)
                base += " " + p.id;
        }
        else
            base = stem;

        auto name = sanitizeExportName (base);
        // Text such as "!!!" sanitises to nothing; as the third source it becomes "Sample_3".
        if (name.empty())
            name = "Sample_" + std::to_string (i + 1);

        // Names are compared in lower case but keep their own spelling: "Kick", "kick", "Kick"
        // give "Kick", "kick_2", "Kick_3". Numbered names are recorded too, so a later "Kick_2"
        // becomes "Kick_2_2".
        auto unique = name;
        for (size_t k = 2; taken.count (asciiLower (unique)) != 0; ++k)
            unique = name + "_" + std::to_string (k);
        taken.insert (asciiLower (unique));
        plan.sampleNames.push_back (unique);
    }
    return plan;
}

// The suffix is built first and the first word gets the space that remains. "Piano C3 V90" with
// index 0 on the left side has the suffix "_C3_V90_1L", 10 characters, which leaves 9 for "Piano".
std::string makeDeviceSampleName (const std::string& name, size_t index, bool stereo, int side)
{
    const auto sanitised = sanitizeExportName (name);
    const std::string number = std::to_string (index + 1);
    const std::string channel = stereo ? (side == 0 ? "L" : "R") : "";

    std::string suffix;
    static const std::regex noteToken ("(?:^|_)([A-Ga-g](?:#|b)?(?:[_ ]?)-?[0-9])(?=_|$)", std::regex::ECMAScript);
    static const std::regex velocityToken ("(?:^|_)(V[0-9]{1,3})(?=_|$)", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (std::regex_search (sanitised, match, noteToken))
        suffix += "_" + match[1].str();
    if (std::regex_search (sanitised, match, velocityToken))
        suffix += "_" + match[1].str();
    suffix += "_" + number + channel;

    auto base = sanitised.substr (0, sanitised.find ('_'));
    // Each byte is replaced, so a two-byte character gives "__". This also means that the cut
    // below cannot split a character.
    for (auto& c : base)
        if (static_cast<unsigned char> (c) >= 0x80)
            c = '_';
    if (base.empty())
        base = "Sample";

    constexpr size_t limit = 19;
    // At least one character of the word must fit; otherwise the name falls back to "S", the
    // number and the side.
    if (suffix.size() < limit)
        return base.substr (0, limit - suffix.size()) + suffix;
    return "S" + number + channel;
}
}
