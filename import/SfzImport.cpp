/*
 * Turns an SFZ text into a library by way of plain opcode maps. loadSfzText delivers the text with
 * includes and macros already resolved; SfzParser walks it once, keeping one map per header level
 * and copying the inherited opcodes into a region when its header appears. importRegion then takes
 * the finished maps one by one, refuses what a zone cannot reproduce and derives trim, loop, key,
 * velocity and gain from the rest. Numbers stay text until that last step. Failed checks throw
 * through failSfz, so control leaves importSfz before a library is returned.
 */
#include "import/SfzImport.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/Utf8Text.h"
#include "import/ImportRoutines.h"
#include "import/SfzText.h"

#include <cctype>
#include <cmath>
#include <set>

namespace quillmere
{
namespace
{
// Tested after the append in closeSfzRegion: region 1024 is accepted, region 1025 throws.
constexpr size_t maxRegions = 1024;

/** What the closed regions may hold in all: every region carries a full copy
    of what it inherits, so a large global header repeated into many regions
    would otherwise multiply into gigabytes. Counted as name and value bytes
    plus a fixed share per opcode for the map's own bookkeeping. */
constexpr uint64_t maxRegionListBytes = 33554432; // 32 MiB
constexpr uint64_t bytesPerOpcode = 64;

// The opcodes importRegion reads or checks itself. trigger and loop_type are listed although one
// value of each is accepted, "attack" and "forward". A name added here passes without a note, so
// importRegion has to handle it as well.
const std::set<std::string>& zoneOpcodes()
{
    static const std::set<std::string> names { "sample", "key", "pitch_keycenter", "lokey", "hikey", "lovel",
                                               "hivel", "offset", "end", "loop_mode", "loop_start", "loop_end",
                                               "volume", "trigger", "loop_type" };
    return names;
}

// Opcodes that make a region sound conditionally or alter its pitch or direction. The prefixes
// take whole families: "lo" and "hi" catch locc64 and hicc64, but loop_crossfade too. As lokey,
// hivel and loop_start also match, the caller has to look in zoneOpcodes first.
bool refusesRegion (const std::string& name)
{
    static const std::set<std::string> names { "lorand", "hirand", "group", "off_by", "pitch_keytrack",
                                               "transpose", "tune", "direction" };
    for (const char* prefix : { "sw_", "seq_", "lo", "hi", "on_" })
        if (name.rfind (prefix, 0) == 0)
            return true;
    return names.count (name) != 0;
}

// The cast matters: std::isspace is undefined for negative values, which UTF-8 bytes have where
// char is signed.
bool isSpace (char c) noexcept
{
    return std::isspace ((unsigned char) c) != 0;
}

// Plain ASCII ranges, so the locale has no say and a byte of a UTF-8 letter ends a name.
bool isOpcodeCharacter (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string trimmed (const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace (text[begin]))
        ++begin;
    while (end > begin && isSpace (text[end - 1]))
        --end;
    return text.substr (begin, end - begin);
}

// Called on a closed region, so "__path" counts too: sample=a.wav without a default path costs 6 +
// 5 + 64 and 6 + 0 + 64, 145 in all.
uint64_t regionBytes (const SfzOpcodes& region)
{
    uint64_t bytes = 0;
    for (const auto& [name, value] : region)
        bytes += name.size() + value.size() + bytesPerOpcode;
    return bytes;
}

/** The header, opcode and region state of one SFZ text being read. */
class SfzParser
{
public:
    // Keeps a reference, so the text has to outlive the parser.
    explicit SfzParser (const std::string& text) : text (text) {}

    // Each turn either moves `at` forward or throws, so the loop ends. Meant for one call per
    // parser, as the regions are moved out.
    std::vector<SfzOpcodes> parse()
    {
        for (;;)
        {
            while (at < text.size() && isSpace (text[at]))
                ++at;
            if (at >= text.size())
                break;
            if (text[at] == '<')
                readHeader();
            else
                readOpcode();
        }
        // No header follows the last region; without this call it would be lost.
        close();
        failSfz (! regions.empty(), "No regions found");
        return std::move (regions);
    }

private:
    void close()
    {
        // closeSfzRegion appends nothing for other headers, so growth of the list tells whether
        // there is a region to count.
        const auto before = regions.size();
        closeSfzRegion (current, region, control, regions);
        if (regions.size() > before)
        {
            // A running sum stops an oversized text early. With 1024 regions the limit leaves 32
            // KiB for each on average.
            listBytes += regionBytes (regions.back());
            failSfz (listBytes <= maxRegionListBytes, "Regions hold more than 32 MiB of opcodes");
        }
    }

