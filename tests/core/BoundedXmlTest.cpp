/*
 * Checks readBoundedXml from two sides: documents it accepts must give the same tree as JUCE's own
 * parser, and those it refuses must give an exact error text. Reference trees come from juceParse,
 * while refusalOf also checks that a result holds either a tree or an error. The last test builds
 * oversized documents in code and checks the limits on depth, nodes and attributes just inside and
 * just outside the allowed range.
 */
#include "core/BoundedXml.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere
{
namespace
{
// Takes the text by value so that the three mark bytes can be cut from a private copy, leaving the
// caller's string whole for the bounded reader.
std::unique_ptr<juce::XmlElement> juceParse (std::string text)
{
    // JUCE skips a byte-order mark only when it reads a file itself.
    if (text.rfind ("\xef\xbb\xbf", 0) == 0)
        text.erase (0, 3);
    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

// Returns the error text, which is empty when the document was accepted. The check inside holds
// for both outcomes: a null root must come with a message, and a root must come without one.
std::string refusalOf (const std::string& text, const XmlReadLimits& limits = {})
{
    const auto result = readBoundedXml (text, limits);
    EXPECT_EQ (result.root == nullptr, ! result.error.empty());
    return result.error;
}

// Writes all opening tags first and then all closing tags, so depth 3 gives <a><a><a></a></a></a>,
// with the innermost element empty.
std::string nested (const std::string& open, const std::string& close, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}
}

TEST (BoundedXml, BuildsTheTreeJucesParserBuildsForOrdinaryDocuments)
{
    // Each entry mixes features whose handling could differ between the parsers: line endings, a
    // byte-order mark, entities in either letter case, comments, CDATA, numeric references,
    // multi-byte characters, whitespace-only content and spaces inside tags.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root a=\"1\" b='two'/>",
        "\xef\xbb\xbf<root><child x=\"&lt;&amp;&gt;&quot;&apos;\"/>  \r\n  <child/></root>",
        "<!-- before --><?pi stuff?><r>  text\r\nwith lines\rand a CR  <!-- hidden -->joined<b/>tail </r><!-- after -->",
        "<r><![CDATA[<not> & markup]]>after<![CDATA[]]></r>",
        "<r>&#65;&#x42;&#x1F600; &AMP; &Lt; x &#32;</r>",
        "<DecentSampler minVersion=\"1.0\"><groups><group volume=\"-3dB\"><sample path=\"Samples/A 1.wav\" rootNote=\"21\" loNote=\"0\" hiNote=\"22\"/></group></groups></DecentSampler>",
        "<r n=\"\xc3\xa9\xe2\x9c\x93\">\xf0\x9f\x8e\xb9</r>",
        "<r>\n  \t  \n</r>",
        "<a:b xmlns:a=\"u\" c.d-e=\"1\" ><x-y/></a:b >",
    };

    for (const auto& text : documents)
    {
        const auto ours = readBoundedXml (text);
        // Must be an ASSERT, because the root is dereferenced below and a refusal leaves it null.
        ASSERT_NE (ours.root, nullptr) << text << ": " << ours.error;
        EXPECT_TRUE (ours.error.empty());
        const auto theirs = juceParse (text);
        ASSERT_NE (theirs, nullptr) << text;
        // The false means that attribute order is not ignored, so the reader has to keep
        // attributes in document order as well as getting names, values and children right.
        EXPECT_TRUE (ours.root->isEquivalentTo (theirs.get(), false)) << text << "\n" << ours.root->toString() << "\n" << theirs->toString();
    }

    // CDATA becomes a text node of its own and is not merged with its neighbours: a, b and c are
    // three children whose joined text is "abc".
    const auto cdata = readBoundedXml ("<r>a<![CDATA[b]]>c</r>").root;
    ASSERT_NE (cdata, nullptr);
    EXPECT_EQ (cdata->getNumChildElements(), 3);
    EXPECT_EQ (cdata->getAllSubText(), "abc");

    // A comment, unlike CDATA, does not split the text around it, so "y" and "z" end up in one
    // node. The CR LF pair becomes a single line feed.
    const auto text = readBoundedXml ("<r>x\r\ny<!-- c -->z</r>").root;
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->getNumChildElements(), 1);
    EXPECT_EQ (text->getAllSubText(), "x\nyz");
}

