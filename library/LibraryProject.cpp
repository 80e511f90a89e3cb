/*
 * Turns a library into a .qmlibrary archive and back, with a strict JSON manifest that names each
 * asset by its hash. Reading unpacks the archive into the new library's working folder, parses the
 * manifest, then builds Performances and samples one by one, checking them against the unpacked
 * files. Saving re-hashes the assets, builds the ZIP in a temporary file, reads that file back
 * through the same reader and only then moves it over the target. Hence reader and writer must
 * agree on every key and range: a manifest the reader refuses makes the save fail. Problems
 * surface as std::runtime_error from fail.
 */
#include "library/LibraryProject.h"

#include "core/AudioFileLoading.h"
#include "core/CappedFileRead.h"
#include "core/StrictJson.h"
#include "core/TemporaryOutput.h"
#include "library/LibraryProjectArchive.h"
#include "mapping/KeyVelocityMapping.h"
#include "platform/FileSystem.h"

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere
{
namespace
{
// Compared exactly on reading, so changing this text makes existing projects unreadable.
constexpr const char* projectFormat = "Quillmere Library";
// The version written. The reader takes 1 to 2, so raising this needs the range in
// readLibraryProject raised too, or the read-back of each save fails.
constexpr int projectVersion = 2;
constexpr size_t projectWriteBufferBytes = 16384;

/** The manifest is ours and nests five levels deep; JUCE's JSON reader is
    recursive and reads numbers without overflow checks, so only strict JSON
    of that shape reaches it. */
constexpr StrictJsonLimits manifestLimits { 16, 4096, 64, 256, 1000000 };

// Being noreturn, it lets callers use a value right after its check without an else branch.
[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

// The length is passed explicitly as an int. The largest text handed in by the reader is the
// manifest, whose cap of 8388607 bytes fits.
juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

juce::File toJuceFile (const std::filesystem::path& path)
{
    return juce::File (toJuce (path.u8string()));
}

// Looks up a key without failing: a non-object or a missing key gives a void value, which then
// fails the caller's type test like any wrong type. The void value is static because a reference
// to it is returned; other results stay valid only as long as the object they came from.
const juce::var& property (const juce::var& object, const char* key)
{
    static const juce::var none;
    if (auto* dynamic = object.getDynamicObject())
        if (const auto* value = dynamic->getProperties().getVarPointer (juce::Identifier (key)))
            return *value;
    return none;
}

// Tells an absent optional key from one that is present with a wrong type. The first is skipped by
// the callers, the second still fails in the value reader.
bool hasProperty (const juce::var& object, const char* key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (juce::Identifier (key));
}

// JUCE parses a number with a fraction or exponent as a double, so 60 passes and 60.0 does not.
// Booleans are refused as well, although they would convert to a number.
bool isJsonInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

/** Digits only, at least one. */
bool allDigits (const std::string& text, size_t from, size_t to)
{
    // An empty range is refused here, which is what makes a name such as "P_W12_S1.wav" fail:
    // there is nothing between the P and "_W".
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

/** The W number of a Yamaha import's waveform file name,
    "P<digits>_W<digits>_S<digits>.wav", or false when the name is not one. */
bool yamahaWaveNumber (const std::string& fileName, std::string& wave)
{
    // The comparison is case-sensitive, so a name ending in ".WAV" gets no wave number.
    const std::string suffix = ".wav";
    if (fileName.size() < suffix.size() || fileName.compare (fileName.size() - suffix.size(), suffix.size(), suffix) != 0
        || fileName.empty() || fileName[0] != 'P')
        return false;
    const auto stem = fileName.substr (0, fileName.size() - suffix.size());
    // For "P001_W0123_S01.wav" the stem is "P001_W0123_S01", w is 4 and s is 10. The digits
    // checked are 1 to 4, 6 to 10 and 12 to the end, and the wave is the 4 characters from 6,
    // "0123".
    const auto w = stem.find ("_W");
    if (w == std::string::npos || ! allDigits (stem, 1, w))
        return false;
    const auto s = stem.find ("_S", w + 2);
    if (s == std::string::npos || ! allDigits (stem, w + 2, s) || ! allDigits (stem, s + 2, stem.size()))
        return false;
    // Kept as text with its leading zeros, so "0123" and "123" are different waves. It is assigned
    // only on success; on false the caller's string is untouched.
    wave = stem.substr (w + 2, s - w - 2);
    return true;
}

/** Whether `text` from `from` on is "_" [A-G] [#b]? "-"? digits "_V" digits "-" digits, to its end. */
bool isNoteVelocityTail (const std::string& text, size_t from)
{
    size_t i = from;
    const auto n = text.size();
    // Gives the index of the first non-digit at or after `at`. A result equal to `at` therefore
    // means that no digit was there, which the callers below treat as a mismatch.
    const auto digitsFrom = [&] (size_t at) { size_t k = at; while (k < n && text[k] >= '0' && text[k] <= '9') ++k; return k; };

    // Traced on "_C#3_V1-127": '_' at 0, 'C' at 1, '#' at 2, the octave digit at 3, "_V" at 4, the
    // low velocity at 6, '-' at 7, and digits from 8 to the end at 11.
    if (i >= n || text[i++] != '_')
        return false;
    if (i >= n || text[i] < 'A' || text[i] > 'G')
        return false;
    ++i;
    if (i < n && (text[i] == '#' || text[i] == 'b'))
        ++i;
    if (i < n && text[i] == '-')
        ++i;
    auto k = digitsFrom (i);
    if (k == i)
        return false;
    i = k;
    // Both characters are bounds-checked together, because the text may end right after the
    // octave.
    if (i + 1 >= n || text[i] != '_' || text[i + 1] != 'V')
        return false;
    i += 2;
    k = digitsFrom (i);
    if (k == i || k >= n || text[k] != '-')
        return false;
    i = k + 1;
    k = digitsFrom (i);
    // Digits must run to the very end, so "_C3_V1-127 copy" is no tail.
    return k > i && k == n;
}

/** The sample name without a trailing "_<note>_V<low>-<high>". */
std::string withoutNoteVelocityTail (const std::string& name)
{
    // Each underscore is tried from the left, as the name itself may contain some. In
    // "Bass_A_C3_V1-64" the one at 4 fails, since no digit follows the A, and the one at 6
    // matches, leaving "Bass_A". A name that is nothing but a tail comes back empty.
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '_' && isNoteVelocityTail (name, i))
            return name.substr (0, i);
    return name;
}

/** Samples of a native Yamaha Performance are grouped by their waveform. */
void applyYamahaGroupRule (ExportItem& item)
{
    std::string wave;
    if (! yamahaWaveNumber (item.media.filename().u8string(), wave))
        return;
    // The prefix marks the id as made from a wave number. Samples with the same wave share the id,
    // while the group name is taken from each sample's own name.
    item.state.sampleGroupId = "yamaha:" + wave;
    item.state.sampleGroupName = withoutNoteVelocityTail (item.state.name);
}

/** The manifest's text, read with its size limit; only strict JSON is
    handed on. */
juce::String loadManifestText (const std::filesystem::path& file)
{
    // symlink_status does not follow links, so a link in place of the manifest is refused. With
    // the error code, a missing file gives a false test instead of a filesystem exception.
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::symlink_status (file, error)))
        fail ("Missing library manifest");

    std::string bytes;
    const auto read = readFileCapped (file, maxProjectManifestBytes, bytes);
    if (read == CappedRead::tooLarge)
        fail ("Project manifest too large");
    if (read != CappedRead::ok)
        fail ("Missing library manifest");

    // Must come before any JUCE parsing: the caller passes the returned text straight to the JSON
    // reader.
    if (! isStrictJson (bytes, manifestLimits))
        fail ("Unsupported Quillmere project");
    return toJuce (bytes);
}

// Builds one Performance from its manifest object. `library` holds the Performances read so far,
// `cache` and `nativeHashes` are shared by the whole read, and `workingFolder` must already
// contain the unpacked assets.
LibraryPerformance readPerformance (const juce::var& object, const BrumeLibrary& library,
                                    const std::filesystem::path& workingFolder, LibraryAudioInfoCache& cache,
                                    std::map<std::filesystem::path, std::string>& nativeHashes)
{
    LibraryPerformance performance;
    performance.name = readProjectText (object, "name");
    if (hasProperty (object, "nativeIndex"))
        performance.nativeIndex = static_cast<int32_t> (readProjectInt (object, "nativeIndex", 0, 127));
    if (hasProperty (object, "nativeVersion"))
        performance.nativeVersion = readProjectText (object, "nativeVersion");
    if (hasProperty (object, "importNotes"))
        performance.importNotes = readProjectText (object, "importNotes");

    // Works only because the caller appends each Performance before reading the next, so a
    // duplicate is found against the earlier ones.
    library.requireUniquePerformanceName (performance.name, -1);

    // A Performance without samples is accepted only when it carries a native asset; the "samples"
    // key must still be there as an array.
    const bool hasNative = hasProperty (object, "native");
    const auto& samples = property (object, "samples");
    const auto* list = samples.getArray();
    if (list == nullptr || static_cast<size_t> (list->size()) > maxPerformanceSamples
        || (list->isEmpty() && ! hasNative))
        fail ("Invalid sample list");

    for (const auto& sample : *list)
    {
        auto item = readSampleJson (sample, workingFolder, cache);
        // An empty id counts the same as a missing one, because writeSampleJson writes the key
        // even when there is no group. An id already stored is kept.
        if (hasNative && item.state.sampleGroupId.empty())
            applyYamahaGroupRule (item);
        performance.samples.push_back (std::move (item));
    }

    // Mapping problems are fatal only for a Performance with neither a native asset nor import
    // notes. One that has either is loaded with its mapping as it stands.
    if (! hasNative && performance.importNotes.empty())
        for (const auto& issue : validateSampleMapping (buildSampleMapping (performance.samples)))
            if (issue.any())
                fail ("Invalid project mapping");

    if (hasNative)
    {
        const auto native = readProjectText (object, "native");
        // The text comes from the manifest, so its form is checked before it is joined to the
        // working folder and used as a path.
        if (! isNativeEntryName (native))
            fail ("Invalid native asset path");
        performance.native = workingFolder / native;
        performance.nativeSha256 = readProjectText (object, "nativeSha256");

        std::error_code error;
        if (! std::filesystem::is_regular_file (std::filesystem::symlink_status (performance.native, error)))
            fail ("Damaged native Yamaha asset");
        // Hashes a native file once per read, however many Performances name it. The expected hash
        // is still compared for each of them, so two Performances sharing a file must both state
        // the right one.
        auto known = nativeHashes.find (performance.native);
        if (known == nativeHashes.end())
            known = nativeHashes.emplace (performance.native, computeFileFingerprint (performance.native)).first;
        if (known->second != performance.nativeSha256)
            fail ("Damaged native Yamaha asset");
    }
    return performance;
}

/** An output stream over the temporary file's descriptor, buffered, that
    remembers a failed write instead of throwing through JUCE. */
class TemporaryOutputStream final : public juce::OutputStream
{
public:
    // Reserving the full buffer up front means the inserts in write do not reallocate. The
    // TemporaryOutput is only referenced and must outlive the stream.
    explicit TemporaryOutputStream (TemporaryOutput& out) : output (out) { buffer.reserve (projectWriteBufferBytes); }

    bool failed() const noexcept { return writeFailed; }

    // Must be called before the stream goes away, as there is no flushing destructor and up to
    // 16384 bytes may still be waiting. It reports nothing itself; ask failed() afterwards.
    void flush() override
    {
        if (buffer.empty() || writeFailed)
            return;
        try
        {
            writeAllToFd (output, buffer.data(), buffer.size());
        }
        catch (const std::exception&)
        {
            writeFailed = true;
        }
        // Cleared after a failure too: the output is lost by then, and later writes are refused.
        buffer.clear();
    }

    // Counts bytes accepted, including those still in the buffer, so positions taken while writing
    // match the finished file.
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    bool write (const void* data, size_t size) override
    {
        if (writeFailed)
            return false;
        const auto* bytes = static_cast<const char*> (data);
        // Flushing first keeps the byte order. With 16000 bytes waiting, a write of 500 would make
        // 16500, so the 16000 go out and the 500 start a new buffer. A block of 16384 or more
        // skips the buffer and is written directly after the flush.
        if (buffer.size() + size > projectWriteBufferBytes)
            flush();
        if (size >= projectWriteBufferBytes)
        {
            try
            {
                writeAllToFd (output, bytes, size);
            }
            catch (const std::exception&)
            {
                writeFailed = true;
            }
        }
        else
            buffer.insert (buffer.end(), bytes, bytes + size);
        position += static_cast<juce::int64> (size);
        return ! writeFailed;
    }

private:
    TemporaryOutput& output;
    std::vector<char> buffer;
    juce::int64 position = 0;
    bool writeFailed = false;
};
}

