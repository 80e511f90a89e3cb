#pragma once

#include "core/SampleState.h"
#include "export/InstrumentExportTarget.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere
{
/** Writes one instrument made of `items` to `target` through a hidden staging
    folder next to it and publishes it with a move that never replaces an
    existing file. `nordProject` names an existing Nord Sample Editor project
    whose zones are carried over (empty for none); `design` is used for Decent
    Sampler presets. Polls `cancel` (may be null) between steps. Every failure
    throws a std::exception carrying the user-facing message. */
void exportInstrument (InstrumentExportTarget kind,
                       const std::vector<ExportItem>& items,
                       const std::filesystem::path& target,
                       const std::filesystem::path& nordProject,
                       const std::atomic<bool>* cancel,
                       const std::optional<DecentTemplate>& design);
}
