/*
 * Draws mapping clues from file names and audio metadata: root note, velocity and readable names.
 * For the root, a valid metadata value wins over the file name, where a regular expression finds
 * the note token and parseNoteOrMidiNumber turns it into a number. Splitting a name into
 * instrument, note, velocity and id is a separate path with stricter patterns, which keeps the
 * note as text. It turns long dashes into "-" first, because the patterns know only that one.
 */
#include "mapping/SourceNames.h"

#include "core/AudioReader.h"
#include "mapping/NoteNames.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace quillmere
{
namespace
{
bool isEdgeCharacter (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '_' || c == '-' || c == '.';
}

// Unlike std::isspace this does not depend on the locale and accepts negative char values, so
// bytes of UTF-8 text are not taken for blanks.
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Relies on u8string returning std::string, as it does in C++17; the C++20 return type does not
// convert.
std::string stemOf (const std::filesystem::path& file) { return file.stem().u8string(); }

const std::regex& fileNoteToken()
{
    // The note must stand alone between separators or the ends of the stem: "Piano_C#3_soft" gives
    // "C#3", while "Bass2" gives nothing. Static, so the pattern is compiled once.
    static const std::regex pattern ("(?:^|[-_ ])([A-Ga-gHh][#b]?(?:[_ ]?)-?[0-9]{1,2})(?=[-_ .]|$)",
                                     std::regex::ECMAScript);
    return pattern;
}
}

std::string normalizeDashes (const std::string& text)
{
    std::string result;
    result.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // U+2013 is E2 80 93, U+2014 is E2 80 94.
        if (i + 2 < text.size() && static_cast<unsigned char> (text[i]) == 0xE2
            && static_cast<unsigned char> (text[i + 1]) == 0x80
            && (static_cast<unsigned char> (text[i + 2]) == 0x93 || static_cast<unsigned char> (text[i + 2]) == 0x94))
        {
            result += '-';
            // Skips two bytes here and the third through the loop's own step.
            i += 2;
            continue;
        }
        result += text[i];
    }
    return result;
}

std::string trimNameEdges (const std::string& text)
{
    size_t begin = 0;
    auto end = text.size();
    while (begin < end && isEdgeCharacter (text[begin]))
        ++begin;
    while (end > begin && isEdgeCharacter (text[end - 1]))
        --end;
    return text.substr (begin, end - begin);
}