std::string readProjectText (const juce::var& object, const char* key)
{
    const auto& value = property (object, key);
    if (! value.isString())
        fail ("Invalid project text");
    return value.toString().toStdString();
}

bool readProjectFlag (const juce::var& object, const char* key)
{
    const auto& value = property (object, key);
    if (! value.isBool())
        fail ("Invalid project flag");
    return static_cast<bool> (value);
}

// Both bounds are inclusive. The callers' narrowing to int32_t loses nothing because their ranges
// are at most -1 to 127.
int64_t readProjectInt (const juce::var& object, const char* key, int64_t low, int64_t high)
{
    const auto& value = property (object, key);
    if (! isJsonInteger (value))
        fail (std::string ("Invalid project field: ") + key);
    const auto number = static_cast<int64_t> (static_cast<juce::int64> (value));
    if (number < low || number > high)
        fail (std::string ("Project field out of range: ") + key);
    return number;
}

// Positions are held as 64-bit values but limited to the 32-bit signed range. The crossfade length
// is read through here as well.
int64_t readSamplePosition (const juce::var& object, const char* key)
{
    const auto& value = property (object, key);
    if (! isJsonInteger (value))
        fail ("Invalid sample position");
    const auto number = static_cast<int64_t> (static_cast<juce::int64> (value));
    if (number < 0 || number > 2147483647)
        fail ("Invalid sample position");
    return number;
}

