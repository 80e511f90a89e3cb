/*
 * Checks how Nord project text is parsed into blocks, edited by byte range, filled from a template
 * and read from disk. parseNordProject keeps the text and records byte offsets for each block and
 * field; setNordField turns those offsets into queued edits, and applyNordEdits builds a new text
 * from them. Offsets belong to the text they were parsed from, so an edited text has to be parsed
 * again before it is read. Failures are compared by their whole message, which starts with "Nord:
 * ".
 */
#include "export/NordProjectDocument.h"
#include "export/NordProjectTemplate.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/NordProjectFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace quillmere
{
using test::errorMessageOf;

namespace
{
// Blocks are numbered in the order their opening lines appear: 0 Root, 1 Child, 2 Leaf, 3 Second.
// The tests use these indices directly, so adding or moving a block here changes what they look
// at. The key "a" at two depths, the padded and empty values and the blank line are there on
// purpose.
const std::string smallProject =
    "Root {\n"
    "  a = 1\n"
    "  Child {\n"
    "    a = 2\n"
    "    Leaf {\n"
    "      note = C3 = middle\n"
    "    }\n"
    "  }\n"
    "  padded =   x  \n"
    "  empty = \n"
    "\n"
    "  Second {\n"
    "  }\n"
    "}\n";

// Puts a carriage return before each line feed. The input must use bare line feeds, as an existing
// "\r\n" would turn into "\r\r\n".
std::string toCrlf (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Cuts a value out of the text through its stored offsets, where end is one past the last byte.
// Comparing this with getNordField shows that the offsets and the stored value agree.
std::string fieldText (const NordProjectDocument& d, int32_t block, const std::string& key)
{
    const auto& f = d.blocks.at ((size_t) block).fields.at (key);
    return d.text.substr ((size_t) f.begin, (size_t) (f.end - f.begin));
}
}

TEST (NordProjectDocument, ParsesBlocksFieldsAndOffsets)
{
    // Passing false turns the format-54 checks off, so a root named Root without a version is
    // accepted.
    const auto d = parseNordProject (smallProject, false);
    ASSERT_EQ (d.text, smallProject);
    // Stops the test on a wrong count, because the loop below indexes blocks without a bounds
    // check.
    ASSERT_EQ (d.blocks.size(), 4u);

    // The number is the parent's index, with -1 for a block that has none. Second follows Leaf in
    // the text but has parent 0, so the parser has to climb back to Root when Leaf and Child
    // close.
    const std::vector<std::pair<std::string, int32_t>> expected = { { "Root", -1 }, { "Child", 0 }, { "Leaf", 1 }, { "Second", 0 } };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (d.blocks[i].name, expected[i].first);
        EXPECT_EQ (d.blocks[i].parent, expected[i].second);
    }

    // Each block spans its indented opening line through its closing line break.
    EXPECT_EQ (d.text.substr ((size_t) d.blocks[1].start, (size_t) (d.blocks[1].end - d.blocks[1].start)),
               "  Child {\n    a = 2\n    Leaf {\n      note = C3 = middle\n    }\n  }\n");
    EXPECT_EQ (d.blocks[0].start, 0u);
    EXPECT_EQ (d.blocks[0].end, smallProject.size());

    // Fields belong only to the block that writes them; the same key may repeat in a nested block.
    EXPECT_EQ (getNordField (d, 0, "a"), "1");
    EXPECT_EQ (getNordField (d, 1, "a"), "2");
    EXPECT_EQ (d.blocks[0].fields.count ("note"), 0u);
    EXPECT_EQ (getNordField (d, 2, "note"), "C3 = middle");  // split at the first " = "
    EXPECT_EQ (getNordField (d, 0, "padded"), "  x  ");      // values are never trimmed
    EXPECT_EQ (getNordField (d, 0, "empty"), "");
    // An empty value still has a position, just after "empty = ". That zero-length range is what
    // lets a later edit fill the field in.
    EXPECT_EQ (d.blocks[0].fields.at ("empty").begin, d.blocks[0].fields.at ("empty").end);
    for (const auto& [block, key] : std::vector<std::pair<int32_t, std::string>> { { 0, "a" }, { 2, "note" }, { 0, "padded" } })
        EXPECT_EQ (fieldText (d, block, key), getNordField (d, block, key));

    EXPECT_EQ (findNordBlocks (d, "Child"), std::vector<int32_t> { 1 });
    // Names are compared whole, so the first letters of a name find nothing.
    EXPECT_TRUE (findNordBlocks (d, "Chil").empty());
    // Block 3 exists but has no fields, which gives the missing-key message. Index 4 is one past
    // the last block and gives std::out_of_range instead.
    EXPECT_EQ (errorMessageOf ([&] { getNordField (d, 3, "a"); }), "Nord: missing a");
    EXPECT_THROW (getNordField (d, 4, "a"), std::out_of_range);
}

TEST (NordProjectDocument, CrlfTextParsesLikeItsLfTwin)
{
    const auto crlf = toCrlf (smallProject);
    const auto lf = parseNordProject (smallProject, false);
    const auto d = parseNordProject (crlf, false);
    ASSERT_EQ (d.blocks.size(), lf.blocks.size());
    // Offsets are left out of this comparison, since each added carriage return shifts the ones
    // after it.
    for (size_t i = 0; i < d.blocks.size(); ++i)
    {
        EXPECT_EQ (d.blocks[i].name, lf.blocks[i].name);
        EXPECT_EQ (d.blocks[i].parent, lf.blocks[i].parent);
        // Equal sizes plus a lookup of each key from the LF version make the two sets of fields
        // the same in both directions.
        ASSERT_EQ (d.blocks[i].fields.size(), lf.blocks[i].fields.size());
        for (const auto& [key, field] : lf.blocks[i].fields)
            EXPECT_EQ (d.blocks[i].fields.at (key).value, field.value) << key;
        EXPECT_EQ (d.text.substr ((size_t) d.blocks[i].end - 2, 2), "\r\n");
    }
    EXPECT_EQ (d.blocks[0].end, crlf.size());
    // The trailing spaces belong to the value but the carriage return after them does not, so the
    // field's range has to stop before the whole line break.
    EXPECT_EQ (fieldText (d, 0, "padded"), "  x  ");
}

TEST (NordProjectDocument, LineFormsAtTheEdges)
{
    // A closing line without a line break ends the text.
    const std::string unterminated = "A {\n  k = v\n}";
    // The text is 13 bytes long and its last brace is byte 12, so the block's end is 13 with no
    // line break to take in.
    EXPECT_EQ (parseNordProject (unterminated, false).blocks[0].end, unterminated.size());

    // " = " makes a field line even when the line ends in " {".
    const auto fieldLike = parseNordProject ("A {\n  k = B {\n}\n", false);
    // Had the second line opened a block, the single closing brace would have closed that one and
    // left A incomplete.
    EXPECT_EQ (fieldLike.blocks.size(), 1u);
    EXPECT_EQ (getNordField (fieldLike, 0, "k"), "B {");

    // A name followed by two spaces keeps one; tabs and indentation around it go.
    const auto spaced = parseNordProject ("\tName  {\n}\n", false);
    EXPECT_EQ (spaced.blocks[0].name, "Name ");
    // Blanks inside the text stay, and a line of nothing but blanks comes back empty.
    EXPECT_EQ (trimNordLine (" \t\r x y \r\t "), "x y");
    EXPECT_EQ (trimNordLine (" \t\r"), "");
}

TEST (NordProjectDocument, RefusesMalformedText)
{
    // Each text is paired with its message without the prefix. A field line needs a space on both
    // sides of the equals sign, and an opening brace needs a name before it on the same line.
    // Blank lines are skipped, so a text made of them ends like the empty one, with no block
    // found.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "k = v\nA {\n}\n", "scalar outside block" },
        { "A {\n  m_id = 1\n  m_id = 2\n}\n", "duplicate field m_id" },
        { "A {\n}\n}\n", "unmatched brace" },
        { "A\n{\n}\n", "unsupported project syntax" },
        { "A {\n  k=v\n}\n", "unsupported project syntax" },
        { "A {\n  k =v\n}\n", "unsupported project syntax" },
        { "A {\n  x\n}\n", "unsupported project syntax" },
        { "A {\n  {\n}\n", "unsupported project syntax" },
        { "", "incomplete project" },
        { "\n  \r\n\t\n", "incomplete project" },
        { "A {\n  B {\n  }\n", "incomplete project" },
    };
    // The lambda binds a new reference because C++17 does not let a lambda capture a structured
    // binding by name.
    for (const auto& [text, message] : cases)
        EXPECT_EQ (errorMessageOf ([&text = text] { parseNordProject (text, false); }), "Nord: " + message) << text;
}

