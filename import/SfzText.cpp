/*
 * Produces the single text the SFZ parser reads. loadSfzText cleans each file of comments, then
 * goes line by line: directives act at once, other lines are macro-expanded and appended, and an
 * include calls it again one level deeper. The context passed along carries the macros, the chain
 * of files being read and the byte total through all levels, so line order decides which macros
 * are known.
 */
#include "import/SfzText.h"

#include <cctype>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
// One bound for four things: a single file, all files together, a line after expansion and the
// joined result.
constexpr uint64_t textLimit = 4194304; // 4 MiB
// Depth counts from 0, so a chain may be 16 files long.
constexpr unsigned maxIncludeDepth = 15;
// Counted per call of expandSfzMacros, thus per line, not for the whole instrument.
constexpr int maxMacroReplacements = 31;

std::string toUtf8 (const std::filesystem::path& path)
{
    return path.u8string();
}

bool isSpace (char c)
{
    return std::isspace ((unsigned char) c) != 0;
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

bool startsWith (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

bool isNameStart (char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar (char c)
{
    return isNameStart (c) || (c >= '0' && c <= '9');
}

/** Length of the macro name ("$" + letter or "_" + letters, digits, "_") at `at`, 0 when none starts there. */
size_t macroNameLength (const std::string& text, size_t at)
{
    // The name runs as far as it can: "$KEY2" is looked up whole, not as $KEY followed by 2. A "$"
    // before a digit stays plain text.
    if (at + 1 >= text.size() || text[at] != '$' || ! isNameStart (text[at + 1]))
        return 0;
    size_t end = at + 2;
    while (end < text.size() && isNameChar (text[end]))
        ++end;
    return end - at;
}

bool isMacroName (const std::string& text)
{
    return ! text.empty() && macroNameLength (text, 0) == text.size();
}

/** The whole file, read through one descriptor that is refused unless it is a
    plain file: a pipe or device named by an include would otherwise block or
    never end. At most the size seen at opening is read. */
std::string readTextFile (SfzLoadContext& context, const std::filesystem::path& canonical)
{
    // O_NONBLOCK keeps open itself from waiting on a pipe without a writer, since the type is
    // tested on the opened file.
    const int fd = ::open (canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    failSfz (fd >= 0, "Cannot open " + toUtf8 (canonical));

    // Closes the file on every way out, throws included. It comes after the fd test, so it does
    // not hold a negative one.
    struct Descriptor
    {
        int fd;
        ~Descriptor() { ::close (fd); }
    } descriptor { fd };

    struct stat info {};
    failSfz (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode), "Cannot open " + toUtf8 (canonical));

    failSfz (info.st_size >= 0 && (uint64_t) info.st_size <= textLimit, "SFZ text exceeds 4 MiB");
    const auto size = (uint64_t) info.st_size;
    // Each size is capped first, so the sum cannot wrap. A file included twice counts twice.
    context.byteTotal += size;
    failSfz (context.byteTotal <= textLimit, "Includes exceed 4 MiB");

    std::string text (size, '\0');
    size_t done = 0;
    while (done < size)
    {
        // One read may deliver less than asked. A result of 0 means the file has shrunk since it
        // was measured, which is refused, as the rest would stay NUL bytes.
        const auto got = ::read (fd, text.data() + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        failSfz (got > 0, "Cannot read SFZ text");
        done += (size_t) got;
    }
    return text;
}

/** The path an include names, seen from the folder of the file holding it.
    Backslashes are separators, as instruments written on Windows use them; an
    absolute name stays as it is. The person chose to open the instrument, and
    its includes read no more than that person may read anyway. */
std::filesystem::path resolveInclude (const std::filesystem::path& includingFolder, const std::string& written)
{
    std::string name = written;
    for (auto& c : name)
        if (c == '\\')
            c = '/';
    return includingFolder / std::filesystem::u8path (name);
}

void defineMacro (SfzLoadContext& context, const std::string& trimmedLine)
{
    // 7 is the length of "#define". From "$DIR my drums/" come the name $DIR and the value "my
    // drums/"; as rest is trimmed, a value found after the gap is not empty.
    const auto rest = trimmed (trimmedLine.substr (7));
    const auto gap = rest.find_first_of (" \t");
    failSfz (gap != std::string::npos, "Invalid #define");
    const auto name = rest.substr (0, gap);
    failSfz (isMacroName (name), "Invalid macro name");
    // Kept unexpanded, so a value may name macros defined later. A second definition replaces the
    // first for the lines that follow.
    context.macros[name] = trimmed (rest.substr (gap));
}
}

// Callers build the message even when the condition holds, so that expression has to be valid in
// both cases.
void failSfz (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error ("SFZ: " + message);
}

std::string loadSfzText (SfzLoadContext& context, const std::filesystem::path& path, unsigned depth)
{
    failSfz (depth <= maxIncludeDepth, "Include nesting exceeds 16");

    const auto canonical = std::filesystem::weakly_canonical (path);
    // Links and ".." are resolved first, so two spellings of one file match. The chain holds just
    // the files still being read: including a file twice in a row is allowed, including it from
    // within itself is not.
    failSfz (context.includeChain.count (canonical) == 0, "Recursive include " + toUtf8 (path.filename()));

    context.includeChain.insert (canonical);
    // Takes the file off the chain on return or throw. It refers to `canonical`, which is declared
    // earlier and so outlives it.
    struct ChainEntry
    {
        SfzLoadContext& context;
        const std::filesystem::path& path;
        ~ChainEntry() { context.includeChain.erase (path); }
    } chainEntry { context, canonical };

    auto text = readTextFile (context, canonical);
    // A byte order mark would otherwise hide a directive or header at the start of the first line.
    if (startsWith (text, "\xEF\xBB\xBF"))
        text.erase (0, 3);
    text = stripSfzComments (text);

    const auto folder = canonical.parent_path();
    std::string result;
    size_t lineStart = 0;
    while (lineStart < text.size())
    {
        auto lineEnd = text.find ('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const auto line = text.substr (lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        const auto trimmedLine = trimmed (line);
        if (startsWith (trimmedLine, "#include"))
        {
            const auto target = trimmed (expandSfzMacros (context, trimmedLine.substr (8)));
            // The size test refuses an empty name and a lone quote, which would pass as both front
            // and back.
            failSfz (target.size() >= 3 && target.front() == '"' && target.back() == '"', "Use a quoted include filename");
            const auto name = target.substr (1, target.size() - 2);
            // The included text comes back expanded and is not expanded again. Macros it defined
            // remain for the lines below.
            result += loadSfzText (context, resolveInclude (folder, name), depth + 1);
        }
        else if (startsWith (trimmedLine, "#define"))
        {
            defineMacro (context, trimmedLine);
        }
        else if (! trimmedLine.empty() && trimmedLine[0] == '#')
        {
            failSfz (false, "Unsupported preprocessor directive");
        }
        else
        {
            result += expandSfzMacros (context, line);
            result += '\n';
        }
        failSfz (result.size() <= textLimit, "Expanded SFZ exceeds 4 MiB");
    }
    return result;
}

std::string stripSfzComments (const std::string& text)
{
    enum class State { outside, lineComment, blockComment };
    auto state = State::outside;
    bool quoted = false;

    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state)
        {
            case State::outside:
                // Quotes are tracked outside comments alone, so one inside a comment opens
                // nothing, while comment marks inside quotes stay text.
                if (c == '"')
                    quoted = ! quoted;
                if (! quoted && c == '/' && next == '/')
                {
                    state = State::lineComment;
                    ++i;
                }
                else if (! quoted && c == '/' && next == '*')
                {
                    state = State::blockComment;
                    // Skips the star, so it cannot serve as the start of the closing mark as well.
                    ++i;
                }
                else
                {
                    out += c;
                }
                break;

            case State::lineComment:
                if (c == '\n')
                {
                    out += c;
                    state = State::outside;
                }
                break;

            case State::blockComment:
                if (c == '\n')
                {
                    // Line breaks survive a comment, so a directive after it still begins its own
                    // line.
                    out += c;
                }
                else if (c == '*' && next == '/')
                {
                    // The space keeps the words on both sides of a comment from merging.
                    out += ' ';
                    state = State::outside;
                    ++i;
                }
                break;
        }
    }
    failSfz (state != State::blockComment && ! quoted, "Unclosed comment or quote");
    return out;
}

std::string expandSfzMacros (const SfzLoadContext& context, const std::string& text)
{
    auto expanded = text;
    int replacements = 0;
    size_t searchFrom = 0;
    for (;;)
    {
        // A value may itself hold references, so the search starts over. Only
        // a '$' just before the last replacement can have gained a name, so
        // the search resumes there rather than at the very beginning.
        auto at = expanded.find ('$', searchFrom);
        size_t length = 0;
        while (at != std::string::npos && (length = macroNameLength (expanded, at)) == 0)
            at = expanded.find ('$', at + 1);
        if (at == std::string::npos)
            return expanded;

        const auto name = expanded.substr (at, length);
        const auto found = context.macros.find (name);
        failSfz (found != context.macros.end(), "Unknown macro " + name);

        expanded.replace (at, length, found->second);
        failSfz (expanded.size() <= textLimit, "Macro expansion too large");
        // The 32nd replacement throws, which also ends a macro that names itself.
        failSfz (++replacements < maxMacroReplacements + 1, "Recursive/too many macros");
        // With $A defined as KEY, "$$A" becomes "$KEY", a new name starting one character before
        // the replacement. The test for 0 keeps the unsigned index from wrapping.
        searchFrom = at == 0 ? 0 : at - 1;
    }
}
}