ExportItem readSampleJson (const juce::var& sample, const std::filesystem::path& workingFolder,
                           LibraryAudioInfoCache& cache)
{
    const auto media = readProjectText (sample, "media");
    const auto sha256 = readProjectText (sample, "sha256");
    if (! isAudioEntryName (media))
        fail ("Invalid project media path");

    // Joined only after the name passed isAudioEntryName. The hash test runs only if the path is a
    // regular file, and the frame count then comes from the same cache entry, so it belongs to the
    // audio just verified.
    const auto file = workingFolder / media;
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::symlink_status (file, error))
        || cachedLibraryAudioInfo (cache, file).sha256 != sha256)
        fail ("Missing or damaged project audio");
    const auto frames = cachedLibraryAudioInfo (cache, file).frames;

    SampleState state;
    state.name = readProjectText (sample, "name");
    if (hasProperty (sample, "sampleGroupId"))
        state.sampleGroupId = readProjectText (sample, "sampleGroupId");
    if (hasProperty (sample, "sampleGroupName"))
        state.sampleGroupName = readProjectText (sample, "sampleGroupName");
    state.loop.start = readSamplePosition (sample, "start");
    state.loop.loopStart = readSamplePosition (sample, "loopStart");
    state.loop.loopEnd = readSamplePosition (sample, "loopEnd");
    state.loop.end = readSamplePosition (sample, "end");
    state.hasLoop = readProjectFlag (sample, "hasLoop");
    state.trim = readProjectFlag (sample, "trim");
    state.crossfade.fade = readSamplePosition (sample, "fade");
    state.crossfade.curve = static_cast<int32_t> (readProjectInt (sample, "curve", 0, 1));
    state.crossfade.method = static_cast<int32_t> (readProjectInt (sample, "method", 0, 1));
    // These two are read without a type test, so whole numbers work as well as fractions. A
    // missing value becomes 0: that is refused for the gain, which must be above 0, and accepted
    // for the tempo.
    state.normalize.gain = static_cast<double> (property (sample, "gain"));
    state.bpm = static_cast<double> (property (sample, "bpm"));
    if (! std::isfinite (state.normalize.gain) || state.normalize.gain <= 0.0 || ! std::isfinite (state.bpm)
        || state.bpm < 0.0)
        fail ("Invalid project gain/tempo");

    state.analysis.mode = readProjectFlag (sample, "rhythm") ? 1 : 0;
    SampleMapping mapping;
    mapping.root = static_cast<int32_t> (readProjectInt (sample, "root", 0, 127));
    mapping.lowKey = static_cast<int32_t> (readProjectInt (sample, "low", 0, 127));
    mapping.highKey = static_cast<int32_t> (readProjectInt (sample, "high", 0, 127));
    mapping.lowVelocity = static_cast<int32_t> (readProjectInt (sample, "vl", 0, 127));
    mapping.highVelocity = static_cast<int32_t> (readProjectInt (sample, "vh", 0, 127));
    mapping.level = static_cast<int32_t> (readProjectInt (sample, "level", 0, 9));
    mapping.loopOn = readProjectFlag (sample, "loopOn");
    // The manifest does not store these flags. A mapping read from a project always has explicit
    // values, so all four are set.
    mapping.rootKnown = mapping.keyRangeSet = mapping.edited = mapping.velocityRangeSet = true;
    state.mapping = mapping;

    // writeSampleJson stores -1 when there is no recorded key. Only values from 1 to 127 are taken
    // over; the optional stays empty for -1 and 0.
    const auto recorded = readProjectInt (sample, "recorded", -1, 127);
    state.recordedAssigned = true;
    if (recorded > 0)
        state.recorded = static_cast<int32_t> (recorded);

    // Checked against the real length of the audio, not a value from the manifest. The crossfade
    // comes after it, since its limit is computed from the loop points and the method.
    if (! state.loop.isValid (frames))
        fail ("Invalid project sample bounds");
    if (state.crossfade.fade > state.loop.maxCrossfadeLength (state.crossfade.method))
        fail ("Invalid project crossfade");

    ExportItem item;
    item.state = std::move (state);
    item.media = file;
    item.sha256 = sha256;
    return item;
}