TEST (NordProjectDocument, Format54Validation)
{
    // An empty version leaves the version line out altogether. The body has to be complete lines,
    // since the closing brace follows it directly.
    const auto project = [] (const std::string& name, const std::string& version, const std::string& body) {
        return name + " {\n" + (version.empty() ? "" : "  m_fileFormatVersion = " + version + "\n") + body + "}\n";
    };
    const std::string audio1 = "  audio_file {\n    m_id = 1\n  }\n";
    const std::string audio7 = "  audio_file {\n    m_id = 7\n  }\n";
    // The stroke sits one level down in a block with an unrelated name, so its reference is found
    // only if strokes are looked for at depth.
    const std::string stroke7 = "  z {\n    common_stroke {\n      m_fileID = 7\n    }\n  }\n";

    // The root name and the version must both match. The version is compared as text, and since
    // values keep their trailing blanks, "54 " is refused as well.
    const std::vector<std::pair<std::string, std::string>> refused = {
        { project ("Other", "54", ""), "only the proven format-54 workflow is supported" },
        { project ("SMACEditorProject", "53", ""), "only the proven format-54 workflow is supported" },
        { project ("SMACEditorProject", "55", ""), "only the proven format-54 workflow is supported" },
        { project ("SMACEditorProject", "54 ", ""), "only the proven format-54 workflow is supported" },
        { project ("SMACEditorProject", "", ""), "missing m_fileFormatVersion" },
        { project ("SMACEditorProject", "54", audio1 + audio1), "duplicate audio ID" },
        { project ("SMACEditorProject", "54", "  audio_file {\n  }\n"), "missing m_id" },
        { project ("SMACEditorProject", "54", audio1 + stroke7), "unresolved audio reference" },
        { project ("SMACEditorProject", "54", audio7 + "  common_stroke {\n  }\n"), "missing m_fileID" },
    };
    for (const auto& [text, message] : refused)
    {
        EXPECT_EQ (errorMessageOf ([&text = text] { parseNordProject (text, true); }), "Nord: " + message) << text;
        // The same text passes with the checks off, which shows that its syntax is sound and the
        // refusal comes from the format check.
        EXPECT_NO_THROW (parseNordProject (text, false)) << text;
    }

    // Ids are compared as text; a stroke may name an audio file declared after it.
    EXPECT_NO_THROW (parseNordProject (project ("SMACEditorProject", "54",
                                                audio7 + "  audio_file {\n    m_id = 007\n  }\n"), true));
    EXPECT_NO_THROW (parseNordProject (project ("SMACEditorProject", "54", stroke7 + audio7), true));
    EXPECT_NO_THROW (parseNordProject (test::nordTestProject ({ {} }, true), true));
}

