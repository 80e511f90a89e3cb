/*
 * Builds the file names the editor proposes and keeps its recent list. exportBaseName supplies the
 * stem for Save As copies and instrument files alike; Save As names then pass through
 * uniqueCopyName, which asks somethingAt until one is free. Nothing here creates a file, so each
 * result is only a name.
 */
#include "editor/EditorFileRules.h"

#include "core/AudioFileModel.h"
#include "export/InstrumentExport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

namespace quillmere::filerules
{
juce::File toFile (const std::filesystem::path& path)
{
    return juce::File (juce::String::fromUTF8 (path.u8string().c_str()));
}

std::filesystem::path toPath (const juce::File& file)
{
    return std::filesystem::u8path (file.getFullPathName().toStdString());
}

bool samePath (const std::filesystem::path& a, const std::filesystem::path& b)
{
    // Compares text only, without asking the disk, so a symbolic link and its target count as
    // different.
    return a.lexically_normal() == b.lexically_normal();
}

bool somethingAt (const juce::File& file)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still occupies its name; the
    // error argument keeps a failed lookup from throwing.
    return std::filesystem::exists (std::filesystem::symlink_status (toPath (file), error));
}

juce::File uniqueCopyName (const juce::File& file)
{
    if (! somethingAt (file))
        return file;

    const auto folder = file.getParentDirectory();
    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    for (int n = 2;; ++n)
    {
        // With "kick.wav" and "kick (2).wav" taken, this gives "kick (3).wav".
        const auto candidate = folder.getChildFile (stem + " (" + juce::String (n) + ")" + extension);
        if (! somethingAt (candidate))
            return candidate;
    }
}

juce::String exportBaseName (const SampleState& state)
{
    if (state.file == nullptr)
        return {};

    // The export name can arrive from a library or an importer; as a file
    // name it must not lead out of the source's folder, nor turn into a hidden
    // file by starting with a dot.
    const auto base = juce::File::createLegalFileName (juce::String::fromUTF8 (state.name.c_str()).trim())
                          .trimCharactersAtStart (".");
    // "../kick" is "kick" by now: the slash goes first, then the leading dots. A name of dots
    // alone ends up empty and takes the source's name.
    return base.isNotEmpty() ? base : toFile (state.file->path).getFileNameWithoutExtension();
}

juce::File loopedOutputName (const SampleState& state)
{
    if (state.file == nullptr)
        return {};

    const auto source = toFile (state.file->path);
    auto base = exportBaseName (state);
    // For "kick.wav", the export name "kick" gives "kick_looped.wav", while "snare" gives
    // "snare.wav".
    if (base == source.getFileNameWithoutExtension())
        base << "_looped";

    return uniqueCopyName (source.getParentDirectory().getChildFile (base + source.getFileExtension()));
}

juce::File copyTargetProposal (const SampleState& state, const juce::File& proposal)
{
    if (state.file == nullptr)
        return {};
    if (proposal == juce::File())
        return loopedOutputName (state);
    // The extension is replaced before the search, so the name tested is the one returned.
    return uniqueCopyName (proposal.withFileExtension (toFile (state.file->path).getFileExtension()));
}

const char* instrumentFileExtension (int kind)
{
    const char* extension = instrumentExportExtension (static_cast<InstrumentExportTarget> (kind));
    // An empty extension marks a kind without one of its own.
    return *extension != 0 ? extension : instrumentExportExtension (soundFontTarget);
}

juce::File instrumentExportProposal (const SampleState& state, int kind)
{
    if (state.file == nullptr)
        return {};
    // The extension is appended, not substituted, so "Pad 1.2" keeps its ".2" and becomes "Pad
    // 1.2.sf2".
    return toFile (state.file->path).getSiblingFile (exportBaseName (state) + instrumentFileExtension (kind));
}

bool rememberRecent (std::vector<juce::File>& recent, const juce::File& file)
{
    if (std::find (recent.begin(), recent.end(), file) != recent.end())
        return false;

    recent.insert (recent.begin(), file);
    // One removal is enough for a list that came in with at most recentLimit entries.
    if (recent.size() > recentLimit)
        recent.pop_back();
    return true;
}

juce::String durationText (const juce::File& file, juce::AudioFormatManager& formats)
{
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // Written as a negated comparison so that a NaN rate is caught along with zero, before the
    // division.
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return "--";
    return durationText ((double) reader->lengthInSamples / reader->sampleRate);
}

juce::String durationText (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return "--";
    const auto t = (juce::int64) seconds;
    // Minutes are not split into hours: 3605 seconds gives "60:05".
    return juce::String (t / 60) + ":" + juce::String (t % 60).paddedLeft ('0', 2);
}
} // namespace quillmere::filerules
