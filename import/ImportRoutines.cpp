/*
 * Shared steps of the instrument importers: reading the file within a size limit, parsing numbers,
 * naming, locating samples and the last check of each zone. An importer fills a sample state and a
 * mapping from its own format, and validateImportedZone turns them into an item or throws. The
 * number parsers report bad text with an empty optional, so that callers can word the error.
 * Nothing here keeps state between calls.
 */
#include "import/ImportRoutines.h"

#include "core/AudioFileModel.h"
#include "mapping/SourceNames.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isNameCharacter (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit (c) || c == ' ' || c == '_' || c == '-'
        || c == '.';
}

/** The power of ten of a well-formed decimal number's first significant
    digit, saturated: positive for numbers of 10 and above. */
int64_t decimalMagnitude (std::string_view number)
{
    size_t at = number.empty() || isDigit (number[0]) || number[0] == '.' ? 0 : 1;
    int64_t magnitude = 0;
    bool significant = false;
    // Counts integer digits from the first nonzero one, so "0012" gives 2. Without such a digit
    // the fraction counts downwards instead: "0.05" gives -2.
    for (; at < number.size() && isDigit (number[at]); ++at)
    {
        significant = significant || number[at] != '0';
        if (significant)
            magnitude = std::min<int64_t> (magnitude + 1, 1000000);
    }
    if (at < number.size() && number[at] == '.')
        for (++at; at < number.size() && isDigit (number[at]) && ! significant; ++at)
        {
            significant = number[at] != '0';
            magnitude = std::max<int64_t> (magnitude - 1, -1000000);
        }
    // Remaining fraction digits cannot change the magnitude and are skipped to reach the exponent.
    while (at < number.size() && number[at] != 'e' && number[at] != 'E')
        ++at;
    if (at < number.size())
    {
        const auto exponent = parseWholeInteger (number.substr (at + 1), true);
        // An exponent too long for 64 bits does not parse, and its sign alone then decides between
        // the two limits.
        const auto e = exponent ? std::clamp<int64_t> (*exponent, -1000000, 1000000)
                                : (number[at + 1] == '-' ? int64_t { -1000000 } : int64_t { 1000000 });
        magnitude += e;
    }
    return magnitude;
}

// Owns the descriptor and closes it on every way out, exceptions included. Copying is ruled out
// because two owners would close the same number twice.
class ReadDescriptor
{
public:
    explicit ReadDescriptor (const std::filesystem::path& path)
        // Non-blocking so that opening a pipe returns at once; it is refused
        // by the type check right after.
        : fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
    ~ReadDescriptor() { if (fd >= 0) ::close (fd); }
    ReadDescriptor (const ReadDescriptor&) = delete;
    ReadDescriptor& operator= (const ReadDescriptor&) = delete;

    int get() const noexcept { return fd; }

private:
    int fd;
};
}

ExportItem validateImportedZone (SampleState state, SampleMapping mapping, size_t zoneIndex)
{
    const auto* file = state.file.get();
    // A state without a file or audio counts as zero frames long, and the messages below then
    // carry an empty name.
    const auto length = file != nullptr && file->audio != nullptr ? file->audio->frameCount() : int64_t { 0 };
    const auto audioPath = file != nullptr ? file->path : std::filesystem::path();
    const auto name = audioPath.filename().u8string();

    if (! state.loop.isValid (length))
        fail ("Invalid sample or loop bounds in " + name);

    // A high velocity of 0 is refused, while a low one of 0 is fine. Since low may not exceed
    // high, these tests bound all five numbers to 0 to 127.
    const bool mappingValid = mapping.root >= 0 && mapping.root <= 127
                              && mapping.lowKey >= 0 && mapping.lowKey <= mapping.highKey && mapping.highKey <= 127
                              && mapping.lowVelocity >= 0 && mapping.lowVelocity <= mapping.highVelocity
                              && mapping.highVelocity >= 1 && mapping.highVelocity <= 127;
    if (! mappingValid)
        fail ("Invalid key or velocity range in " + name);

    const auto gain = state.normalize.gain;
    // Zero, negative, infinite and NaN gains all end here, so importers can multiply or convert
    // volumes without checking the product.
    if (! std::isfinite (gain) || gain <= 0.0)
        fail ("Invalid or silent sample volume in " + name);

    // Trimming is on only if the range leaves out part of the file.
    state.trim = state.loop.start != 0 || state.loop.end != length;

    mapping.rootKnown = mapping.keyRangeSet = mapping.edited = mapping.velocityRangeSet = true;
    mapping.loopOn = state.hasLoop;
    state.mapping = mapping;

    // Only the file name is asked: the velocity layer never comes from metadata.
    state.recordedAssigned = true;
    state.recorded = mappingHintsFromMetadata ({}, audioPath).velocityLayer;

    // Numbered from 1, so the first zone of "Piano.wav" is "Piano_Z1" and zones sharing a file
    // still get different names.
    state.name = audioPath.stem().u8string() + "_Z" + std::to_string (zoneIndex + 1);

    auto item = makeExportItem (state);
    // The item is built while the audio is at hand, then lets go of it, so a long list of zones
    // does not hold on to every decoded file.
    item.state.file.reset();
    return item;
}

