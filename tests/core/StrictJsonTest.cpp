/*
 * Feeds isStrictJson texts it must accept and texts it must refuse. The accepted side starts from
 * what juce::JSON itself writes, and the refused side is a table of documents with one defect
 * each. Limits are then tried on both sides of their edge, with the struct reset between them so
 * that one limit at a time differs from its default.
 */
#include "core/StrictJson.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace quillmere
{
namespace
{
std::string repeated (const std::string& part, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}
}

TEST (StrictJson, TakesWhatJucesWriterWrites)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the raw object, so nothing here deletes it.
    juce::var document (object);
    object->setProperty ("text", juce::String (juce::CharPointer_UTF8 ("quote \" backslash \\ tab \t bell \a nul-free \x01 \xc3\xa9 \xf0\x9f\x8e\xb9 /")));
    object->setProperty ("negative", -1);
    // One more than the largest 32-bit int, so it has to be stored as int64.
    object->setProperty ("big", juce::int64 { 2147483648 });
    object->setProperty ("fraction", 0.1234567890123);
    object->setProperty ("tiny", 1.5e-9);
    object->setProperty ("huge", -2.5e300);
    object->setProperty ("flags", juce::Array<juce::var> { true, false, juce::var() });
    object->setProperty ("empty", juce::Array<juce::var>());
    object->setProperty ("nested", juce::var (new juce::DynamicObject()));

    for (const bool oneLine : { true, false })
    {
        const auto text = juce::JSON::toString (document, oneLine, 15).toStdString();
        EXPECT_TRUE (isStrictJson (text)) << text;
    }
    EXPECT_TRUE (isStrictJson (" [ ] \r\n"));
    EXPECT_TRUE (isStrictJson ("{\"a\":[0,-0,0.5,1E+2,2e-3,\"\\u00e9\"]}"));
}

TEST (StrictJson, RefusesWhatIsNotStrictJsonOrTooLarge)
{
    const struct { const char* what; std::string text; } refused[] = {
        { "empty", "" },
        { "a bare value", "1" },
        { "a bare string", "\"x\"" },
        { "single quotes", "{\"a\": 'b'}" },
        { "single-quoted key", "{'a': 1}" },
        { "text after", "{} x" },
        { "two documents", "{}{}" },
        { "unclosed", "{\"a\": [1, 2}" },
        { "trailing comma", "[1, 2,]" },
        { "missing colon", "{\"a\" 1}" },
        { "bare key", "{a: 1}" },
        { "leading zero", "[01]" },
        { "plus sign", "[+1]" },
        { "minus and space", "[- 1]" },
        { "bare point", "[1.]" },
        { "19 integer digits", "[1234567890123456789]" },
        { "19 digits before a fraction", "[1234567890123456789.5]" },
        { "5 exponent digits", "[1e10000]" },
        { "empty exponent", "[1e]" },
        { "raw tab in a string", "[\"a\tb\"]" },
        { "unknown escape", "[\"\\x\"]" },
        { "short unicode escape", "[\"\\u12\"]" },
        { "unterminated string", "[\"abc" },
        { "NaN", "[NaN]" },
        { "comment", "[1 /* x */]" },
        { "bad UTF-8", "[\"\xc3\"]" },
        { "true misspelt", "[tru]" },
    };
    for (const auto& c : refused)
        EXPECT_FALSE (isStrictJson (c.text)) << c.what;

    // The accepted edge of the digit rules: 18 integer digits, with or without a fraction, and 4
    // exponent digits. 1e9999 overflows a double, so digits are what counts, not the value.
    EXPECT_TRUE (isStrictJson ("[123456789012345678, -123456789012345678.25, 1e9999]"));

    StrictJsonLimits limits;
    limits.maxDepth = 3;
    EXPECT_TRUE (isStrictJson ("[[[]]]", limits));
    EXPECT_FALSE (isStrictJson ("[[[[]]]]", limits));
    // Uses the default limits. A checker that recursed once per bracket without a bound could
    // exhaust the stack here.
    EXPECT_FALSE (isStrictJson (std::string (1000000, '[') + std::string (1000000, ']')));

    limits = {};
    limits.maxArrayElements = 3;
    EXPECT_TRUE (isStrictJson ("[1,2,3]", limits));
    EXPECT_FALSE (isStrictJson ("[1,2,3,4]", limits));

    limits = {};
    limits.maxObjectKeys = 2;
    // Four keys in total pass a limit of two, because the count starts again in each object.
    EXPECT_TRUE (isStrictJson ("[{\"a\":1,\"b\":2},{\"a\":1,\"b\":2}]", limits));
    EXPECT_FALSE (isStrictJson ("{\"a\":1,\"b\":2,\"a\":3}", limits));

    limits = {};
    limits.maxDistinctKeys = 2;
    // A hundred members share two names. The closing {} follows the last repeated comma, which
    // would otherwise be a refused trailing comma.
    EXPECT_TRUE (isStrictJson ("[" + repeated ("{\"a\":1,\"b\":2},", 50) + "{}]", limits));
    EXPECT_FALSE (isStrictJson ("[{\"a\":1},{\"b\":2},{\"c\":3}]", limits));

    limits = {};
    limits.maxValues = 4;
    // Arrays count as values too: outer array, 1, inner array, 2 and 3 make five. The flat array
    // below makes four.
    EXPECT_TRUE (isStrictJson ("[1,[2],3]", limits) == false);
    EXPECT_TRUE (isStrictJson ("[1,2,3]", limits));
}
}
