#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere
{
/** How much a document may make the reader build. */
struct XmlReadLimits
{
    /** Elements nested inside one another, the root counting as 1. */
    int maxDepth = 64;
    /** Elements and text nodes together. */
    int64_t maxNodes = 1000000;
};

/** At most this many attributes on one element, and this many different
    attribute names in one document: JUCE stores attributes in a list searched
    on every insertion and keeps every attribute name for the whole run. */
constexpr int maxXmlAttributesPerElement = 256;
constexpr int maxXmlAttributeNames = 4096;

/** The document's root element, or null and the reason it was refused. */
struct XmlReadResult
{
    std::unique_ptr<juce::XmlElement> root;
    std::string error;   // empty exactly when root is set
};

/** Reads an XML document that comes from someone else's disk, without
    recursion and with bounded work: what it accepts is exactly what it
    builds, so no other parser's reading of the same text matters.

    Accepted: UTF-8 text (a byte-order mark is skipped), an XML declaration,
    comments and processing instructions before and after the root element,
    elements with single- or double-quoted attributes, text, comments and
    CDATA sections inside elements. The predefined entities (in any letter
    case) and numeric character references are decoded; an ampersand that
    starts none of them stands for itself.

    Refused: invalid UTF-8 or a NUL byte, document type declarations, a
    processing instruction inside an element, mismatched or unclosed tags,
    duplicate attributes, anything but comments and processing instructions
    after the root, and documents beyond `limits` or the attribute limits.

    The tree is what JUCE's own parser gives for the same document: text
    nodes keep their surrounding white space with CR LF and CR read as LF,
    text that is only white space is dropped, comments inside text join the
    text on both sides, and each CDATA section is a text node of its own. */
XmlReadResult readBoundedXml (std::string_view utf8Text, const XmlReadLimits& limits = {});
}