std::string makeDisplayName (const std::string& text)
{
    const auto dashed = normalizeDashes (text);
    std::string result;
    result.reserve (dashed.size());
    bool inSpace = false;
    for (auto c : dashed)
    {
        // Converted before the blank test, so mixed runs collapse into one blank: "Grand__Piano -
        // Soft" becomes "Grand Piano Soft".
        if (c == '_' || c == '-')
            c = ' ';
        if (isSpace (c))
        {
            if (! inSpace)
                result += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        result += c;
    }
    return trimNameEdges (result);
}

int noteFromFileName (const std::filesystem::path& file)
{
    const auto stem = stemOf (file);
    std::smatch match;
    if (! std::regex_search (stem, match, fileNoteToken()))
        return -1;
    // Only the first token counts. In "Pad_C99_D3" that is "C99", which lies beyond note 127, so
    // the result is -1 and "D3" is not tried.
    return parseNoteOrMidiNumber (match[1].str());
}

int32_t fallbackRootKey (const std::filesystem::path& source)
{
    const auto named = noteFromFileName (source);
    return named >= 0 ? named : 60;
}

// Reads the leading integer and ignores what follows, so "60.5" gives 60. Text without leading
// digits, or a missing key, gives 0, which callers cannot tell from a real 0.
int32_t metadataInteger (const juce::StringPairArray& metadata, const char* key)
{
    const auto text = metadata.getValue (key, {}).toStdString();
    size_t i = 0;
    while (i < text.size() && isSpace (text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // Stops growing at 2147483648, so long digit runs cannot overflow. That is one above the
    // largest int32_t because the negative side reaches that far; the final clamp brings a
    // positive value back into range.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t> (value * 10 + (text[i] - '0'), int64_t { INT32_MAX } + 1);
    if (negative)
        value = -value;
    return static_cast<int32_t> (std::clamp<int64_t> (value, INT32_MIN, INT32_MAX));
}

MappingHints mappingHintsFromMetadata (const juce::StringPairArray& metadata, const std::filesystem::path& file)
{
    MappingHints hints;

    // The presence test matters: a missing key would read as 0 and pass for MIDI note 0.
    if (metadata.containsKey ("MidiUnityNote"))
    {
        const auto unity = metadataInteger (metadata, "MidiUnityNote");
        if (unity >= 0 && unity <= 127)
            hints.rootKey = unity;
    }
    if (! hints.rootKey)
    {
        const auto named = noteFromFileName (file);
        if (named >= 0)
            hints.rootKey = named;
    }

    // The range is taken only as a whole; one missing, reversed or out-of-range value drops both.
    if (metadata.containsKey ("LowVelocity") && metadata.containsKey ("HighVelocity"))
    {
        const auto low = metadataInteger (metadata, "LowVelocity");
        const auto high = metadataInteger (metadata, "HighVelocity");
        if (0 <= low && low <= high && high <= 127)
            hints.velocityRange = std::make_pair (low, high);
    }

    static const std::regex layerToken (R"((?:^|[-_])V(\d{1,3})(?=[-_.]|$))",
                                        std::regex::ECMAScript | std::regex::icase);
    // Searched with the extension still on, which is why the pattern also accepts "." after the
    // digits: "Piano_V12.wav" gives layer 12.
    const auto name = file.filename().u8string();
    std::smatch match;
    if (std::regex_search (name, match, layerToken))
    {
        const auto layer = std::stoi (match[1].str()); // at most three digits
        if (layer >= 1 && layer <= 127)
            hints.velocityLayer = layer;
    }
    return hints;
}

MappingHints readMappingHints (const std::filesystem::path& file)
{
    const auto reader = createAudioReader (file);
    // A file that cannot be opened as audio yields no hints at all, not even those its name could
    // give.
    if (reader == nullptr)
        return {};
    return mappingHintsFromMetadata (reader->metadataValues, file);
}

ParsedSampleName parseSampleFileName (const std::filesystem::path& file)
{
    auto name = normalizeDashes (stemOf (file));

    // A leading take number: digits followed by a run of "_", blank or "-".
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    auto separators = digits;
    while (separators < name.size() && (name[separators] == '_' || name[separators] == ' ' || name[separators] == '-'))
        ++separators;
    // Digits count as a take number only with a separator behind them: "012_Piano" becomes
    // "Piano", but "808Kick" stays whole.
    if (digits > 0 && separators > digits)
        name.erase (0, separators);

    ParsedSampleName parsed;
    // The separator in front is captured so that its length can be added later. The one behind is
    // only looked at, which leaves it at the head of the suffix, where the velocity and id
    // patterns need it.
    static const std::regex noteToken ("(^|[-_ ])([A-Ga-g](?:#|b)?(?:[_ ]?)-?[0-9])(?=$|[-_ ])",
                                       std::regex::ECMAScript);
    // Holds iterators into `name`, so `name` must not change until the suffix has been read.
    std::smatch match;
    if (! std::regex_search (name, match, noteToken))
    {
        parsed.instrument = makeDisplayName (name);
        return parsed;
    }

    parsed.hasNote = true;
    for (auto c : match[2].str())
        if (c != '_' && c != ' ')
            parsed.note += c;
    // Only the letter is raised, so a flat keeps its lower-case "b": "db_3" becomes "Db3".
    if (! parsed.note.empty())
        parsed.note[0] = static_cast<char> (std::toupper (static_cast<unsigned char> (parsed.note[0])));

    // Takes the text up to where the note begins. "Studio - Grand Piano_C3_V2_AB12" gives "Studio
    // - Grand Piano" here, and the part after the last " - ", "Grand Piano", becomes the
    // instrument.
    auto instrument = trimNameEdges (name.substr (0, static_cast<size_t> (match.position (0) + match.length (1))));
    if (instrument.size() >= 3)
    {
        const auto lastDash = instrument.rfind (" - ");
        if (lastDash != std::string::npos)
            instrument = instrument.substr (lastDash + 3);
    }
    parsed.instrument = makeDisplayName (instrument);

    // Velocity and id are searched only behind the note. In the example above the rest is
    // "_V2_AB12", giving "V2" and "AB12".
    const auto rest = match.suffix().str();
    static const std::regex velocityToken ("(?:^|[-_ ])V([0-9]{1,3})(?=$|[-_ ])",
                                           std::regex::ECMAScript | std::regex::icase);
    std::smatch velocity;
    if (std::regex_search (rest, velocity, velocityToken))
        parsed.velocity = "V" + velocity[1].str();

    // The id must end the name and, unlike the velocity token, is matched in upper case only.
    static const std::regex idToken ("[-_ ]([A-Z0-9]{4,8})$", std::regex::ECMAScript);
    std::smatch id;
    if (std::regex_search (rest, id, idToken))
        parsed.id = id[1].str();
    return parsed;
}
}