TEST (NordProjectDocument, EditsReplaceFieldValuesOnly)
{
    const auto d = parseNordProject (toCrlf (smallProject), false);
    std::vector<NordProjectEdit> edits;
    // The edits are queued out of text order and change lengths: "2" grows by five bytes while "C3
    // = middle" shrinks to nothing. Each range refers to the original text, so applying one must
    // not shift another.
    setNordField (d, edits, 1, "a", "twenty");
    setNordField (d, edits, 0, "empty", "filled");
    setNordField (d, edits, 2, "note", "");
    setNordField (d, edits, 0, "a", "0");
    ASSERT_EQ (edits.size(), 4u);
    const auto before = d.text;

    const auto edited = applyNordEdits (d.text, edits);
    EXPECT_EQ (d.text, before);
    EXPECT_EQ (edited, toCrlf ("Root {\n"
                               "  a = 0\n"
                               "  Child {\n"
                               "    a = twenty\n"
                               "    Leaf {\n"
                               "      note = \n"
                               "    }\n"
                               "  }\n"
                               "  padded =   x  \n"
                               "  empty = filled\n"
                               "\n"
                               "  Second {\n"
                               "  }\n"
                               "}\n"));
    // The offsets in d still describe the old text, so the result is parsed anew.
    EXPECT_EQ (getNordField (parseNordProject (edited, false), 0, "empty"), "filled");
}

