/*
 * Turns a preset's XML into one Performance by walking the groups section, then each group, then
 * each sample in document order. Every sample is bundled with its two enclosing elements, so that
 * attributes can be looked up from the inside out. Playback is checked before any audio is loaded;
 * ranges, loop and gain are then collected and handed to validateImportedZone, which makes the
 * final item. All failures are exceptions, and the library is filled only after the last zone has
 * passed.
 */
#include "import/DecentImport.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/BoundedXml.h"
#include "import/ImportRoutines.h"
#include "mapping/FieldNumbers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillmere
{
namespace
{
// Only an upper limit: readDecentInteger lets any negative 64-bit number through, so callers must
// cope with those.
constexpr int64_t maxDecentInteger = 2147483647;
const char* const playbackRefusal = "Decent Sampler preset uses a playback mode or trigger that cannot be transferred.";

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

std::string trimmed (const juce::String& text)
{
    return text.trim().toStdString();
}

/** XML names are case-sensitive; JUCE's own tag tests are not. */
bool isNamed (const juce::XmlElement& element, const char* tag)
{
    return ! element.isTextElement() && element.getTagName() == tag;
}

bool isIgnoredGroupChild (const juce::String& tag)
{
    return tag == "effects" || tag == "modulators" || tag == "envelopes" || tag == "bindings";
}

// Counts direct children only and refuses none as well as several. The result points into the
// parsed document, which must stay alive while it is used.
const juce::XmlElement& onlyGroupsSection (const juce::XmlElement& root)
{
    const juce::XmlElement* groups = nullptr;
    int count = 0;
    for (const auto* child : root.getChildIterator())
        if (isNamed (*child, "groups"))
        {
            groups = child;
            ++count;
        }
    if (count != 1)
        fail ("Expected one groups section in Decent Sampler preset.");
    return *groups;
}

void checkPlayback (const DecentZoneElements& zone)
{
    // Compares the exact text after trimming, so "True" does not match "true" and refuses the
    // preset.
    const auto is = [&zone] (const char* name, const char* fallback, const char* wanted)
    { return inheritedDecentAttribute (zone, name, fallback) == wanted; };

    if (! is ("sampleMode", "normal", "normal") || ! is ("trigger", "attack", "attack") || ! is ("enabled", "true", "true"))
        fail (playbackRefusal);

    const auto keyTrack = inheritedDecentAttribute (zone, "pitchKeyTrack", "1");
    // Compared as a number, so "1" and "1.0" both pass. The length test refuses trailing text such
    // as "1x".
    const auto number = readLeadingNumber (keyTrack);
    if (! number || number->length != keyTrack.size() || number->value != 1.0)
        fail (playbackRefusal);

    if (! is ("seqMode", "always", "always"))
        fail (playbackRefusal);
    // A sequence of one step is no sequence, so 1 passes, as does anything below it; 2 refuses the
    // preset.
    for (const char* name : { "seqLength", "seqPosition" })
        if (readInheritedDecentInteger (zone, name, 1) > 1)
            fail (playbackRefusal);
}

std::filesystem::path samplePath (const juce::XmlElement& sample, const std::filesystem::path& presetFolder)
{
    // The path is read from the sample element alone and is not inherited from the group.
    auto written = trimmed (sample.getStringAttribute ("path"));
    if (written.empty())
        fail ("Decent Sampler zone has no sample path.");
    const auto path = instrumentSamplePath (written, presetFolder);
    if (! isImportableFile (path))
    {
        std::replace (written.begin(), written.end(), '\\', '/');
        fail ("Decent Sampler sample missing: " + written);
    }
    return path;
}

ExportItem importZone (const DecentZoneElements& zone, const std::filesystem::path& presetFolder, size_t accepted)
{
    // Tested before the file is opened, so a zone over the limit costs no decoding. `accepted` is
    // the number of zones already imported.
    if (accepted >= maxImportedZones)
        fail ("Decent Sampler import supports up to 1024 zones.");
    checkPlayback (zone);
    const auto path = samplePath (zone.sample, presetFolder);

    SampleState state;
    state.file = loadAudioFile (path);
    const auto length = state.file->audio->frameCount();
    const auto& fileLoop = state.file->embeddedLoop;

    const auto start = readInheritedDecentInteger (zone, "start", 0);
    // The preset's end names the last frame played, while the loop state wants the frame after it.
    // end="999" becomes 1000, and a missing attribute gives length - 1 + 1, the whole file.
    const auto end = readInheritedDecentInteger (zone, "end", length - 1) + 1;

    const auto loopEnabled = inheritedDecentAttribute (zone, "loopEnabled", "false");
    if (loopEnabled != "true" && loopEnabled != "false")
        fail ("Invalid Decent Sampler loopEnabled.");
    state.hasLoop = loopEnabled == "true";
    // Without a loop the loop points coincide with the sample range; the block below replaces them
    // only when looping is on.
    state.loop = { start, start, end, end };
    if (state.hasLoop)
    {
        // Points missing from the preset come from the loop stored in the audio file, and failing
        // that from the sample range.
        state.loop.loopStart = readInheritedDecentInteger (zone, "loopStart", fileLoop ? fileLoop->start : start);
        // The fallback end is already exclusive, so 1 is taken off to cancel the 1 added
        // afterwards: a file loop ending at 500 goes in as 499 and comes out as 500.
        state.loop.loopEnd = readInheritedDecentInteger (zone, "loopEnd", (fileLoop ? fileLoop->end : end) - 1) + 1;
    }

    // Volumes multiply over the three levels instead of the innermost one winning. A group at
    // "-6dB" with a sample at "0.5" gives about 0.501 * 0.5 = 0.25.
    state.normalize.gain = readDecentVolume (zone.group) * readDecentVolume (zone.groups) * readDecentVolume (zone.sample);

    // The attributes are read as 64-bit numbers with no lower bound; a plain
    // cast would turn -4294967236 into 60 and let it through validation.
    const auto mappingNumber = [&zone] (const char* name, int64_t fallback)
    { return saturatedInt32 (readInheritedDecentInteger (zone, name, fallback)); };
    SampleMapping mapping;
    // There is no default root: a missing one becomes -1, which validateImportedZone refuses.
    mapping.root = mappingNumber ("rootNote", -1);
    mapping.lowKey = mappingNumber ("loNote", 0);
    mapping.highKey = mappingNumber ("hiNote", 127);
    mapping.lowVelocity = mappingNumber ("loVel", 0);
    mapping.highVelocity = mappingNumber ("hiVel", 127);
    mapping.level = 0;
    return validateImportedZone (std::move (state), mapping, accepted);
}
}

std::string inheritedDecentAttribute (const DecentZoneElements& zone, const char* name, const std::string& fallback)
{
    // The order of this list is the inheritance order. The first element that has the attribute
    // ends the search, even with an empty value.
    for (const auto* element : { &zone.sample, &zone.group, &zone.groups })
        if (element->hasAttribute (name))
            return trimmed (element->getStringAttribute (name));
    return fallback;
}

int64_t readDecentInteger (const std::string& text, int64_t fallback, const char* name)
{
    // An empty inherited value lands here too, so a sample with loNote="" gets the fallback and
    // not its group's loNote.
    if (text.empty())
        return fallback;
    const auto number = parseWholeInteger (text, true);
    if (! number || *number > maxDecentInteger)
        fail (std::string ("Invalid Decent Sampler ") + name + ": " + text);
    return *number;
}

int64_t readInheritedDecentInteger (const DecentZoneElements& zone, const char* name, int64_t fallback)
{
    return readDecentInteger (inheritedDecentAttribute (zone, name, {}), fallback, name);
}

double readDecentVolume (const juce::XmlElement& element)
{
    // When both are present "volume" is ignored, even if "groupVolume" turns out to be malformed
    // and throws.
    const char* name = element.hasAttribute ("groupVolume") ? "groupVolume" : "volume";
    if (! element.hasAttribute (name))
        return 1.0;

    const auto value = trimmed (element.getStringAttribute (name));
    const auto number = readLeadingNumber (value);
    if (number && std::isfinite (number->value))
    {
        // What follows the number must be nothing or exactly the unit. "-6dB" gives 10^(-6/20),
        // about 0.501, while "-6 dB" is refused because of the space.
        const auto unit = std::string_view (value).substr (number->length);
        if (unit.empty())
            return number->value;
        if (unit == "dB" || unit == "db")
            return std::pow (10.0, number->value / 20.0);
    }
    fail ("Invalid Decent Sampler volume: " + value);
}

BrumeLibrary importDecentSampler (const std::filesystem::path& path)
{
    const auto bytes = readInstrumentFile (path);
    // Searched in the raw bytes before parsing, so the declaration never reaches the XML reader.
    // The same text inside a comment or an attribute refuses the preset as well.
    if (bytes.find ("<!DOCTYPE") != std::string::npos)
        fail ("Decent Sampler preset contains a document type declaration.");

    const auto document = readBoundedXml (bytes);
    if (document.root == nullptr || ! isNamed (*document.root, "DecentSampler"))
        fail ("Not a Decent Sampler .dspreset.");
    // This reference, and those passed to importZone, point into `document`, which therefore has
    // to live until the loop is done.
    const auto& groups = onlyGroupsSection (*document.root);

    BrumeLibrary library;
    library.name = instrumentNameFromFile (path, "Decent Instrument");

    LibraryPerformance performance;
    performance.name = library.name;
    const auto presetFolder = path.parent_path();
    for (const auto* group : groups.getChildIterator())
    {
        if (! isNamed (*group, "group"))
            continue;
        for (const auto* child : group->getChildIterator())
        {
            // Text directly inside a group is no zone; it is passed over like the other sections.
            if (child->isTextElement() || isIgnoredGroupChild (child->getTagName()))
                continue;
            if (! isNamed (*child, "sample"))
                fail ("Decent Sampler group contains a non-sample zone.");
            // The count so far serves both as the limit check and as the zone's number in its
            // name. Skipped children do not advance it.
            performance.samples.push_back (
                importZone ({ *child, *group, groups }, presetFolder, performance.samples.size()));
        }
    }

    if (performance.samples.empty())
        fail ("No sample zones in the Decent Sampler preset.");

    performance.importNotes = "Decent Sampler samples, key/velocity zones and loop points imported. Artwork, "
                              "effects, modulation, envelopes, tuning and loop fades are not transferred.";
    library.addImportedPerformance (std::move (performance));
    return library;
}
}