std::string sanitizeInstrumentName (const std::string& text, const std::string& defaultName)
{
    std::string kept;
    for (const char c : text)
        if (isNameCharacter (c))
            kept += c;
    // Works on bytes, but only ASCII ones were kept, so no character is split. The cut comes
    // before the trimming: leading spaces use up part of the 20, and a space left at the cut is
    // removed below.
    if (kept.size() > 20)
        kept.resize (20);

    const auto first = kept.find_first_not_of (' ');
    // The default is returned as given, without filtering or shortening.
    if (first == std::string::npos)
        return defaultName;
    const auto last = kept.find_last_not_of (' ');
    return kept.substr (first, last - first + 1);
}

std::string instrumentNameFromFile (const std::filesystem::path& path, const std::string& defaultName)
{
    return sanitizeInstrumentName (path.stem().u8string(), defaultName);
}

std::string readInstrumentFile (const std::filesystem::path& path)
{
    const char* const unreadable = "Cannot read instrument, or instrument file exceeds 16 MiB.";
    const char* const incomplete = "Could not read the complete instrument file.";

    ReadDescriptor file (path);
    if (file.get() < 0)
        fail (unreadable);

    struct stat info {};
    // Asks the open descriptor and not the path, so the file checked is the one read even if the
    // path is replaced meanwhile. Empty files are refused along with oversized ones.
    if (::fstat (file.get(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= 0
        || (uint64_t) info.st_size > maxInstrumentFileBytes)
        fail (unreadable);

    const auto size = (size_t) info.st_size;
    // One byte of room past the size seen tells a file that grew meanwhile.
    std::string bytes (size + 1, '\0');
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto got = ::read (file.get(), bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is repeated; a short read just goes round the loop again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail (incomplete);
        if (got == 0)
            break;
        done += (size_t) got;
    }

    struct stat after {};
    // A file that shrank gives fewer bytes than `size`, and one that grew fills the extra byte.
    // The second fstat also catches a size that changed after the last read.
    if (done != size || ::fstat (file.get(), &after) != 0 || after.st_size != info.st_size)
        fail (incomplete);
    bytes.resize (size);
    return bytes;
}

std::filesystem::path instrumentSamplePath (std::string written, const std::filesystem::path& folder)
{
    std::replace (written.begin(), written.end(), '\\', '/');
    const auto path = std::filesystem::u8path (written);
    // A stored "Samples\C3.wav" is found below `folder`, while an absolute path is used unchanged.
    return path.is_relative() ? folder / path : path;
}

bool isImportableFile (const std::filesystem::path& path)
{
    // With an error code the query does not throw: a missing or unreadable path counts as not
    // importable.
    std::error_code error;
    return std::filesystem::is_regular_file (path, error);
}

std::optional<int64_t> parseWholeInteger (std::string_view text, bool allowPlus)
{
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || (allowPlus && text[at] == '+')))
        negative = text[at++] == '-';
    // Refuses an empty text and a lone sign.
    if (at == text.size())
        return std::nullopt;

    // Accumulated as a negative number so that the most negative value fits.
    int64_t value = 0;
    for (; at < text.size(); ++at)
    {
        if (! isDigit (text[at]))
            return std::nullopt;
        const int digit = text[at] - '0';
        // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 the
        // digit 8 still fits and gives INT64_MIN; for 9 the limit is -922337203685477579 and the
        // text is refused.
        if (value < (INT64_MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // 9223372036854775808 without a minus gets this far but has no positive counterpart in 64
    // bits.
    if (value == INT64_MIN)
        return std::nullopt;
    return -value;
}

std::optional<LeadingNumber> readLeadingNumber (std::string_view text)
{
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    const auto integerStart = at;
    while (at < text.size() && isDigit (text[at]))
        ++at;
    // Digits on either side of the point are enough: "5." and ".5" are numbers, "." and "-" are
    // not. Success also means that text[0] exists further down.
    bool digits = at > integerStart;
    if (at < text.size() && text[at] == '.')
    {
        const auto fractionStart = ++at;
        while (at < text.size() && isDigit (text[at]))
            ++at;
        digits = digits || at > fractionStart;
    }
    if (! digits)
        return std::nullopt;

    // An exponent counts only when digits follow it; "1e" is the number 1 and a rest "e".
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        auto exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+'))
            ++exponent;
        const auto exponentDigits = exponent;
        while (exponent < text.size() && isDigit (text[exponent]))
            ++exponent;
        if (exponent > exponentDigits)
            at = exponent;
    }

    // from_chars takes no leading "+" and reads independently of the C locale.
    const auto* begin = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0.0;
    const auto result = std::from_chars (begin, text.data() + at, value);
    // from_chars leaves `value` alone in this case, so it is set here: "1e400" has magnitude 401
    // and becomes infinity, "1e-400" has -399 and becomes zero.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Beyond a double: infinity when the number is large, zero when it is tiny.
        const bool large = decimalMagnitude (text.substr (0, at)) > 0;
        value = large ? HUGE_VAL : 0.0;
        if (text[0] == '-')
            value = -value;
    }
    else if (result.ec != std::errc() || result.ptr != text.data() + at)
    {
        return std::nullopt;
    }
    // The length includes the sign, so "-6dB" gives -6 and 2, and the caller finds the unit at
    // that offset.
    return LeadingNumber { value, at };
}
}