TEST (NordProjectDocument, RefusedEdits)
{
    const auto d = parseNordProject (smallProject, false);
    std::vector<NordProjectEdit> edits;
    // This value holds a line break too, yet the missing key is reported, so the key is looked up
    // before the value is checked.
    EXPECT_EQ (errorMessageOf ([&] { setNordField (d, edits, 0, "nothing", "a\nb"); }), "Nord: missing nothing");
    EXPECT_EQ (errorMessageOf ([&] { setNordField (d, edits, 0, "a", "x\ny"); }), "Nord: invalid newline in field");
    EXPECT_EQ (errorMessageOf ([&] { setNordField (d, edits, 0, "a", "x\r"); }), "Nord: invalid newline in field");
    // A refused call leaves the queue as it was.
    EXPECT_TRUE (edits.empty());

    // Two edits of one field can both be queued; the clash comes to light when they are applied.
    setNordField (d, edits, 0, "a", "x");
    setNordField (d, edits, 0, "a", "y");
    EXPECT_EQ (errorMessageOf ([&] { applyNordEdits (d.text, edits); }), "Nord: overlapping project edits");

    // Touching ranges are fine; past the end or reversed are not.
    EXPECT_EQ (applyNordEdits ("abcdef", { { 1, 3, "X" }, { 3, 5, "Y" } }), "aXYf");
    // An empty range inserts, and a position equal to the text's length is still valid.
    EXPECT_EQ (applyNordEdits ("abc", { { 3, 3, "!" }, { 0, 0, "^" } }), "^abc!");
    EXPECT_EQ (errorMessageOf ([] { applyNordEdits ("abc", { { 2, 4, "X" } }); }), "Nord: overlapping project edits");
    EXPECT_EQ (errorMessageOf ([] { applyNordEdits ("abc", { { 2, 1, "X" } }); }), "Nord: overlapping project edits");
    // Byte 3, the "d", lies in both ranges.
    EXPECT_EQ (errorMessageOf ([] { applyNordEdits ("abcdef", { { 1, 4, "X" }, { 3, 5, "Y" } }); }),
               "Nord: overlapping project edits");
}

TEST (NordProjectDocument, SubstitutionReachesEveryBlockCarryingTheKey)
{
    // A fragment with no project root around it, indented as it would be inside one. The key
    // m_isEnabled occurs in the zone and in its nested stroke, while m_gain and m_zoneId occur
    // once.
    const std::string zone =
        "      map_zone {\r\n"
        "        m_zoneId = 129\r\n"
        "        m_isEnabled = 1\r\n"
        "        map_stroke {\r\n"
        "          m_gain = 1.000000\r\n"
        "          m_isEnabled = 1\r\n"
        "        }\r\n"
        "      }\r\n";
    EXPECT_EQ (substituteBlockFields (zone, { { "m_gain", "2.818383" } }),
               "      map_zone {\r\n"
               "        m_zoneId = 129\r\n"
               "        m_isEnabled = 1\r\n"
               "        map_stroke {\r\n"
               "          m_gain = 2.818383\r\n"
               "          m_isEnabled = 1\r\n"
               "        }\r\n"
               "      }\r\n");
    // The pairs need not follow the order of the text, and one pair for m_isEnabled changes both
    // blocks.
    const auto both = substituteBlockFields (zone, { { "m_isEnabled", "0" }, { "m_zoneId", "130" } });
    EXPECT_EQ (both,
               "      map_zone {\r\n"
               "        m_zoneId = 130\r\n"
               "        m_isEnabled = 0\r\n"
               "        map_stroke {\r\n"
               "          m_gain = 1.000000\r\n"
               "          m_isEnabled = 0\r\n"
               "        }\r\n"
               "      }\r\n");

    // A key that no block carries fails the whole call, even though m_gain was found.
    EXPECT_EQ (errorMessageOf ([&] { substituteBlockFields (zone, { { "m_gain", "1" }, { "m_rootKey", "60" } }); }),
               "Nord: missing template field m_rootKey");
    EXPECT_EQ (errorMessageOf ([&] { substituteBlockFields (zone, { { "m_gain", "1\n" } }); }),
               "Nord: invalid newline in field");
}

