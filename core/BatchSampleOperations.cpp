/*
 * Carries one file through loading, analysis and export by passing a SampleState from step to
 * step. analyzeFile trims before it searches for loops, so the search gets the trimmed range, and
 * it leaves a found loop as a candidate beside the state's own loop. The write step adopts that
 * candidate, settles the crossfade and hands everything to saveAudioWithLoopMetadata. An export
 * into another container first converts the whole source into a temporary file, then writes from
 * that file with the edits held in the state.
 */
#include "core/BatchSampleOperations.h"

#include "analysis/LoopSearch.h"
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/AudioReader.h"
#include "core/SafeSave.h"
#include "mapping/SourceNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillmere
{
namespace
{
const velmorance::AudioAsset& audioOf (const AudioFileModel& model)
{
    if (model.audio == nullptr)
        throw std::runtime_error ("Source not loaded");
    return *model.audio;
}

/** A folder only this process can enter, made fresh under the system's
    temporary folder and removed with its contents when the object goes, so
    that a conversion file can neither be guessed, swapped nor left behind. */
class PrivateTemporaryFolder
{
public:
    PrivateTemporaryFolder()
    {
        std::error_code ec;
        auto base = std::filesystem::temp_directory_path (ec);
        if (ec)
            base = "/tmp";
        auto pattern = (base / "quillmere-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so it needs a writable, zero-terminated copy
        // of the pattern. If it fails, the constructor throws and the destructor does not run, so
        // nothing gets removed.
        std::vector<char> buffer (pattern.begin(), pattern.end());
        buffer.push_back ('\0');
        if (::mkdtemp (buffer.data()) == nullptr) // mode 0700
            throw std::runtime_error ("Cannot create temporary audio.");
        folder = buffer.data();
    }

    ~PrivateTemporaryFolder()
    {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::filesystem::remove_all (folder, ignored);
    }

    // A copy would remove the folder while the other object still uses it.
    PrivateTemporaryFolder (const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator= (const PrivateTemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return folder; }

private:
    std::filesystem::path folder;
};

/** Writes the whole source in the other container format into `converted`. */
void convertAudio (const std::filesystem::path& source, const std::filesystem::path& converted, bool toWav)
{
    const auto reader = createAudioReader (source);
    if (reader == nullptr)
        throw std::runtime_error ("Cannot read source audio.");

    auto stream = std::make_unique<juce::FileOutputStream> (juce::File (converted.string()), 32768);
    if (! stream->openedOk())
        throw std::runtime_error ("Cannot create temporary audio.");

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat& format = toWav ? static_cast<juce::AudioFormat&> (wav) : static_cast<juce::AudioFormat&> (aiff);

    const auto depths = format.getPossibleBitDepths();
    auto bits = static_cast<int> (reader->bitsPerSample);
    // A depth the target format lacks becomes the last one in its list, or 16 when it lists none.
    if (! depths.contains (bits))
        bits = depths.isEmpty() ? 16 : depths.getLast();

    // The writer gets a plain pointer and no metadata. If none can be made, the unique_ptr still
    // owns the stream and frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), reader->sampleRate, reader->numChannels, bits, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("Cannot convert sample audio.");
    stream.release(); // the writer owns the stream now

    // The -1 asks for all frames from 0 on, so frame positions held in the state also fit the
    // converted copy.
    if (! writer->writeFromAudioReader (*reader, 0, -1))
        throw std::runtime_error ("Cannot convert sample audio.");
    writer.reset(); // completes the header and closes the file
}

/** writeSampleAudio, with the root key a sampler chunk the copy has to be
    given gets when the state knows none. */
void writeSampleAudio (SampleState state, const std::filesystem::path& target, int32_t newChunkRootKey)
{
    if (state.normalize.pending)
        throw std::runtime_error ("Apply Normalize or switch it Off before exporting");
    if (state.file == nullptr)
        throw std::runtime_error ("Source not loaded");

    // The candidate goes into this call's own copy of the state. Its loop and crossfade must be in
    // place before clampCrossfade below, which is given both.
    if (state.candidateInUse && state.analysisResult != nullptr && ! state.analysisResult->candidates.empty())
    {
        const auto& c = state.analysisResult->candidates.at (static_cast<size_t> (state.selectedCandidate));
        state.crossfade = state.candidateCrossfade;
        state.loop.loopStart = c.loopStart;
        state.loop.loopEnd = c.loopEnd;
        state.hasLoop = true;
    }

    if (state.analysis.mode == 1)
        state.crossfade.fade = 0;
    state.crossfade = clampCrossfade (state.crossfade, state.loop);
    if (! state.hasLoop)
        state.crossfade.fade = 0;

    std::optional<double> bpm = state.bpm;
    // Stays empty when the root is unknown, which keeps that case apart from a known key;
    // newChunkRootKey travels separately.
    std::optional<int32_t> rootKey;
    if (state.mapping.has_value() && state.mapping->rootKnown)
        rootKey = state.mapping->root;

    saveAudioWithLoopMetadata (*state.file, state.loop, target, false, state.crossfade, true, state.trim,
                               state.hasLoop, bpm, state.normalize.gain, rootKey, newChunkRootKey);
}
}

//==============================================================================
SampleState analyzeFile (const std::filesystem::path& path, const BatchAnalysisOptions& options,
                         const std::atomic<bool>* cancel)
{
    SampleState state;
    const auto model = loadAudioFile (path);
    state.file = model;
    state.name = path.stem().u8string();
    state.bpm = model->bpm.value_or (0.0);

    const auto& audio = audioOf (*model);
    const auto n = audio.frameCount();
    // The whole file is the starting point, so a file of 1000 frames begins with 0 to 1000 for
    // both range and loop. Stored values then replace these.
    state.loop = { 0, 0, n, n };
    state.hasLoop = adoptFileLoop (state.loop, model->embeddedLoop, n);
    if (model->startEnd.has_value())
    {
        state.loop.start = model->startEnd->first;
        state.loop.end = model->startEnd->second;
        state.loop.clampToLength (n);
    }

    state.crossfade = model->crossfade.value_or (CrossfadeSettings { 0, 0, 0 });
    state.analysis = options.analysis;
    state.status = "Ready";

    if (options.trim)
    {
        const auto bounds = detectAudibleBounds (audio, cancel, options.bounds);
        if (bounds.cancelled)
            throw std::runtime_error ("Cancelled");
        if (bounds.found)
        {
            // The range grows to enclose a loop already there: audible bounds of 100 to 900 and a
            // loop from 50 to 800 give 50 to 900. Without a loop, range and loop both take the
            // audible bounds.
            if (state.hasLoop)
            {
                state.loop.start = std::min (bounds.start, state.loop.loopStart);
                state.loop.end = std::max (bounds.end, state.loop.loopEnd);
            }
            else
            {
                state.loop = { bounds.start, bounds.start, bounds.end, bounds.end };
            }
            state.unsaved = true;
            state.trim = true;
        }
        else
        {
            state.status = "Check: no audible sample bounds";
        }
    }

    if (options.findLoop)
    {
        auto range = state.loop;
        // By now state.loop holds the trimmed range, if trimming was asked for. A cancelled search
        // throws, so its partial result does not reach the caller.
        auto result = std::make_shared<LoopAnalysisResult> (findLoops (audio, range, cancel, options.analysis));
        if (result->cancelled)
            throw std::runtime_error ("Cancelled");
        state.analysisResult = result;
        // state.loop is left as it was; the candidate replaces it only when the audio is written.
        state.candidateInUse = ! result->candidates.empty();
        if (state.candidateInUse)
        {
            const auto& first = result->candidates.front();
            state.candidateCrossfade = { first.crossfadeLength, first.crossfadeCurve, first.crossfadeMethod };
            state.status = "Proposal - review before export";
        }
        else
        {
            state.status = "No loop found - trim only / existing loop retained";
        }
    }

    if (state.analysis.mode == 1)
        state.crossfade.fade = 0;
    return state;
}

void writeSampleAudio (SampleState state, const std::filesystem::path& target)
{
    // The 60 merely fills the argument when no file is loaded, as the call below then throws
    // before using it.
    const auto newChunkRootKey = state.file != nullptr ? fallbackRootKey (state.file->path) : 60;
    writeSampleAudio (std::move (state), target, newChunkRootKey);
}

void exportSampleAudio (SampleState state, const std::filesystem::path& target, int format)
{
    if (state.file == nullptr)
        throw std::runtime_error ("Source not loaded");

    const bool toWav = format == 0;
    const auto kind = state.file->kind;
    // An AIFF-C source is kind 2 and matches neither test, so it is converted even when AIFF is
    // asked for. A WAV asked for as format 0 is written directly.
    if ((toWav && kind == 0) || (! toWav && kind == 1))
    {
        writeSampleAudio (std::move (state), target);
        return;
    }

    // This second owner keeps the original model within reach after state.file is replaced by the
    // converted one.
    const auto source = state.file;
    // The converted copy carries neither the source's name nor its sampler
    // chunk, so the root the source gives is taken from the source itself.
    const auto sourceRoot = readMappingHints (source->path).rootKey;
    const auto newChunkRootKey = sourceRoot.has_value() ? *sourceRoot : fallbackRootKey (source->path);

    // Has to live until the final write is done, because the model loaded below names a file
    // inside this folder.
    PrivateTemporaryFolder folder;
    const auto converted = folder.path() / (toWav ? "Quillmere.wav" : "Quillmere.aiff");
    convertAudio (source->path, converted, toWav);

    // Checked after the conversion, so that a source altered at some point between its loading and
    // the end of the conversion is refused rather than mixed with edits made for the earlier
    // content.
    if (computeFileFingerprint (source->path) != source->sha256)
        throw std::runtime_error ("Source changed while exporting. Reopen the library.");

    // The converted copy was written without metadata, so a missing tempo, held as 0, is taken
    // from the source model.
    if (state.bpm == 0.0)
        state.bpm = source->bpm.value_or (0.0);
    state.file = loadAudioFile (converted);
    writeSampleAudio (std::move (state), target, newChunkRootKey);
}
}
