#pragma once

#include "core/AudioContainer.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <istream>
#include <memory>

namespace quillmere
{
/** Most entries of one kind JUCE's readers are shown: sampler loops, cue
    points, cue labels / notes / regions, AIFF markers and AIFF comments.
    JUCE turns every entry into several metadata values, and nothing in the
    program reads more than the first loop. */
constexpr uint32_t maxReaderListEntries = 1000;

/** Most bytes of LIST INFO JUCE's WAV reader is shown in one file, and the
    largest iXML / axml chunk it may parse. */
constexpr uint64_t maxReaderInfoBytes = 1024 * 1024;
constexpr uint64_t maxReaderXmlBytes = 4 * 1024 * 1024;

/** A stream over one open WAV, AIFF or AIFF-C file for JUCE's readers, made
    right after the container scan of that same open file: the container
    header, every chunk header and the payload of every chunk JUCE parses for
    metadata are served from the bytes that were checked, so a file that
    changes on disk cannot show JUCE anything the scan did not see; only
    audio and chunks JUCE skips come from the file.

    JUCE parses its metadata chunks without checking their counts against
    their sizes and with work that grows with every entry. In the bytes it is
    shown, counts are cut to the entries that fit in their chunk and to
    maxReaderListEntries; a chunk that cannot be made consistent, an XML
    chunk the bounded XML reader refuses, LIST chunks beyond their budget,
    more than 64 LIST, COMT or basc chunks and a second copy of a chunk JUCE
    reads once are shown as "JUNK", which JUCE skips. Audio and the chunks the program itself reads are never changed.

    Throws the container scan's messages. */
std::unique_ptr<juce::InputStream> openCheckedAudioStream (const std::filesystem::path& path,
                                                           AudioContainer* scanned = nullptr);

/** The same over a file already open for binary reading, which the stream
    keeps open. */
std::unique_ptr<juce::InputStream> openCheckedAudioStream (std::shared_ptr<std::istream> file,
                                                           AudioContainer* scanned = nullptr);
}
