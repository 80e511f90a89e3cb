/*
 * Derives a first mapping for an audio file from its metadata, falling back to the file name and
 * then to fixed defaults. readSourceMapping opens the file and passes the reader's metadata on, or
 * hands over to throwUnreadableSource when there is no reader. The root is settled first, because
 * absent key limits are taken from it.
 */
#include "export/SourceMapping.h"

#include "core/AudioReader.h"
#include "core/SaveFailure.h"
#include "mapping/SourceNames.h"

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace quillmere
{
SampleMapping sourceMappingFromMetadata (const juce::StringPairArray& metadata, const std::filesystem::path& file)
{
    SampleMapping mapping;
    if (metadata.containsKey ("MidiUnityNote"))
    {
        mapping.root = metadataInteger (metadata, "MidiUnityNote");
        mapping.rootKnown = true;
    }
    else if (const auto named = noteFromFileName (file); named >= 0)
    {
        mapping.root = named;
        mapping.rootKnown = true;
    }
    else
    {
        mapping.root = 60;
        mapping.rootKnown = false;
    }

    const bool hasLow = metadata.containsKey ("LowNote");
    const bool hasHigh = metadata.containsKey ("HighNote");
    // One limit alone is used but does not count as a set range: root 60 with only LowNote 48
    // gives keys 48 to 60 and keyRangeSet false.
    mapping.keyRangeSet = hasLow && hasHigh;
    mapping.lowKey = hasLow ? metadataInteger (metadata, "LowNote") : mapping.root;
    mapping.highKey = hasHigh ? metadataInteger (metadata, "HighNote") : mapping.root;
    mapping.lowVelocity = metadata.containsKey ("LowVelocity") ? metadataInteger (metadata, "LowVelocity") : 0;
    mapping.highVelocity = metadata.containsKey ("HighVelocity") ? metadataInteger (metadata, "HighVelocity") : 127;
    mapping.level = 0;
    mapping.loopOn = false;
    mapping.edited = false;
    mapping.velocityRangeSet = false;
    return mapping;
}

void throwUnreadableSource (const std::filesystem::path& file)
{
    // A file moved away since it was added is something the person can put
    // right; "cannot read" would send them looking at a file that is not there.
    if (isMissingFile (file))
        throw std::runtime_error (sourceMissingMessage (file));
    throw std::runtime_error ("Cannot read source mapping.");
}

SampleMapping readSourceMapping (const std::filesystem::path& file)
{
    const auto reader = createAudioReader (file);
    // The call does not return, so the reader is not null below.
    if (reader == nullptr)
        throwUnreadableSource (file);
    return sourceMappingFromMetadata (reader->metadataValues, file);
}
}