// The counterpart of readSampleJson. A key required there must be written here under the same name
// and with the same type.
juce::var writeSampleJson (const ExportItem& item, const std::string& entryName)
{
    const auto& state = item.state;
    // Every store gives a sample a mapping; one without is written as the
    // unmapped default so that the project still reads back.
    const auto mapping = state.mapping.value_or (SampleMapping {});

    auto* object = new juce::DynamicObject();
    // The var takes a share in the reference-counted object at once, so it is released if a later
    // step throws. The raw pointer is only used to fill it.
    juce::var result (object);
    object->setProperty ("media", toJuce (entryName));
    object->setProperty ("sha256", toJuce (item.sha256));
    object->setProperty ("name", toJuce (state.name));
    object->setProperty ("sampleGroupId", toJuce (state.sampleGroupId));
    object->setProperty ("sampleGroupName", toJuce (state.sampleGroupName));
    object->setProperty ("start", static_cast<juce::int64> (state.loop.start));
    object->setProperty ("end", static_cast<juce::int64> (state.loop.end));
    object->setProperty ("loopStart", static_cast<juce::int64> (state.loop.loopStart));
    object->setProperty ("loopEnd", static_cast<juce::int64> (state.loop.loopEnd));
    object->setProperty ("hasLoop", state.hasLoop);
    object->setProperty ("trim", state.trim);
    object->setProperty ("fade", static_cast<juce::int64> (state.crossfade.fade));
    object->setProperty ("curve", static_cast<int> (state.crossfade.curve));
    object->setProperty ("method", static_cast<int> (state.crossfade.method));
    object->setProperty ("gain", state.normalize.gain);
    object->setProperty ("bpm", state.bpm);
    // Only whether the mode is 1 is stored, so any other mode reads back as 0.
    object->setProperty ("rhythm", state.analysis.mode == 1);
    object->setProperty ("root", static_cast<int> (mapping.root));
    object->setProperty ("low", static_cast<int> (mapping.lowKey));
    object->setProperty ("high", static_cast<int> (mapping.highKey));
    object->setProperty ("vl", static_cast<int> (mapping.lowVelocity));
    object->setProperty ("vh", static_cast<int> (mapping.highVelocity));
    object->setProperty ("level", static_cast<int> (mapping.level));
    object->setProperty ("loopOn", mapping.loopOn);
    object->setProperty ("recorded", state.recorded ? static_cast<int> (*state.recorded) : -1);
    return result;
}

