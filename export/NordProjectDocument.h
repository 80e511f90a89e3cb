#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmere
{
/** One field value of a Nord Sample Editor project: the text after " = " up to
    the line break (a CR before the LF excluded), untrimmed, and where it lies. */
struct NordField
{
    std::string value;
    uint64_t begin = 0;  // first byte of the value
    uint64_t end = 0;    // just past the last byte of the value
};

/** One block ("name {" ... "}") of a project. text[start, end) is the whole
    block: its indented opening line through the line break of its closing line. */
struct NordBlock
{
    std::string name;
    uint64_t start = 0;
    uint64_t end = 0;
    int32_t parent = -1;                        // enclosing block, -1 at the top level
    std::map<std::string, NordField> fields;    // only the fields written directly in this block
};

/** A parsed project. It keeps the text it was parsed from; every offset refers
    to that text. The blocks are in the order of their opening lines, and a
    block's index is its identity for the operations below. */
struct NordProjectDocument
{
    std::string text;
    std::vector<NordBlock> blocks;
};

/** One pending replacement of the bytes [begin, end) of a project text. */
struct NordProjectEdit
{
    uint64_t begin = 0;
    uint64_t end = 0;
    std::string text;
};

/** Every failure below is a std::runtime_error whose message begins "Nord: ".
    Projects are never written out from the parsed form: callers record edits
    against the unedited text and apply them at once, so whatever the program
    does not understand (unknown fields, spacing, CRLF, order) survives byte for
    byte. After applying edits, parse again before recording more. */

/** Parses a project. With `validate`, also requires the format-54 layout:
    a first block "SMACEditorProject" with "m_fileFormatVersion" = 54, unique
    audio_file "m_id"s, and every common_stroke's "m_fileID" naming one of them. */
NordProjectDocument parseNordProject (std::string text, bool validate);

/** The largest project file read: far above any real project, small enough
    that a stray large file is refused before it is held in memory. */
constexpr uint64_t maxNordProjectBytes = 64 * 1024 * 1024;

/** The file's bytes, without line-end translation. Fails "cannot read <path>",
    or "project file is larger than 64 MiB" beyond maxNordProjectBytes. */
std::string readNordProjectText (const std::filesystem::path& path);

/** The text without leading and trailing spaces, tabs and CRs. */
std::string trimNordLine (std::string_view text);

/** The indices, ascending, of every block named exactly `name`. */
std::vector<int32_t> findNordBlocks (const NordProjectDocument& document, std::string_view name);

/** The first block named `name` whose own field `key` is exactly `value`, or -1. */
int32_t findFirstNordBlockWithField (const NordProjectDocument& document, std::string_view name,
                                     const std::string& key, const std::string& value);

/** For each value of field `key`, the blocks named `name` that carry it, in
    document order: one pass answers what findFirstNordBlockWithField would
    answer block by block. */
std::unordered_map<std::string, std::vector<int32_t>> indexNordBlocksByField (const NordProjectDocument& document,
                                                                              std::string_view name, const std::string& key);

/** For every block, the first block named `name` nested directly in it, or -1:
    findNordChildBlock for all blocks at once. */
std::vector<int32_t> firstNordChildBlocks (const NordProjectDocument& document, std::string_view name);

/** The first block named `name` nested directly in `parent`, or -1. */
int32_t findNordChildBlock (const NordProjectDocument& document, int32_t parent, std::string_view name);

/** The value of a field written directly in the block. Fails "missing <key>".
    A block index outside the document throws std::out_of_range. */
const std::string& getNordField (const NordProjectDocument& document, int32_t block, const std::string& key);

/** Records an edit that replaces the field's value; the document is unchanged.
    Fails "missing <key>", then "invalid newline in field" for a value holding
    a CR or LF. */
void setNordField (const NordProjectDocument& document, std::vector<NordProjectEdit>& edits,
                   int32_t block, const std::string& key, const std::string& value);

/** Parses `blockText` (one block cut from a project, or a whole project) without
    validation and sets each key, in ascending byte order, in every block that
    carries it directly. Fails "missing template field <key>" when no block has it. */
std::string substituteBlockFields (const std::string& blockText, const std::map<std::string, std::string>& values);

/** Applies the edits, back to front, so each edit's offsets refer to the
    unedited text. Edits may touch but not overlap or reach past the end:
    "overlapping project edits". */
std::string applyNordEdits (std::string text, std::vector<NordProjectEdit> edits);

/** Throws the project failure "Nord: <message>" unless `condition` holds. */
void requireNord (bool condition, const std::string& message);
}
