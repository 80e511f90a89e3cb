/*
 * Parses XML text in memory into a tree of juce::XmlElement and gives up at the first breach of
 * syntax or limits. readBoundedXml checks size and encoding first, because Reader relies on both,
 * then runs one Reader over the text. The Reader moves a single byte position forward and keeps
 * open elements on its own stack instead of recursing, so nesting is held by a counted limit and
 * not by the call stack. A broken rule throws a Refusal, which unwinds the unfinished tree and
 * ends up as a message with a line number.
 */
#include "core/BoundedXml.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace quillmere
{
namespace
{
// Thrown by Reader and caught in readBoundedXml. The text is a string literal, so nothing has to
// be freed; the position is a byte offset from which the line is counted later.
struct Refusal
{
    const char* what;
    size_t position;
};

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes from 0x80 up are accepted, so names outside ASCII pass without being decoded; the text is
// already known to be UTF-8. The cast matters because plain char may be signed, which would make
// those bytes negative.
bool isNameStart (char c) noexcept
{
    const auto u = (unsigned char) c;
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Does not check the code: readReference has already refused zero, surrogates and values above
// 0x10ffff. For example, 0x20ac takes the three-byte branch and gives e2 82 ac.
void appendUtf8 (std::string& out, uint32_t code)
{
    if (code < 0x80)
    {
        out += (char) code;
    }
    else if (code < 0x800)
    {
        out += (char) (0xc0 | (code >> 6));
        out += (char) (0x80 | (code & 0x3f));
    }
    else if (code < 0x10000)
    {
        out += (char) (0xe0 | (code >> 12));
        out += (char) (0x80 | ((code >> 6) & 0x3f));
        out += (char) (0x80 | (code & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (code >> 18));
        out += (char) (0x80 | ((code >> 12) & 0x3f));
        out += (char) (0x80 | ((code >> 6) & 0x3f));
        out += (char) (0x80 | (code & 0x3f));
    }
}

// The cast to int holds because readBoundedXml refuses texts longer than INT_MAX.
juce::String toJuce (std::string_view utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// Serves one document, since position, node count and attribute names are not reset. Element names
// are kept as views, so the text must outlive the Reader.
class Reader
{
public:
    Reader (std::string_view textToRead, const XmlReadLimits& readLimits)
        : text (textToRead), limits (readLimits) {}

    std::unique_ptr<juce::XmlElement> readDocument()
    {
        if (text.size() >= 3 && std::memcmp (text.data(), "\xef\xbb\xbf", 3) == 0)
            pos = 3;

        skipMisc (false);
        if (atEnd())
            refuse ("no root element");

        auto root = readElementTree();

        skipMisc (true);
        return root;
    }

private:
    // An element whose closing tag is still to come. Its children wait here in document order
    // until close hands them over.
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::string_view name;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    std::string_view text;
    XmlReadLimits limits;
    size_t pos = 0;
    int64_t nodes = 0;
    std::unordered_set<std::string> attributeNames;

    [[noreturn]] void refuse (const char* what) const
    {
        throw Refusal { what, pos };
    }

    bool atEnd() const noexcept { return pos >= text.size(); }
    // A zero byte stands for the end of the text. That is unambiguous because readBoundedXml
    // refuses texts containing one.
    char peek (size_t ahead = 0) const noexcept { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }

    bool startsHere (const char* prefix) const noexcept
    {
        const auto n = std::strlen (prefix);
        // The length is tested first because the view need not end in a zero byte. The subtraction
        // cannot wrap, as pos does not go beyond the end.
        return text.size() - pos >= n && std::memcmp (text.data() + pos, prefix, n) == 0;
    }

    bool skipSpace() noexcept
    {
        const auto start = pos;
        while (! atEnd() && isSpace (text[pos]))
            ++pos;
        return pos != start;
    }

    /** Moves past `terminator`; returns what came before it. */
    std::string_view skipPast (const char* terminator, const char* whenMissing)
    {
        // Callers step over the opening characters first, so the dashes that open a comment cannot
        // also close it. When the terminator is missing pos has not moved, and the error names the
        // line where the section starts.
        const auto end = text.find (terminator, pos);
        if (end == std::string_view::npos)
            refuse (whenMissing);
        const auto inside = text.substr (pos, end - pos);
        pos = end + std::strlen (terminator);
        return inside;
    }

    /** White space, comments and processing instructions around the root. */
    void skipMisc (bool afterRoot)
    {
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return;
            // These forms begin with the same character as the root element, so they are tested
            // before it. The XML declaration passes as a processing instruction.
            if (startsHere ("<!--"))
            {
                pos += 4;
                skipPast ("-->", "unterminated comment");
            }
            else if (startsHere ("<?"))
            {
                pos += 2;
                skipPast ("?>", "unterminated processing instruction");
            }
            else if (startsHere ("<!DOCTYPE") || startsHere ("<!doctype"))
            {
                // With no document type there are no declared entities, so a reference cannot
                // expand beyond a single character.
                refuse ("document type declarations are not accepted");
            }
            else if (peek() == '<' && ! afterRoot)
            {
                return;
            }
            else
            {
                refuse (afterRoot ? "content after the root element" : "text before the root element");
            }
        }
    }

    std::string_view readName()
    {
        const auto start = pos;
        if (atEnd() || ! isNameStart (text[pos]))
            refuse ("malformed name");
        while (! atEnd() && isNameChar (text[pos]))
            ++pos;
        return text.substr (start, pos - start);
    }

    void countNode()
    {
        // Elements, text nodes and CDATA sections share this count, and it is raised before the
        // node is built. With maxNodes at 3, the fourth node is refused.
        if (++nodes > limits.maxNodes)
            refuse ("too many elements");
    }

    /** At an ampersand: appends what the reference stands for. */
    void readReference (std::string& out)
    {
        static const struct { const char* name; char value; } named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };

        ++pos;
        // The semicolon is part of each name and letter case is ignored, so AMP; matches, while
        // amp without a semicolon falls through to the end of this method.
        for (const auto& entity : named)
        {
            const auto n = std::strlen (entity.name);
            if (text.size() - pos >= n && juce::CharacterFunctions::compareIgnoreCaseUpTo (
                                              juce::CharPointer_ASCII (text.data() + pos),
                                              juce::CharPointer_ASCII (entity.name), (int) n) == 0)
            {
                out += entity.value;
                pos += n;
                return;
            }
        }

        if (peek() == '#')
        {
            const bool hex = peek (1) == 'x' || peek (1) == 'X';
            size_t p = pos + (hex ? 2 : 1);
            uint32_t code = 0;
            int digits = 0;
            for (; p < text.size() && text[p] != ';'; ++p)
            {
                const int v = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[p])
                                  : (text[p] >= '0' && text[p] <= '9' ? text[p] - '0' : -1);
                // Eight digits at most keep code within 32 bits, as eight hexadecimal digits reach
                // 0xffffffff; leading zeros count too. For x41; the sum runs 4, then 4 * 16 + 1 =
                // 65, the letter A.
                if (v < 0 || ++digits > 8)
                    refuse ("invalid character reference");
                code = code * (hex ? 16u : 10u) + (uint32_t) v;
            }
            if (p >= text.size() || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                refuse ("invalid character reference");
            appendUtf8 (out, code);
            pos = p + 1;
            return;
        }

        // An unknown name is no error: the ampersand is kept and what follows is read as ordinary
        // text.
        out += '&';
    }

    std::string readAttributeValue()
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            refuse ("attribute value without quotes");
        ++pos;

        std::string value;
        for (;;)
        {
            if (atEnd())
                refuse ("unterminated attribute value");
            const char c = text[pos];
            if (c == quote)
            {
                ++pos;
                return value;
            }
            if (c == '&')
            {
                readReference (value);
                continue;
            }
            // The other kind of quote is plain content. The current character is not a stop
            // character, so at least one byte is taken and the loop advances.
            const auto stop = text.find_first_of (quote == '"' ? "\"&" : "'&", pos);
            const auto end = stop == std::string_view::npos ? text.size() : stop;
            value.append (text.data() + pos, end - pos);
            pos = end;
        }
    }

    /** At "<name": the element with its attributes; `empty` tells "/>". */
    std::unique_ptr<juce::XmlElement> readStartTag (std::string_view& name, bool& empty)
    {
        ++pos;
        name = readName();
        auto element = std::make_unique<juce::XmlElement> (toJuce (name));

        std::vector<std::string_view> seen;
        for (;;)
        {
            const bool spaced = skipSpace();
            if (startsHere ("/>"))
            {
                pos += 2;
                empty = true;
                return element;
            }
            if (peek() == '>')
            {
                ++pos;
                empty = false;
                return element;
            }
            // White space is needed between attributes but not before the end of the tag, so this
            // test follows both endings.
            if (! spaced)
                refuse ("malformed tag");

            const auto attribute = readName();
            skipSpace();
            if (peek() != '=')
                refuse ("attribute without a value");
            ++pos;
            skipSpace();
            const auto value = readAttributeValue();

            // The linear search stays short because the number of attributes on one element is
            // capped just below.
            if (std::find (seen.begin(), seen.end(), attribute) != seen.end())
                refuse ("duplicate attribute");
            if ((int) seen.size() >= maxXmlAttributesPerElement)
                refuse ("too many attributes on one element");
            seen.push_back (attribute);
            // This set spans the whole document, and a name met before does not count again. The
            // test comes before juce::Identifier is built, since that puts new names into JUCE's
            // shared string pool.
            if (attributeNames.insert (std::string (attribute)).second
                && (int) attributeNames.size() > maxXmlAttributeNames)
                refuse ("too many different attribute names");

            element->setAttribute (juce::Identifier (toJuce (attribute)), juce::String::fromUTF8 (value.data(), (int) value.size()));
        }
    }

    // Ends the current run of text. A run of white space alone is dropped and not counted, but
    // white space around other characters is kept with them.
    void addText (std::vector<OpenElement>& open, std::string& pending, bool& meaningful)
    {
        if (meaningful)
        {
            countNode();
            open.back().children.push_back (std::unique_ptr<juce::XmlElement> (
                juce::XmlElement::createTextElement (juce::String::fromUTF8 (pending.data(), (int) pending.size()))));
        }
        pending.clear();
        meaningful = false;
    }

    /** Closes the innermost element: its children go in, in document order. */
    std::unique_ptr<juce::XmlElement> close (std::vector<OpenElement>& open)
    {
        auto& top = open.back();
        // Prepending is constant time where appending walks the whole list.
        for (auto it = top.children.rbegin(); it != top.children.rend(); ++it)
            top.element->prependChildElement (it->release());
        // Moved out before pop_back destroys its entry; top must not be used after that.
        auto element = std::move (top.element);
        open.pop_back();
        return element;
    }

    // Inside the loop the stack is never empty: the root is pushed before it starts, and closing
    // the last entry returns at once.
    std::unique_ptr<juce::XmlElement> readElementTree()
    {
        std::vector<OpenElement> open;
        std::string pending;
        bool meaningful = false;

        const auto openElement = [&]() -> std::unique_ptr<juce::XmlElement>
        {
            // An element counts itself, even an empty one. With maxDepth at 2, a child of the root
            // is accepted and a grandchild is refused.
            if ((int64_t) open.size() + 1 > (int64_t) limits.maxDepth)
                refuse ("elements nested too deeply");
            countNode();
            std::string_view name;
            bool empty = false;
            auto element = readStartTag (name, empty);
            // An empty element is complete and goes back for the caller to place. A null result
            // means the element was pushed and its content comes next.
            if (empty)
                return element;
            open.push_back ({ std::move (element), name, {} });
            return nullptr;
        };

        if (auto whole = openElement())
            return whole;

        for (;;)
        {
            if (atEnd())
                refuse ("unclosed element");

            const char c = text[pos];
            if (c == '<')
            {
                if (startsHere ("<!--"))
                {
                    // Like JUCE's parser: the text on both sides joins up.
                    pos += 4;
                    skipPast ("-->", "unterminated comment");
                    continue;
                }

                // Text gathered so far must become a child before the markup that follows it, or
                // document order would be lost.
                addText (open, pending, meaningful);

                // Has to be tested before the shorter prefix that refuses other markup, which
                // would match here as well.
                if (startsHere ("<![CDATA["))
                {
                    pos += 9;
                    const auto data = skipPast ("]]>", "unterminated CDATA section");
                    // A CDATA section becomes a node of its own even when blank, and references
                    // inside it are not decoded.
                    countNode();
                    open.back().children.push_back (std::unique_ptr<juce::XmlElement> (
                        juce::XmlElement::createTextElement (toJuce (data))));
                }
                else if (startsHere ("<?"))
                {
                    refuse ("processing instruction inside an element");
                }
                else if (startsHere ("<!"))
                {
                    refuse ("malformed markup");
                }
                else if (startsHere ("</"))
                {
                    pos += 2;
                    const auto name = readName();
                    skipSpace();
                    if (peek() != '>')
                        refuse ("malformed closing tag");
                    // Compared byte for byte with the innermost open element, so letter case
                    // matters and overlapping elements are refused.
                    if (name != open.back().name)
                        refuse ("closing tag does not match");
                    ++pos;

                    auto element = close (open);
                    if (open.empty())
                        return element;
                    open.back().children.push_back (std::move (element));
                }
                else if (auto element = openElement())
                {
                    open.back().children.push_back (std::move (element));
                }
            }
            else if (c == '&')
            {
                const auto before = pending.size();
                readReference (pending);
                // Looks only at what the reference added. A reference to a space leaves a blank
                // run blank, so it can still be dropped.
                for (auto i = before; i < pending.size() && ! meaningful; ++i)
                    meaningful = ! isSpace (pending[i]);
            }
            else if (c == '\r')
            {
                // A carriage return becomes one line feed, whether or not a line feed follows it.
                // Being white space, it leaves the flag alone.
                pending += '\n';
                pos += peek (1) == '\n' ? 2 : 1;
            }
            else
            {
                const auto stop = text.find_first_of ("<&\r", pos);
                const auto end = stop == std::string_view::npos ? text.size() : stop;
                // Stops at the first character that is not white space, and is skipped once the
                // run is known to hold one.
                for (auto i = pos; i < end && ! meaningful; ++i)
                    meaningful = ! isSpace (text[i]);
                pending.append (text.data() + pos, end - pos);
                pos = end;
            }
        }
    }
};

int lineOf (std::string_view text, size_t position)
{
    position = std::min (position, text.size());
    return 1 + (int) std::count (text.begin(), text.begin() + (std::ptrdiff_t) position, '\n');
}
}

XmlReadResult readBoundedXml (std::string_view utf8Text, const XmlReadLimits& limits)
{
    XmlReadResult result;
    // Comes first because the Reader passes lengths to JUCE as int.
    if (utf8Text.size() > (size_t) INT_MAX)
    {
        result.error = "document too large";
        return result;
    }
    if (utf8Text.find ('\0') != std::string_view::npos || ! isWellFormedUtf8 (utf8Text))
    {
        result.error = "not UTF-8 text";
        return result;
    }

    // Only a Refusal becomes an error text; other exceptions, such as a failed allocation, pass on
    // to the caller. After a refusal root has not been assigned.
    try
    {
        result.root = Reader (utf8Text, limits).readDocument();
    }
    catch (const Refusal& refusal)
    {
        result.error = std::string (refusal.what) + " on line " + std::to_string (lineOf (utf8Text, refusal.position));
    }
    return result;
}
}
