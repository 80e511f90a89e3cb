/*
 * Produces the project text for an export, checks it and writes it to disk. The text is either new
 * or an existing project with edits. For an update, the existing project is parsed once and
 * indexed, and each of its audio files is either pointed at the matching sample or copied along
 * under a new name. Both paths only collect edits against the unchanged text, so block indices
 * stay valid until all edits are applied together at the end. The finished text is then parsed
 * again with validation, and its media files must exist before the project file is opened.
 */
#include "export/NordProjectWriter.h"

#include "export/NordNewProject.h"
#include "export/NordProjectDocument.h"

#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere
{
namespace
{
// The error_code overload turns a file system error into false, so that callers report their own
// "Nord: " message instead of a filesystem_error.
bool isRegularFile (const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file (path, error);
}

/** A project's media path: relative to the project's folder unless it has its own root. */
fs::path projectMediaPath (const NordProjectDocument& document, int32_t audioFile, const fs::path& projectFolder)
{
    return projectFolder / fs::u8path (getNordField (document, audioFile, "m_fullName"));
}

/** The extension a Nord project on any system would see: the part of the
    file name from its last dot, ignoring a stream suffix after a colon. */
std::string carriedExtension (const fs::path& media)
{
    // "kick.take.wav:info" is cut to "kick.take.wav" and gives ".wav". Without the cut, the
    // extension would be ".wav:info" and end up in the name of the copy.
    auto name = media.filename().u8string();
    if (const auto colon = name.find (':'); colon != std::string::npos)
        name.resize (colon);
    return fs::u8path (name).extension().u8string();
}

/** The look-ups the update makes for every audio file, from one pass over
    the existing project, so that updating stays linear in its size. */
struct ProjectIndex
{
    // The vectors hold block indices of this one document, so the index must not be used with a
    // project parsed later, such as the edited text.
    explicit ProjectIndex (const NordProjectDocument& document)
        : regionsByFile (indexNordBlocksByField (document, "common_stroke", "m_fileID")),
          commonZonesById (indexNordBlocksByField (document, "common_zone", "m_zoneId")),
          mapZonesById (indexNordBlocksByField (document, "map_zone", "m_zoneId")),
          mapStrokeOf (firstNordChildBlocks (document, "map_stroke"))
    {
    }

    using Index = std::unordered_map<std::string, std::vector<int32_t>>;

    // Returns a reference, so a value that no block carries needs an empty list that outlives the
    // call; hence the static.
    static const std::vector<int32_t>& blocksOf (const Index& index, const std::string& value)
    {
        static const std::vector<int32_t> none;
        const auto found = index.find (value);
        return found == index.end() ? none : found->second;
    }

    static int32_t firstOf (const Index& index, const std::string& value)
    {
        const auto& blocks = blocksOf (index, value);
        return blocks.empty() ? -1 : blocks.front();
    }

    Index regionsByFile, commonZonesById, mapZonesById;
    std::vector<int32_t> mapStrokeOf;
};

// Edits the region, the audio file and, for an edited mapping, the map zone and its stroke. Each
// setNordField call needs the field to be there already, as nothing is inserted. A field may be
// edited only once per update, since applyNordEdits refuses overlapping edits.
void updateMatchedAudioFile (const NordProjectDocument& document, const ProjectIndex& index, std::vector<NordProjectEdit>& edits,
                             int32_t audioFile, const ExportMediaEntry& sample, const fs::path& projectPath)
{
    const auto& audioId = getNordField (document, audioFile, "m_id");
    const auto& regions = ProjectIndex::blocksOf (index.regionsByFile, audioId);
    // No region at all fails here too, with the same message.
    requireNord (regions.size() == 1, "updating a file with multiple regions is ambiguous; export a new project instead");
    const auto region = regions[0];

    for (const auto& [key, value] : nordRegionFields (sample))
        setNordField (document, edits, region, key, value);
    setNordField (document, edits, audioFile, "m_fullName", nordMediaPath (sample.mediaPath, projectPath));
    setNordField (document, edits, audioFile, "m_sampleRate", nordSampleRateText (sample.sampleRate));

    if (! sample.mappingEdited)
        return;

    // The way to the keys is region, enclosing block, its m_zoneId, then the first map_zone with
    // that id. A region at the top level has parent -1, which must be caught before it is used as
    // an index.
    const auto enclosing = document.blocks[(size_t) region].parent;
    requireNord (enclosing >= 0, "missing common zone for mapped sample");
    const auto commonZone = ProjectIndex::firstOf (index.commonZonesById, getNordField (document, enclosing, "m_zoneId"));
    requireNord (commonZone >= 0, "missing common zone for mapped sample");
    const auto& zoneId = getNordField (document, commonZone, "m_zoneId");

    const auto mapZone = ProjectIndex::firstOf (index.mapZonesById, zoneId);
    requireNord (mapZone >= 0, "missing map zone for mapped sample");
    const auto& m = sample.mapping;
    setNordField (document, edits, mapZone, "m_rootKey", std::to_string (m.root));
    setNordField (document, edits, mapZone, "m_btmNote", std::to_string (m.lowKey));
    setNordField (document, edits, mapZone, "m_topNote", std::to_string (m.highKey));

    const auto mapStroke = index.mapStrokeOf[(size_t) mapZone];
    requireNord (mapStroke >= 0, "missing map stroke for mapped sample");
    setNordField (document, edits, mapStroke, "m_gain", nordGainText (m.level));
    setNordField (document, edits, mapStroke, "m_velocityMin", std::to_string (m.lowVelocity));
    setNordField (document, edits, mapStroke, "m_velocityMax", std::to_string (m.highVelocity));
}

void carryOverAudioFile (const NordProjectDocument& document, std::vector<NordProjectEdit>& edits,
                         int32_t audioFile, const fs::path& media, const fs::path& projectPath,
                         const fs::path& mediaFolder, WorkFiles* work)
{
    // The explicit length 3 below keeps the NUL in the set of refused characters; a plain C string
    // would end before it.
    const auto& audioId = getNordField (document, audioFile, "m_id");
    // The id comes from the existing project's text; it must not lead the copy out of the media folder.
    requireNord (audioId.find_first_of (std::string ("/\\\0", 3)) == std::string::npos,
                 "invalid audio ID " + audioId);
    // The id keeps files of the same name apart: two "kick.wav" from different folders, with ids 3
    // and 7, become "existing_3.wav" and "existing_7.wav".
    const auto copyName = "existing_" + audioId + carriedExtension (media);

    requireNord (isRegularFile (media), "missing existing-project media " + media.u8string());
    const auto copy = mediaFolder / fs::u8path (copyName);
    if (work != nullptr)
    {
        // Filled in place, so that it stays the very file the work made.
        work->makeFile (copy);
        // The target already exists at this point, so the copy has to be allowed to overwrite.
        // Without work, an existing target is an error instead.
        fs::copy_file (media, copy, fs::copy_options::overwrite_existing);
        work->wrote (copy);
    }
    else
        fs::copy_file (media, copy, fs::copy_options::none);
    setNordField (document, edits, audioFile, "m_fullName", nordMediaPath (copy, projectPath));
}
}

std::string updateExistingNordProject (const std::vector<ExportMediaEntry>& samples,
                                       const fs::path& projectPath,
                                       const fs::path& mediaFolder,
                                       const fs::path& existingProject,
                                       WorkFiles* work)
{
    const auto document = parseNordProject (readNordProjectText (existingProject), true);
    const auto existingFolder = existingProject.parent_path();

    const ProjectIndex index (document);

    // The samples by path and by file name, in sample order.
    std::map<fs::path, std::vector<size_t>> byPath, byName;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Made canonical like the media path in the loop below, so that two spellings of one
        // location, such as one with "..", compare equal.
        byPath[fs::weakly_canonical (samples[i].sourcePath)].push_back (i);
        byName[samples[i].sourcePath.filename()].push_back (i);
    }
    const auto samplesAt = [] (const std::map<fs::path, std::vector<size_t>>& map, const fs::path& key)
    {
        const auto found = map.find (key);
        return found == map.end() ? std::vector<size_t>() : found->second;
    };

    std::vector<NordProjectEdit> edits;
    std::set<size_t> used;
    for (const auto audioFile : findNordBlocks (document, "audio_file"))
    {
        const auto media = fs::weakly_canonical (projectMediaPath (document, audioFile, existingFolder));

        auto candidates = samplesAt (byPath, media);
        // The file name counts only when no sample has the path. Samples "a/kick.wav" and
        // "b/kick.wav" against a project's "c/kick.wav" then give two candidates, and the update
        // is refused.
        if (candidates.empty())
            candidates = samplesAt (byName, media.filename());

        requireNord (candidates.size() <= 1, "ambiguous source match; use unique filenames");
        if (candidates.size() == 1)
        {
            // A set, because two audio files can match the same sample by name. The size check
            // after the loop thus asks that each sample was used at least once.
            used.insert (candidates[0]);
            updateMatchedAudioFile (document, index, edits, audioFile, samples[candidates[0]], projectPath);
        }
        else
        {
            carryOverAudioFile (document, edits, audioFile, media, projectPath, mediaFolder, work);
        }
    }

    requireNord (used.size() == samples.size(), "not every Quillmere sample matches the existing project");
    return applyNordEdits (document.text, std::move (edits));
}

