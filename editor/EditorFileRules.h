#pragma once

#include "core/SampleState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <vector>

namespace quillmere
{
/** The file rules of the editor page: how paths cross between the engine and
    JUCE, how a new copy is named without touching an existing file, and how
    the in-memory recent list grows. Plain functions, so that the names a
    musician will see can be checked without a page. */
namespace filerules
{
/** The maximum number of entries opening files keeps in the recent list. */
constexpr size_t recentLimit = 30;

juce::File toFile (const std::filesystem::path& path);
std::filesystem::path toPath (const juce::File& file);

/** True when the two name the same place once "." and ".." parts and
    repeated separators are resolved; a backslash is an ordinary character. */
bool samePath (const std::filesystem::path& a, const std::filesystem::path& b);

/** True when a file, folder or symbolic link (dangling or not) is there. */
bool somethingAt (const juce::File& file);

/** The file itself when nothing is at its path, otherwise the first free
    "stem (n).ext" in the same folder, n counting from 2. */
juce::File uniqueCopyName (const juce::File& file);

/** The name a new file made from the state starts from: its export name made
    a legal file name, or the source's own name without extension when that
    leaves nothing. Empty without a file. */
juce::String exportBaseName (const SampleState& state);

/** The copy Save As proposes for a state: the export name (made a legal file
    name, so it stays in the source's folder), or the source's own name with
    "_looped" appended when the two are the same, with the source's extension,
    in the source's folder, and free. Empty without a file. */
juce::File loopedOutputName (const SampleState& state);

/** What the Save As chooser proposes: loopedOutputName when nothing is
    proposed, otherwise the proposal with the source's extension, made free. */
juce::File copyTargetProposal (const SampleState& state, const juce::File& proposal);

/** The file extension of an instrument export kind (InstrumentExportTarget):
    ".nsmpproj", ".X7L", ".dspreset", and ".sf2" for every other value. */
const char* instrumentFileExtension (int kind);

/** The instrument file the editor's export proposes for the state: its
    export base name with the kind's extension, in the source's folder. Not
    made free: the chooser shows it as it is. Empty without a file. */
juce::File instrumentExportProposal (const SampleState& state, int kind);

/** Puts a newly opened file at the front of the recent list unless an equal
    entry is already there (that entry keeps its place), then keeps at most
    recentLimit entries. True when the file was inserted. */
bool rememberRecent (std::vector<juce::File>& recent, const juce::File& file);

/** The length of an audio file as the side list shows it: "m:ss", or "--"
    when it cannot be read. */
juce::String durationText (const juce::File& file, juce::AudioFormatManager& formats);

/** "m:ss" for a length in seconds, the seconds truncated: 75.9 gives "1:15". */
juce::String durationText (double seconds);
} // namespace filerules
} // namespace quillmere