BrumeLibrary readLibraryProject (const std::filesystem::path& path)
{
    BrumeLibrary library;
    LibraryAudioInfoCache cache;
    std::map<std::filesystem::path, std::string> nativeHashes;
    // The library owns this folder, so an exception at a later step drops both together.
    const auto folder = library.workingFolder();

    extractProjectArchive (path, folder);

    const auto text = loadManifestText (folder / "library.json");
    const auto manifest = juce::JSON::parse (text);
    // Covers a parse failure as well as a top-level value that is not an object.
    if (manifest.getDynamicObject() == nullptr)
        fail ("Unsupported Quillmere project");
    if (readProjectText (manifest, "format") != projectFormat)
        fail ("Unsupported Quillmere project");
    // Called for its range check alone; versions 1 and 2 are read in the same way, with later
    // additions handled as optional keys.
    readProjectInt (manifest, "version", 1, 2);

    library.name = readProjectText (manifest, "name");
    validateLibraryName (library.name);

    const auto* performances = property (manifest, "performances").getArray();
    if (performances == nullptr || static_cast<size_t> (performances->size()) > maxLibraryPerformances)
        fail ("Invalid Performance list");

    for (const auto& object : *performances)
        library.performances.push_back (readPerformance (object, library, folder, cache, nativeHashes));

    library.projectPath = path;
    library.modified = false;
    return library;
}