TEST (BoundedXml, RefusesWhatItDoesNotUnderstand)
{
    struct Case { const char* what; std::string text; const char* error; };
    const Case cases[] = {
        { "empty", "", "no root element on line 1" },
        { "only a declaration", "<?xml version=\"1.0\"?>\n", "no root element on line 2" },
        { "text before the root", "hello", "text before the root element on line 1" },
        { "document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"a\">]><r/>", "document type declarations are not accepted on line 2" },
        { "markup declaration inside", "<r><!ENTITY a \"a\"></r>", "malformed markup on line 1" },
        { "processing instruction inside", "<r a=\"1\">\n<?x?>y</r>", "processing instruction inside an element on line 2" },
        { "comment inside a start tag", "<r <!-- > </x> --> >", "malformed name on line 1" },
        { "unclosed", "<r><a></a>", "unclosed element on line 1" },
        { "mismatched", "<r><a></b></r>", "closing tag does not match on line 1" },
        { "stray close", "<r/></r>", "content after the root element on line 1" },
        { "two roots", "<r/><s/>", "content after the root element on line 1" },
        { "text after the root", "<r/>\n\nx", "content after the root element on line 3" },
        { "unquoted attribute", "<r a=1/>", "attribute value without quotes on line 1" },
        { "attribute without value", "<r a/>", "attribute without a value on line 1" },
        { "attributes run together", "<r a=\"1\"b=\"2\"/>", "malformed tag on line 1" },
        { "unterminated value", "<r a=\"1/>", "unterminated attribute value on line 1" },
        { "duplicate attribute", "<r a=\"1\" a=\"2\"/>", "duplicate attribute on line 1" },
        { "unterminated comment", "<r><!-- x</r>", "unterminated comment on line 1" },
        { "unterminated CDATA", "<r><![CDATA[x</r>", "unterminated CDATA section on line 1" },
        { "unterminated instruction", "<?xml <r/>", "unterminated processing instruction on line 1" },
        { "character reference to NUL", "<r>&#0;</r>", "invalid character reference on line 1" },
        { "character reference to a surrogate", "<r>&#xD800;</r>", "invalid character reference on line 1" },
        { "character reference beyond Unicode", "<r>&#x110000;</r>", "invalid character reference on line 1" },
        { "endless character reference", "<r>&#1234567890123;</r>", "invalid character reference on line 1" },
        { "unterminated character reference", "<r>&#12", "invalid character reference on line 1" },
        { "NUL byte", std::string ("<r>\0</r>", 8), "not UTF-8 text" },
        { "truncated UTF-8", "<r>\xc3</r>", "not UTF-8 text" },
        { "overlong UTF-8", "<r>\xc0\xaf</r>", "not UTF-8 text" },
        { "UTF-8 surrogate", "<r>\xed\xa0\x80</r>", "not UTF-8 text" },
        { "name starting with a digit", "<1r/>", "malformed name on line 1" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (refusalOf (c.text), c.error) << c.what;
}

TEST (BoundedXml, LimitsWorkWithoutRecursion)
{
    // Far deeper than any stack could take in a recursive reader.
    const auto deep = nested ("<a>", "</a>", 2000000);
    // Uses the default limits. The depth error has to come while the opening tags are still being
    // read, long before the first closing tag.
    EXPECT_EQ (refusalOf (deep), "elements nested too deeply on line 1");

    XmlReadLimits limits;
    // The limit is inclusive: three levels pass and a fourth is refused. A self-closing element
    // counts as a level too, even though it never holds anything.
    limits.maxDepth = 3;
    EXPECT_NE (readBoundedXml (nested ("<a>", "</a>", 3), limits).root, nullptr);
    EXPECT_EQ (refusalOf (nested ("<a>", "</a>", 4), limits), "elements nested too deeply on line 1");
    EXPECT_EQ (refusalOf ("<a><a><a><a/></a></a></a>", limits), "elements nested too deeply on line 1");

    // Resets maxDepth to its default, so that only the node limit can cause the next refusal.
    limits = {};
    // Text and CDATA count as nodes along with elements: r, "t", a and the CDATA make exactly 4,
    // and the trailing "u" would be the fifth.
    limits.maxNodes = 4;
    EXPECT_NE (readBoundedXml ("<r>t<a/><![CDATA[c]]></r>", limits).root, nullptr);
    EXPECT_EQ (refusalOf ("<r>t<a/><![CDATA[c]]>u</r>", limits), "too many elements on line 1");

    std::string manyAttributes = "<r";
    // Running to <= gives one attribute more than allowed. The names differ, so the duplicate
    // check cannot refuse the tag first.
    for (int i = 0; i <= maxXmlAttributesPerElement; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"\"";
    EXPECT_EQ (refusalOf (manyAttributes + "/>"), "too many attributes on one element on line 1");

    std::string manyNames = "<r>";
    // One attribute per element keeps clear of the per-element limit, so this reaches the limit on
    // different names, which is counted across the whole document.
    for (int i = 0; i <= maxXmlAttributeNames; ++i)
        manyNames += "<e n" + std::to_string (i) + "=\"\"/>";
    EXPECT_EQ (refusalOf (manyNames + "</r>"), "too many different attribute names on line 1");

    // Many children and the same names over and over are fine.
    std::string wide = "<r>";
    // These are 200,000 attributes but only two different names, which shows that the name limit
    // counts distinct names and not uses.
    for (int i = 0; i < 100000; ++i)
        wide += "<sample path=\"s.wav\" rootNote=\"60\"/>";
    wide += "</r>";
    const auto result = readBoundedXml (wide);
    ASSERT_NE (result.root, nullptr) << result.error;
    EXPECT_EQ (result.root->getNumChildElements(), 100000);
    EXPECT_EQ (result.root->getChildElement (99999)->getStringAttribute ("rootNote"), "60");
}
}
