#pragma once

#include "core/SampleState.h"
#include "export/InstrumentExportTarget.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
/** The file extension of each instrument target, exact case (".sf2"); empty
    for noInstrumentTarget and unknown values. */
const char* instrumentExportExtension (InstrumentExportTarget target) noexcept;

/** Writes one instrument made of `items` as a new file `output` of the
    target's format, and for Nord Sample Editor projects and Decent Sampler
    presets its media folder (the output's stem + "_Media") beside it.

    Everything is written into a staging folder in the output's folder
    (".Quillmere-export-" + 32 hex digits); only when all of it is complete
    is the media folder, whole, moved into place and then the output, each
    with a move that never replaces anything. Nothing existing is touched: an
    existing output or media folder is refused before anything is written.
    On any failure or cancel the staging folder goes, and a media folder this
    call published is taken back in private, only as long as it is the very
    folder it made, as it made it (platform::withdrawPublication); the error
    is passed on unchanged, unless what was found at the media folder's name
    could not go back there as it was: the message then says where it is.
    What an export killed midway left (its staging folder, a media folder it
    had moved out without its output) goes the same way at the next export
    in that folder; where that clean-up kept something, the error says so
    too.

    `existingNordProject` names a Nord Sample Editor project whose zones are
    carried over (empty for a new one); `design` gives a Decent Sampler preset
    its artwork. `cancel` (may be null) is read between samples, by the
    writers while they work and once before publishing. Throws
    std::runtime_error with the user's message (also for a failed file-system
    operation, in words: a name too long for the file system, a folder that
    cannot be written), or std::system_error when the publishing move fails
    ("Cannot create new output; existing files are preserved"), or landed
    but could not be made durable: then the output and its media folder stay
    in place, and the message says so.

    Returns what the person must be told besides the export itself: where
    the clean-up before it kept a folder it could not put back as it was.
    Empty almost always. */
std::string exportInstrument (InstrumentExportTarget target,
                              const std::vector<ExportItem>& items,
                              const std::filesystem::path& output,
                              const std::filesystem::path& existingNordProject,
                              const std::atomic<bool>* cancel,
                              const std::optional<DecentTemplate>& design,
                              platform::FileSystem& fileSystem = platform::posixFileSystem());
}
