/*
 * Walks a text once, front to back, and answers whether it has the shape of one JSON object or
 * array within the given limits, without building any values. isStrictJson checks the UTF-8 first;
 * Checker::check then runs a loop in which a Next state says what may come now. Open containers
 * sit on an explicit stack instead of in recursive calls, so deep nesting does not use up the call
 * stack. The read methods move pos past what they accept, and the first refusal ends the check.
 */
#include "core/StrictJson.h"

#include "core/Utf8Text.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace quillmere
{
namespace
{
// Eighteen digits reach at most 999999999999999999, which still fits a signed 64-bit integer.
constexpr int maxIntegerDigits = 18;
constexpr int maxExponentDigits = 4;

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool isHexDigit (char c) noexcept
{
    return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Checker
{
public:
    Checker (std::string_view textToCheck, const StrictJsonLimits& checkLimits)
        : text (textToCheck), limits (checkLimits) {}

    bool check()
    {
        skipSpace();
        // The root must be a container: a bare number or string is refused, and so is an empty
        // text, for which peek gives NUL.
        if (peek() != '{' && peek() != '[')
            return false;

        auto next = Next::value;

        for (;;)
        {
            skipSpace();
            switch (next)
            {
                case Next::value:
                    if (! readValue())
                        return false;
                    // A container just opened has to be looked at inside before it counts as a
                    // value; a finished scalar goes straight to afterValue.
                    if (opened)
                        next = open.back().isObject ? Next::firstKey : Next::firstValue;
                    else
                        next = Next::afterValue;
                    break;

                case Next::firstValue:
                    if (peek() == ']')
                    {
                        ++pos;
                        open.pop_back();
                        next = Next::afterValue;
                    }
                    else
                    {
                        // Counted before the element is read, here for the first one and after
                        // each comma for the rest.
                        if (! countElement())
                            return false;
                        next = Next::value;
                    }
                    break;

                case Next::firstKey:
                    // An empty object may close here. After a comma the state is key instead, so
                    // {"a":1,} is refused; [1,] fails likewise because a value must follow.
                    if (peek() == '}')
                    {
                        ++pos;
                        open.pop_back();
                        next = Next::afterValue;
                        break;
                    }
                    [[fallthrough]];

                case Next::key:
                    if (! readKey())
                        return false;
                    skipSpace();
                    if (peek() != ':')
                        return false;
                    ++pos;
                    next = Next::value;
                    break;

                case Next::afterValue:
                    // White space has been skipped by now, so anything left after the root closes
                    // makes the text fail.
                    if (open.empty())
                        return pos == text.size();
                    if (peek() == ',')
                    {
                        ++pos;
                        if (open.back().isObject)
                        {
                            next = Next::key;
                        }
                        else
                        {
                            if (! countElement())
                                return false;
                            next = Next::value;
                        }
                    }
                    else if (peek() == (open.back().isObject ? '}' : ']'))
                    {
                        ++pos;
                        // The state stays afterValue, because the closed container is itself a
                        // finished value of its parent.
                        open.pop_back();
                    }
                    else
                    {
                        return false;
                    }
                    break;
            }
        }
    }

private:
    enum class Next { value, firstValue, firstKey, key, afterValue };

    struct Container
    {
        bool isObject;
        int64_t count;
    };

    std::string_view text;
    StrictJsonLimits limits;
    size_t pos = 0;
    int64_t values = 0;
    bool opened = false;   // the last value read opened a container
    std::vector<Container> open;
    std::unordered_set<std::string_view> keys;

    char peek() const noexcept { return pos < text.size() ? text[pos] : '\0'; }

    void skipSpace() noexcept
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool matchWord (const char* word) noexcept
    {
        const std::string_view w (word);
        // The position is tested first because substr throws when it starts past the end.
        if (pos > text.size() || text.substr (pos, w.size()) != w)
            return false;
        pos += w.size();
        return true;
    }

    bool countElement() noexcept
    {
        return ++open.back().count <= limits.maxArrayElements;
    }

    /** A value; a container is opened and left for the caller to fill. */
    bool readValue()
    {
        if (++values > limits.maxValues)
            return false;

        opened = false;
        const char c = peek();
        if (c == '{' || c == '[')
        {
            // With a maxDepth of 2, [[1]] passes and [[[1]]] is refused.
            if ((int) open.size() >= limits.maxDepth)
                return false;
            ++pos;
            open.push_back ({ c == '{', 0 });
            opened = true;
            return true;
        }
        if (c == '"')
            return readString();
        if (c == '-' || isDigit (c))
            return readNumber();
        return matchWord ("true") || matchWord ("false") || matchWord ("null");
    }

    bool readString()
    {
        ++pos;
        while (pos < text.size())
        {
            const auto c = (unsigned char) text[pos++];
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;

            // The character after a backslash is consumed here, so an escaped quote does not end
            // the string.
            const char e = peek();
            ++pos;
            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i, ++pos)
                    if (! isHexDigit (peek()))
                        return false;
            }
            else if (std::string_view ("\"\\/bfnrta").find (e) == std::string_view::npos)
            {
                return false;
            }
        }
        return false;
    }

    bool readKey()
    {
        if (peek() != '"')
            return false;
        const auto start = pos;
        if (! readString())
            return false;
        // Repeated keys count towards this per-object limit, but not towards the limit on distinct
        // keys below.
        if (++open.back().count > limits.maxObjectKeys)
            return false;
        keys.insert (text.substr (start, pos - start));
        return (int) keys.size() <= limits.maxDistinctKeys;
    }

    int digitsHere() noexcept
    {
        int digits = 0;
        while (isDigit (peek()))
        {
            ++pos;
            ++digits;
        }
        return digits;
    }

    bool readNumber()
    {
        if (peek() == '-')
            ++pos;
        if (peek() == '0')
        {
            // A leading zero stands alone: in 01 the number ends after the 0, and the 1 left over
            // is refused in afterValue.
            ++pos;
        }
        else
        {
            const auto digits = digitsHere();
            if (digits == 0 || digits > maxIntegerDigits)
                return false;
        }
        if (peek() == '.')
        {
            ++pos;
            if (digitsHere() == 0)
                return false;
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            // Leading zeros count as well: 1e9999 passes, 1e10000 and 1e00001 do not.
            const auto digits = digitsHere();
            if (digits == 0 || digits > maxExponentDigits)
                return false;
        }
        return true;
    }
};
}

bool isStrictJson (std::string_view text, const StrictJsonLimits& limits)
{
    if (! isWellFormedUtf8 (text))
        return false;
    return Checker (text, limits).check();
}
}
