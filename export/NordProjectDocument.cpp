/*
 * Reads Nord project text into a flat list of blocks and changes it without rewriting the rest.
 * parseNordProject notes for each block and field where it lies in the text; the find functions
 * give block indices; setNordField turns a new value into an edit of a byte range. applyNordEdits
 * then splices the edits in, so bytes outside them stay as they were. Offsets belong to the text
 * they were parsed from, so a changed text must be parsed again before more edits are made.
 */
#include "export/NordProjectDocument.h"

#include "core/CappedFileRead.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace quillmere
{
void requireNord (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error ("Nord: " + message);
}

std::string trimNordLine (std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const auto first = text.find_first_not_of (blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of (blanks);
    return std::string (text.substr (first, last - first + 1));
}

namespace
{
void validateFormat54 (const NordProjectDocument& document)
{
    // Block 0 is the first one opened in the text. It exists, because the parser refuses a text
    // without blocks before it calls this.
    requireNord (document.blocks.at (0).name == "SMACEditorProject",
                 "only the proven format-54 workflow is supported");
    requireNord (getNordField (document, 0, "m_fileFormatVersion") == "54",
                 "only the proven format-54 workflow is supported");

    // All ids first: a stroke may name an audio file declared further down.
    std::set<std::string> audioIds;
    // insert reports false for an id that is already there, which is how a duplicate shows.
    for (const auto index : findNordBlocks (document, "audio_file"))
        requireNord (audioIds.insert (getNordField (document, index, "m_id")).second, "duplicate audio ID");

    for (const auto index : findNordBlocks (document, "common_stroke"))
        requireNord (audioIds.count (getNordField (document, index, "m_fileID")) != 0, "unresolved audio reference");
}
}

NordProjectDocument parseNordProject (std::string text, bool validate)
{
    NordProjectDocument document;
    document.text = std::move (text);
    const std::string& t = document.text;
    // Indices of the blocks not yet closed, innermost last. They are indices and not pointers
    // because the block list may move in memory as it grows.
    std::vector<int32_t> open;

    size_t lineStart = 0;
    while (lineStart < t.size())
    {
        const auto lf = t.find ('\n', lineStart);
        // A last line without a newline ends at the end of the text and is read like the others.
        const size_t lineEnd = lf == std::string::npos ? t.size() : lf;
        const size_t nextLine = lf == std::string::npos ? t.size() : lf + 1;
        const std::string_view raw (t.data() + lineStart, lineEnd - lineStart);
        const auto trimmed = trimNordLine (raw);

        if (! trimmed.empty())
        {
            // Fields are tested for first, so "m_name = Pad {" is a field and opens no block. The
            // raw line is searched because trimming would take the blank after the equals sign
            // from an empty value, and "m_name = " would not be recognised.
            if (const auto split = raw.find (" = "); split != std::string_view::npos)
            {
                requireNord (! open.empty(), "scalar outside block");
                NordField field;
                // Skips the three characters of " = ". In "  m_id = 7" the split is at 6 and the
                // value begins at 9.
                field.begin = lineStart + split + 3;
                field.end = lineEnd;
                // The carriage return stays outside the value, so replacing the value keeps the
                // line ending. Other blanks at the end belong to the value.
                if (field.end > field.begin && t[field.end - 1] == '\r')
                    --field.end;
                field.value = t.substr (field.begin, field.end - field.begin);

                auto key = trimNordLine (raw.substr (0, split));
                auto& fields = document.blocks[(size_t) open.back()].fields;
                requireNord (fields.count (key) == 0, "duplicate field " + key);
                fields.emplace (std::move (key), std::move (field));
            }
            else if (trimmed == "}")
            {
                requireNord (! open.empty(), "unmatched brace");
                // The end lies past the newline of the closing brace. Together with a start at the
                // beginning of the opening line, this makes the range whole lines.
                document.blocks[(size_t) open.back()].end = nextLine;
                open.pop_back();
            }
            else if (trimmed.size() >= 3 && trimmed.compare (trimmed.size() - 2, 2, " {") == 0)
            {
                NordBlock block;
                block.name = trimmed.substr (0, trimmed.size() - 2);
                block.start = lineStart;
                // -1 marks a block at the top level. A parent is pushed before its children, so
                // its index is always lower than theirs.
                block.parent = open.empty() ? -1 : open.back();
                document.blocks.push_back (std::move (block));
                open.push_back ((int32_t) document.blocks.size() - 1);
            }
            else
            {
                requireNord (false, "unsupported project syntax");
            }
        }
        lineStart = nextLine;
    }

    // Catches both a brace left open and a text that is empty or blank.
    requireNord (open.empty() && ! document.blocks.empty(), "incomplete project");

    if (validate)
        validateFormat54 (document);
    return document;
}

std::string readNordProjectText (const std::filesystem::path& path)
{
    std::string text;
    const auto read = readFileCapped (path, maxNordProjectBytes, text);
    // Tested before the general failure, so that a file over the limit gets its own message.
    requireNord (read != CappedRead::tooLarge, "project file is larger than 64 MiB");
    requireNord (read == CappedRead::ok, "cannot read " + path.u8string());
    return text;
}

std::vector<int32_t> findNordBlocks (const NordProjectDocument& document, std::string_view name)
{
    std::vector<int32_t> found;
    for (size_t i = 0; i < document.blocks.size(); ++i)
        if (document.blocks[i].name == name)
            found.push_back ((int32_t) i);
    return found;
}

int32_t findFirstNordBlockWithField (const NordProjectDocument& document, std::string_view name,
                                     const std::string& key, const std::string& value)
{
    // The first match in document order wins; blocks that lack the field are passed over.
    for (const auto index : findNordBlocks (document, name))
    {
        const auto& fields = document.blocks[(size_t) index].fields;
        if (const auto found = fields.find (key); found != fields.end() && found->second.value == value)
            return index;
    }
    return -1;
}

std::unordered_map<std::string, std::vector<int32_t>> indexNordBlocksByField (const NordProjectDocument& document,
                                                                              std::string_view name, const std::string& key)
{
    // One pass replaces a search of all blocks for each value. Blocks with the same value are
    // listed in document order, and those without the field are left out.
    std::unordered_map<std::string, std::vector<int32_t>> index;
    for (size_t i = 0; i < document.blocks.size(); ++i)
    {
        const auto& block = document.blocks[i];
        if (block.name != name)
            continue;
        if (const auto found = block.fields.find (key); found != block.fields.end())
            index[found->second.value].push_back ((int32_t) i);
    }
    return index;
}

std::vector<int32_t> firstNordChildBlocks (const NordProjectDocument& document, std::string_view name)
{
    // The result runs parallel to the document's blocks: entry i is the first child of block i
    // with this name, or -1.
    std::vector<int32_t> first (document.blocks.size(), -1);
    // Backwards, so that the earliest child is the one that stays.
    for (size_t i = document.blocks.size(); i-- > 0;)
    {
        const auto parent = document.blocks[i].parent;
        if (parent >= 0 && document.blocks[i].name == name)
            first[(size_t) parent] = (int32_t) i;
    }
    return first;
}

int32_t findNordChildBlock (const NordProjectDocument& document, int32_t parent, std::string_view name)
{
    // Only direct children match, not deeper ones. A parent of -1 searches the top level.
    for (size_t i = 0; i < document.blocks.size(); ++i)
        if (document.blocks[i].parent == parent && document.blocks[i].name == name)
            return (int32_t) i;
    return -1;
}

const std::string& getNordField (const NordProjectDocument& document, int32_t block, const std::string& key)
{
    // at() throws for an index out of range, including the -1 that the find functions return for
    // nothing found.
    const auto& fields = document.blocks.at ((size_t) block).fields;
    const auto found = fields.find (key);
    requireNord (found != fields.end(), "missing " + key);
    return found->second.value;
}

void setNordField (const NordProjectDocument& document, std::vector<NordProjectEdit>& edits,
                   int32_t block, const std::string& key, const std::string& value)
{
    const auto& fields = document.blocks.at ((size_t) block).fields;
    const auto found = fields.find (key);
    requireNord (found != fields.end(), "missing " + key);
    // A line break would end the field early and turn the rest of the value into a line of its
    // own.
    requireNord (value.find_first_of ("\r\n") == std::string::npos, "invalid newline in field");
    // Only the edit is queued. The document still gives the old value until the edits are applied
    // and the text is parsed again.
    edits.push_back ({ found->second.begin, found->second.end, value });
}

std::string substituteBlockFields (const std::string& blockText, const std::map<std::string, std::string>& values)
{
    // No validation, because the text may be a single block cut from a project, without the root
    // block that validation asks for.
    const auto document = parseNordProject (blockText, false);
    std::vector<NordProjectEdit> edits;
    for (const auto& [key, value] : values)
    {
        bool found = false;
        // The search goes on after a match, so a key that occurs in several nested blocks is set
        // in each of them.
        for (size_t i = 0; i < document.blocks.size(); ++i)
        {
            if (document.blocks[i].fields.count (key) != 0)
            {
                setNordField (document, edits, (int32_t) i, key, value);
                found = true;
            }
        }
        requireNord (found, "missing template field " + key);
    }
    return applyNordEdits (document.text, std::move (edits));
}

std::string applyNordEdits (std::string text, std::vector<NordProjectEdit> edits)
{
    // Working from the back of the text keeps the offsets of the edits still to come valid,
    // whatever length the replacements have.
    std::stable_sort (edits.begin(), edits.end(),
                      [] (const NordProjectEdit& a, const NordProjectEdit& b) { return a.begin > b.begin; });

    // The start of the edit applied last, which the next one may touch but not pass. Edits of 10
    // to 12 and 11 to 14 are refused: the second is applied first and sets the limit to 11, and 12
    // lies beyond it. Two edits of the same non-empty value fail in the same way.
    uint64_t limit = text.size();
    for (const auto& edit : edits)
    {
        // A reversed range can only come from a corrupted edit; it cannot be
        // applied without touching bytes that belong to something else.
        requireNord (edit.end <= limit && edit.begin <= edit.end, "overlapping project edits");
        text.replace ((size_t) edit.begin, (size_t) (edit.end - edit.begin), edit.text);
        limit = edit.begin;
    }
    return text;
}
}