void writeNordProject (const std::vector<ExportMediaEntry>& samples,
                       const fs::path& projectPath,
                       const fs::path& mediaFolder,
                       const fs::path& existingProject,
                       WorkFiles* work)
{
    requireNord (! samples.empty(), "no samples");
    auto text = existingProject.empty() ? buildNewNordProject (samples, projectPath)
                                        : updateExistingNordProject (samples, projectPath, mediaFolder, existingProject, work);

    // Validates the edited or new text, not the source project. The text is moved into the
    // document, so from here on it is read from there.
    const auto document = parseNordProject (std::move (text), true);
    const auto projectFolder = projectPath.parent_path();
    for (const auto audioFile : findNordBlocks (document, "audio_file"))
        requireNord (isRegularFile (projectMediaPath (document, audioFile, projectFolder)), "exported media missing");

    // Binary mode keeps the line ends; in text mode, Windows would write CRLF as CR CR LF.
    std::ofstream out (projectPath, std::ios::binary | std::ios::trunc);
    requireNord (out.is_open(), "cannot create project");
    out.write (document.text.data(), (std::streamsize) document.text.size());
    // Closing flushes what is still buffered, and an error there sets the fail state, so the check
    // has to come after it.
    out.close();
    requireNord (! out.fail(), "cannot write project");
}
}