    void readHeader()
    {
        // Has to come first: it depends on the old `current`, and it reads default_path before a
        // control header clears it. A region thus takes the default_path in force when it ends.
        close();
        const auto end = text.find ('>', at + 1);
        failSfz (end != std::string::npos, "Unclosed header");
        const auto name = trimmed (text.substr (at + 1, end - at - 1));
        at = end + 1;

        if (name == "global")
        {
            // A new global header starts over, so nothing from the earlier levels reaches later
            // regions.
            global.clear();
            master.clear();
            group.clear();
        }
        else if (name == "master")
        {
            // Levels are copied when their header appears, so master starts with global's opcodes
            // and its own then overwrite them by name.
            master = global;
            group.clear();
        }
        else if (name == "group")
        {
            group = ! master.empty() ? master : global;
        }
        else if (name == "region")
        {
            // The nearest level holding opcodes is enough, since it already carries those above
            // it: with volume=-6 in global and lokey=36 in group, the region starts with both. The
            // assignment also wipes what the previous region held.
            region = ! group.empty() ? group : ! master.empty() ? master : global;
        }
        else if (name == "control")
        {
            // Settings of an earlier control header do not carry over, while the inherited levels
            // stay as they are.
            control.clear();
        }
        else
        {
            failSfz (false, "Unsupported header <" + name + "> (embedded samples/effects are not imported)");
        }
        current = name;
    }

    // White space before the "=" may include line breaks, but after it just spaces and tabs are
    // skipped. A value left out at the end of a line is therefore reported as empty and does not
    // swallow the next line.
    void readOpcode()
    {
        const auto nameStart = at;
        while (at < text.size() && isOpcodeCharacter (text[at]))
            ++at;
        const auto name = text.substr (nameStart, at - nameStart);
        failSfz (! name.empty(), "Unexpected token near " + text.substr (nameStart, 24));

        while (at < text.size() && isSpace (text[at]))
            ++at;
        failSfz (at < text.size() && text[at] == '=', "Missing = after " + name);
        ++at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;

        const auto value = readValue();
        failSfz (! value.empty(), "Empty " + name);

        auto* map = currentMap();
        failSfz (map != nullptr, "Opcode before header");
        // A setting such as note_offset would shift the keys, so it ends the import instead of
        // being dropped.
        if (map == &control)
            failSfz (name == "default_path" || name.rfind ("label_", 0) == 0, "Unsupported control setting " + name);

        // Stored as its three parts, so later opcodes override them singly: key=60 followed by
        // hikey=64 gives root 60 and range 60 to 64. In a region, key also replaces a lokey
        // inherited from the group.
        if (name == "key")
            (*map)["pitch_keycenter"] = (*map)["hikey"] = (*map)["lokey"] = value;
        else
            (*map)[name] = value;
    }

    // An unquoted value may hold spaces. In "sample=My Kick.wav key=36" the space after My is
    // passed over, while the one before key= ends the value, giving My Kick.wav. A carriage return
    // ends it too, so CRLF files read alike. A quoted value is taken untrimmed and may hold header
    // brackets or text that looks like an opcode.
    std::string readValue()
    {
        if (at < text.size() && text[at] == '"')
        {
            const auto close = text.find ('"', at + 1);
            failSfz (close != std::string::npos, "Unclosed value");
            auto value = text.substr (at + 1, close - at - 1);
            at = close + 1;
            return value;
        }

        const auto start = at;
        while (at < text.size() && text[at] != '<' && text[at] != '\n' && text[at] != '\r')
        {
            if (! isSpace (text[at]))
            {
                ++at;
                continue;
            }
            // A white-space run is looked at once, as a whole.
            auto runEnd = at;
            while (runEnd < text.size() && isSpace (text[runEnd]) && text[runEnd] != '\n' && text[runEnd] != '\r')
                ++runEnd;
            if (opcodeStartsAt (runEnd))
                break;
            at = runEnd;
        }
        return trimmed (text.substr (start, at - start));
    }

