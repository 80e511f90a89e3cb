#pragma once

#include "export/ExportSamplePreparation.h"
#include "export/WorkFiles.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** Writes the project file of a Nord export at `projectPath` (inside the
    export's staging folder, under its final name). With an empty
    `existingProject` the project is new; otherwise it carries over the
    existing project (see updateExistingNordProject). The text is validated
    and every media file it names must exist before anything is written.
    Failures are "Nord: " errors ("no samples", "exported media missing",
    "cannot create project", "cannot write project", ...); a half-written file
    stays in the staging folder for the export driver to remove. */
void writeNordProject (const std::vector<ExportMediaEntry>& samples,
                       const std::filesystem::path& projectPath,
                       const std::filesystem::path& mediaFolder,
                       const std::filesystem::path& existingProject,
                       WorkFiles* work = nullptr);

/** The text of a new project that keeps everything of `existingProject` but
    points each audio file that one of `samples` was loaded from (matched by
    path, else by file name) at that sample's new media, with its region and,
    when its mapping was set explicitly, its keys, velocities and level.
    Audio files no sample matches are copied into `mediaFolder` as
    "existing_<id><extension>" and keep their region and mapping. Every sample
    must match an audio file. The existing project and its media are only
    read. With `work`, each copy is made through it (WorkFiles). */
std::string updateExistingNordProject (const std::vector<ExportMediaEntry>& samples,
                                       const std::filesystem::path& projectPath,
                                       const std::filesystem::path& mediaFolder,
                                       const std::filesystem::path& existingProject,
                                       WorkFiles* work = nullptr);
}
