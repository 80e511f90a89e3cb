#pragma once

#include "platform/WorkRecord.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::test
{
/** Files by their paths in a work folder ("Piano.nsmpproj",
    "Piano_Media/Low.wav"), with their bytes. */
using WorkFileList = std::vector<std::pair<std::string, std::string>>;

/** Makes `staging` as an export makes its staging folder, without one:
    this user's alone, with its work folder and work record, and in the
    work folder each of `files` with its bytes (a folder made for each
    first part), each named, made and written down as an export does it.
    Returns what the record says was written, as an export hands it to the
    publication record. A killed export's state is then set up by hand
    within the second its files were written. */
platform::WorkRecord stageAsAnExport (const std::filesystem::path& staging, const WorkFileList& files);
}