    /** Whether an opcode name, optional spaces or tabs and "=" begin at `p`. */
    bool opcodeStartsAt (size_t p) const
    {
        const auto nameStart = p;
        while (p < text.size() && isOpcodeCharacter (text[p]))
            ++p;
        if (p == nameStart)
            return false;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        return p < text.size() && text[p] == '=';
    }

    // A header kind added to readHeader needs its line here, or its opcodes are reported as
    // standing before a header.
    SfzOpcodes* currentMap()
    {
        if (current == "global")
            return &global;
        if (current == "master")
            return &master;
        if (current == "group")
            return &group;
        if (current == "region")
            return &region;
        if (current == "control")
            return &control;
        return nullptr;
    }

    const std::string& text;
    size_t at = 0;
    std::string current;
    // control stands apart: it is not inherited, and just its default_path reaches a region, as
    // "__path".
    SfzOpcodes global, master, group, region, control;
    std::vector<SfzOpcodes> regions;
    uint64_t listBytes = 0;
};

// Null means the opcode was not given. The pointer leads into the map and is valid as long as that
// entry exists.
const std::string* find (const SfzOpcodes& opcodes, const char* name)
{
    const auto found = opcodes.find (name);
    return found == opcodes.end() ? nullptr : &found->second;
}

int noteOpcode (const SfzOpcodes& opcodes, const char* name, int fallback)
{
    const auto* value = find (opcodes, name);
    return value == nullptr ? fallback : parseSfzNote (*value);
}

/** One region as a library item whose decoded audio is already let go. */
ExportItem importRegion (const SfzOpcodes& opcodes, const std::filesystem::path& folder, size_t number,
                         std::set<std::string>& notTransferred)
{
    // Runs before the audio is opened, so a refused region costs no decoding. The set is shared by
    // all regions, which lists a name once however often it occurs.
    for (const auto& entry : opcodes)
    {
        const auto& name = entry.first;
        if (zoneOpcodes().count (name) != 0 || name == "__path")
            continue;
        failSfz (! refusesRegion (name), "Cannot preserve region behaviour for " + name + ". No partial instrument imported.");
        notTransferred.insert (name);
    }

    if (const auto* trigger = find (opcodes, "trigger"))
        failSfz (*trigger == "attack", "Release/legato trigger regions are not supported; no partial import");
    if (const auto* loopType = find (opcodes, "loop_type"))
        failSfz (*loopType == "forward", "Only forward loops supported");

    // closeSfzRegion has made sure the opcode exists. The sample is tested alone, because a
    // default path in front would hide the leading "*".
    const auto& sample = opcodes.at ("sample");
    failSfz (sample.empty() || sample[0] != '*', "Generated/embedded samples are not supported");

    const auto defaultPath = opcodes.find ("__path");
    // Joined as text without a separator: "drums/" and kick.wav give drums/kick.wav, "drums/a_"
    // gives drums/a_kick.wav.
    const auto written = (defaultPath != opcodes.end() ? defaultPath->second : std::string()) + sample;
    // The system reads a name only up to a NUL, so a name holding one would
    // open another file than the one named; and file names are UTF-8 here.
    failSfz (written.find ('\0') == std::string::npos && isWellFormedUtf8 (written), "Sample path is not UTF-8 text");
    const auto path = instrumentSamplePath (written, folder);
    failSfz (isImportableFile (path), "Missing sample: " + path.u8string());

    SampleState state;
    state.file = loadAudioFile (path);
    const auto length = state.file->audio->frameCount();
    const auto& storedLoop = state.file->embeddedLoop;
    const bool adopted = adoptFileLoop (state.loop, storedLoop, length);

    // SFZ's end names the last frame played, while the bounds here lie one past it. For 1000
    // frames, end=499 becomes 500 and sets trim; an absent end becomes 999 + 1 = 1000, the whole
    // length.
    const auto start = parseSfzInteger (opcodes, "offset", 0, 0, length - 1);
    const auto end = parseSfzInteger (opcodes, "end", length - 1, 0, length - 1) + 1;
    state.trim = start != 0 || end != length;

    const auto* loopMode = find (opcodes, "loop_mode");
    const std::string mode = loopMode != nullptr ? *loopMode : adopted ? "loop_continuous" : "no_loop";
    failSfz (mode == "no_loop" || mode == "one_shot" || mode == "loop_continuous" || mode == "loop_sustain",
             "Unsupported loop_mode");
    // one_shot becomes a plain unlooped sample, and loop_sustain is treated like loop_continuous.
    state.hasLoop = mode == "loop_continuous" || mode == "loop_sustain";

    // Read before state.loop is overwritten below. A loop stored in the file supplies bounds the
    // opcodes leave out, otherwise the played range does. The - 1 turns an exclusive end into the
    // inclusive form of loop_end.
    const auto loopStartDefault = storedLoop ? state.loop.loopStart : start;
    const auto loopEndDefault = storedLoop ? state.loop.loopEnd - 1 : end - 1;
    auto loopStart = parseSfzInteger (opcodes, "loop_start", loopStartDefault, 0, length - 1);
    auto loopEnd = parseSfzInteger (opcodes, "loop_end", loopEndDefault, 0, length - 1) + 1;
    // Comes after the parsing, so a malformed loop_start is refused even where nothing loops.
    if (! state.hasLoop)
    {
        loopStart = start;
        loopEnd = end;
    }
    state.loop = { start, loopStart, loopEnd, end };
    // Until here each bound was compared with the length alone, not with the other bounds.
    failSfz (state.loop.isValid (length), "Invalid region/loop bounds");

    SampleMapping mapping;
    mapping.root = noteOpcode (opcodes, "pitch_keycenter", 60);
    mapping.lowKey = noteOpcode (opcodes, "lokey", 0);
    mapping.highKey = noteOpcode (opcodes, "hikey", 127);
    mapping.lowVelocity = (int32_t) parseSfzInteger (opcodes, "lovel", 1, 1, 127);
    mapping.highVelocity = (int32_t) parseSfzInteger (opcodes, "hivel", 127, 1, 127);
    // Equal ends are accepted and give a single key or velocity. The root is not compared and may
    // lie outside the key range.
    failSfz (mapping.highKey >= mapping.lowKey && mapping.highVelocity >= mapping.lowVelocity,
             "Invalid key/velocity range");
    mapping.level = 0;
    // Set even where the fallbacks were used, so SFZ's defaults count as given values.
    mapping.rootKnown = mapping.keyRangeSet = mapping.edited = mapping.velocityRangeSet = true;
    mapping.loopOn = state.hasLoop;
    state.mapping = mapping;
    state.recordedAssigned = true;

    if (const auto* volume = find (opcodes, "volume"))
    {
        const auto number = readLeadingNumber (*volume);
        // The length test refuses trailing text: "3dB" would otherwise pass as 3.
        const bool valid = number && number->length == volume->size() && std::isfinite (number->value)
                           && number->value >= -144.0 && number->value <= 24.0;
        failSfz (valid, "Invalid volume");
        // Decibels to a linear factor: -6 gives about 0.5, 0 gives 1, 24 about 15.8.
        state.normalize.gain = std::pow (10.0, number->value / 20.0);
    }

    // The number keeps regions cut from one file apart, as in kick_R1 and kick_R2.
    state.name = path.stem().u8string() + "_R" + std::to_string (number);

    auto item = makeExportItem (state);
    // Up to 1024 regions of up to 512 MiB each: only the file's path and
    // fingerprint travel on, the library copies the file itself.
    item.state.file.reset();
    return item;
}
}

void closeSfzRegion (const std::string& currentHeader, SfzOpcodes& region, const SfzOpcodes& control,
                     std::vector<SfzOpcodes>& regions)
{
    if (currentHeader != "region")
        return;
    failSfz (region.count ("sample") != 0, "Region has no sample");
    const auto defaultPath = control.find ("default_path");
    // Copied into the region, so a later control header leaves closed regions alone. The
    // assignment also replaces a "__path" written in the text itself.
    region["__path"] = defaultPath != control.end() ? defaultPath->second : std::string();
    regions.push_back (region);
    failSfz (regions.size() <= maxRegions, "Maximum 1024 regions");
}

int parseSfzNote (const std::string& value)
{
    const bool digitsOnly = ! value.empty()
                            && value.find_first_not_of ("0123456789") == std::string::npos;
    if (digitsOnly)
    {
        const auto number = parseWholeInteger (value, false);
        failSfz (number && *number <= 127, "MIDI note outside 0-127");
        return (int) *number;
    }

    // Indexed from A while octaves begin at C, so a4 is 12 * 5 + 9 = 69.
    static const int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
    const auto letter = value.empty() ? '\0' : (char) std::tolower ((unsigned char) value[0]);
    size_t at = 1;
    int accidental = 0;
    // Just the second character can be an accidental: b3 is B, bb3 is B flat.
    if (at < value.size() && (value[at] == '#' || value[at] == 'b'))
        accidental = value[at++] == '#' ? 1 : -1;
    // For an empty value `at` lies past the end, where substr would throw.
    const auto octaveText = at <= value.size() ? value.substr (std::min (at, value.size())) : std::string();
    const bool wellFormed = letter >= 'a' && letter <= 'g' && ! octaveText.empty()
                            && octaveText.find_first_not_of ("-0123456789") == std::string::npos
                            && octaveText.find ('-', 1) == std::string::npos && octaveText != "-";
    // Has to precede the table lookup, as it keeps the index within the seven entries.
    failSfz (wellFormed, "Invalid note " + value);

    const auto octave = parseWholeInteger (octaveText, false);
    failSfz (octave && *octave >= -1 && *octave <= 9, "Invalid octave");
    const auto note = 12 * (*octave + 1) + semitones[letter - 'a'] + accidental;
    // A valid octave can still leave the range: g9 is 127, but g#9 gives 128 and cb-1 gives -1.
    failSfz (note >= 0 && note <= 127, "Note outside MIDI range");
    return (int) note;
}

int64_t parseSfzInteger (const SfzOpcodes& opcodes, const std::string& name, int64_t fallback, int64_t minimum,
                         int64_t maximum)
{
    const auto found = opcodes.find (name);
    if (found == opcodes.end())
        return fallback;
    const auto& value = found->second;
    // Separates two errors: "1.5" or "+3" is invalid, while a whole number beyond the bounds or 64
    // bits is out of range.
    const bool wellFormed = ! value.empty() && value.find_first_not_of ("-0123456789") == std::string::npos
                            && value.find ('-', 1) == std::string::npos && value != "-";
    failSfz (wellFormed, "Invalid " + name + "=" + value);
    const auto number = parseWholeInteger (value, false);
    failSfz (number && *number >= minimum && *number <= maximum, "Out of range " + name);
    return *number;
}

BrumeLibrary importSfz (const std::filesystem::path& path)
{
    SfzLoadContext context;
    const auto text = loadSfzText (context, path, 0);
    const auto regions = SfzParser (text).parse();

    BrumeLibrary library;
    library.name = instrumentNameFromFile (path, "SFZ Instrument");

    LibraryPerformance performance;
    performance.name = library.name;
    // Samples are sought from the main file's folder even when an included file names them, since
    // the joined text does not tell where a line came from.
    const auto folder = path.parent_path();
    std::set<std::string> notTransferred;
    for (size_t i = 0; i < regions.size(); ++i)
        performance.samples.push_back (importRegion (regions[i], folder, i + 1, notTransferred));

    performance.importNotes = "SFZ sample mapping imported. Review before export. FX, envelopes and SFZ-specific "
                              "playback are not recreated.";
    if (! notTransferred.empty())
    {
        performance.importNotes += " Not transferred: ";
        for (const auto& name : notTransferred)
            performance.importNotes += name + " ";
    }

    // Reached once all regions have passed; an earlier throw discards the local library with
    // nothing added.
    library.addImportedPerformance (std::move (performance));
    return library;
}
}