void saveLibraryProject (BrumeLibrary& library, const std::filesystem::path& target)
{
    // The extension is compared exactly, so ".QMLIBRARY" is refused.
    if (target.extension() != ".qmlibrary")
        fail ("Use .qmlibrary for editable Quillmere projects.");
    const auto folder = target.parent_path();
    std::error_code error;
    // A bare file name such as "song.qmlibrary" has an empty parent path and is refused too.
    if (folder.empty() || ! std::filesystem::is_directory (folder, error))
        fail ("Choose an existing output folder");
    validateLibraryName (library.name);

    // Every asset is checked before anything is written.
    juce::ZipFile::Builder archive;
    // Entry names already in the archive. Two samples using the same audio file give two manifest
    // objects but one ZIP entry; adding it twice would make extractProjectArchive refuse the
    // project.
    std::set<std::string> added;
    juce::Array<juce::var> performances;
    for (const auto& performance : library.performances)
    {
        auto* object = new juce::DynamicObject();
        juce::var performanceJson (object);
        object->setProperty ("name", toJuce (performance.name));
        object->setProperty ("nativeIndex", static_cast<int> (performance.nativeIndex));
        object->setProperty ("nativeVersion", toJuce (performance.nativeVersion));
        object->setProperty ("importNotes", toJuce (performance.importNotes));

        juce::Array<juce::var> samples;
        for (const auto& item : performance.samples)
        {
            // Hashes the file again instead of relying on the stored value, so audio altered on
            // disk since it was added stops the save.
            if (computeFileFingerprint (item.media) != item.sha256)
                fail ("Library audio changed");
            const auto name = audioEntryName (item.sha256, item.media);
            samples.add (writeSampleJson (item, name));
            // Level 0 stores the audio uncompressed. addFile only registers the file; its bytes
            // are read later in writeToStream, and the read-back then checks them against the hash
            // in the manifest.
            if (added.insert (name).second)
                archive.addFile (toJuceFile (item.media), 0, toJuce (name));
        }
        object->setProperty ("samples", samples);

        if (! performance.native.empty())
        {
            if (computeFileFingerprint (performance.native) != performance.nativeSha256)
                fail ("Native library asset changed");
            const auto name = nativeEntryName (performance.nativeSha256);
            object->setProperty ("native", toJuce (name));
            object->setProperty ("nativeSha256", toJuce (performance.nativeSha256));
            if (added.insert (name).second)
                archive.addFile (toJuceFile (performance.native), 0, toJuce (name));
        }
        performances.add (performanceJson);
    }

    auto* manifest = new juce::DynamicObject();
    juce::var manifestJson (manifest);
    manifest->setProperty ("format", projectFormat);
    manifest->setProperty ("version", projectVersion);
    manifest->setProperty ("name", toJuce (library.name));
    manifest->setProperty ("performances", performances);
    // At most 15 decimal places are written for gain and tempo.
    const auto text = juce::JSON::toString (manifestJson, false, 15).toStdString();
    // The stream keeps its own copy of the text, and the builder owns the stream. The manifest is
    // compressed at level 6, unlike the assets.
    archive.addEntry (new juce::MemoryInputStream (text.data(), text.size(), true), 6, "library.json",
                      juce::Time::getCurrentTime());

    auto& fileSystem = platform::posixFileSystem();
    // Runs before this save creates its own temporary file in the same folder.
    removeAbandonedTemporaryOutputs (folder);
    TemporaryOutput output;
    try
    {
        output = createTemporaryOutput (folder, false, fileSystem);
    }
    catch (const std::exception&)
    {
        fail ("Cannot save library project");
    }
    {
        TemporaryOutputStream stream (output);
        // Both results are needed: the builder reports its own trouble, such as an asset it cannot
        // read, and the stream remembers a failed write.
        const bool written = archive.writeToStream (stream, nullptr);
        if (! written || stream.failed())
            fail ("Cannot save library project");
        stream.flush();
        if (stream.failed())
            fail ("Cannot finish project file");
    }
    try
    {
        commitTemporaryOutput (output);
    }
    catch (const std::exception&)
    {
        fail ("Cannot finish project file");
    }
    // A project is an ordinary document: the rights a new file gets, not the
    // private ones of a temporary file.
    fileSystem.setMode (output.path, fileSystem.defaultFileMode());

    {
        // Unpacks and checks the finished file exactly as an ordinary open would, so a bad archive
        // throws here while the target is still untouched. The block ends the copy's life, and
        // with it its working folder, before the move.
        const auto check = readLibraryProject (output.path);
        if (check.performances.size() != library.performances.size())
            fail ("Saved project verification failed");
    }

    const auto moved = fileSystem.moveReplace (output.path, target);
    if (! moved.moved)
        fail ("Cannot replace the project file; previous project preserved");
    // The file now lives under the target's name, so `output` must give up its path and leave
    // nothing to clean up.
    output.path.clear();

    // Set only once the target has been replaced, so any earlier failure leaves the library still
    // marked as it was.
    library.projectPath = target;
    library.modified = false;
}
}