TEST (NordProjectDocument, ReadsFilesByteForByte)
{
    test::TempFolder folder;
    const auto file = folder / "Piano.nsmpproj";
    // The length is given because a plain C string would end at the zero byte. Neither this byte
    // nor 0xff may be altered, and the line breaks must come back untranslated.
    const std::string bytes = toCrlf (smallProject) + std::string ("\0\xff", 2);
    test::writeBytes (file, bytes);
    EXPECT_EQ (readNordProjectText (file), bytes);

    test::writeBytes (folder / "empty.nsmpproj", "");
    // An empty file is read without complaint; refusing empty text is left to parseNordProject.
    EXPECT_EQ (readNordProjectText (folder / "empty.nsmpproj"), "");

    const auto missing = folder / "Missing.nsmpproj";
    EXPECT_EQ (errorMessageOf ([&] { readNordProjectText (missing); }), "Nord: cannot read " + missing.u8string());
    EXPECT_EQ (errorMessageOf ([&] { readNordProjectText (folder.path()); }), "Nord: cannot read " + folder.path().u8string());

    // Up to the limit a file is read; one byte more is refused before it is held.
    const auto large = folder / "large.nsmpproj";
    test::writeBytes (large, "");
    // Extending the file fills it with zero bytes, so no buffer of that size is needed to create
    // it.
    std::filesystem::resize_file (large, maxNordProjectBytes);
    EXPECT_EQ (readNordProjectText (large).size(), maxNordProjectBytes);
    std::filesystem::resize_file (large, maxNordProjectBytes + 1);
    EXPECT_EQ (errorMessageOf ([&] { readNordProjectText (large); }), "Nord: project file is larger than 64 MiB");
}

TEST (NordProjectTemplate, HasTheDocumentedShape)
{
    const auto& text = nordProjectTemplate();
    // Equal counts, together with the checks on the first and last line break below, tie the
    // template to CRLF line endings.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 785);
    EXPECT_EQ (std::count (text.begin(), text.end(), '\r'), 785);
    EXPECT_EQ (text.find ("\r\n"), text.find ('\n') - 1);
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");
    EXPECT_EQ (text.find ('\t'), std::string::npos);
    // With printable ASCII and line breaks alone, one byte is one character, so byte offsets can
    // be read as character positions.
    EXPECT_TRUE (std::all_of (text.begin(), text.end(), [] (char c) { return c == '\r' || c == '\n' || (c >= 32 && c < 127); }));

    // Passing true means the template itself has to satisfy the format-54 checks, including the
    // link from its stroke to its audio file.
    const auto d = parseNordProject (text, true);
    // One block of each name means that taking the first match, as the lines below do, is
    // unambiguous.
    for (const char* name : { "document", "audio_file", "common_zone", "common_stroke", "instrument", "default_params",
                              "samplib_attrs", "instrument_zone", "instrument_stroke", "map_info", "map_audiofile",
                              "map_zone", "map_stroke" })
        EXPECT_EQ (findNordBlocks (d, name).size(), 1u) << name;
    const auto notes = findNordBlocks (d, "note_info");
    // Notes 17 to 108 inclusive make 108 - 17 + 1 = 92 blocks. The assertion also guards front and
    // back, which need a list that is not empty.
    ASSERT_EQ (notes.size(), 92u);
    EXPECT_EQ (getNordField (d, notes.front(), "m_no"), "17");
    EXPECT_EQ (getNordField (d, notes.back(), "m_no"), "108");
    EXPECT_EQ (getNordField (d, findNordBlocks (d, "default_params")[0], "m_buffer"), "");
    // These counts cover a block's own lines and leave out those of blocks nested in it.
    EXPECT_EQ (d.blocks[(size_t) findNordBlocks (d, "map_stroke")[0]].fields.size(), 12u);
    EXPECT_EQ (d.blocks[(size_t) findNordBlocks (d, "map_zone")[0]].fields.size(), 75u);
    EXPECT_EQ (d.blocks[(size_t) findNordBlocks (d, "common_stroke")[0]].fields.size(), 29u);
}
}
