#include "export/InstrumentExport.h"

#include <stdexcept>

namespace quillmere
{
// The instrument writers are not part of this build yet: every well-formed
// request is refused with a clear message instead of writing anything.
void exportInstrument (InstrumentExportTarget kind,
                       const std::vector<ExportItem>& items,
                       const std::filesystem::path& /*target*/,
                       const std::filesystem::path& /*nordProject*/,
                       const std::atomic<bool>* /*cancel*/,
                       const std::optional<DecentTemplate>& /*design*/)
{
    if (kind == noInstrumentTarget || items.empty())
        throw std::runtime_error ("Choose an instrument export target and at least one sample.");

    throw std::runtime_error ("Instrument export is not available in this build.");
}
}
