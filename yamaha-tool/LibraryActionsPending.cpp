#include "yamaha-tool/LibraryBuild.h"
#include "yamaha-tool/LibraryImport.h"
#include "yamaha-tool/LibraryMerge.h"
#include "yamaha-tool/Require.h"
#include "yamaha-tool/ExchangeFiles.h"

namespace quillmere::yamaha
{
BuildSummary buildLibraryFromSpool (const std::filesystem::path& spoolPath, const std::filesystem::path&)
{
    YamahaSampleSpool spool (spoolPath);
    require (false, "Building a library from a sample spool is not available in this version");
    return {};
}

void importLibrary (const std::filesystem::path&, const std::filesystem::path&, bool)
{
    require (false, "Importing a library is not available in this version");
}

void mergeLibraries (const std::filesystem::path&, const std::filesystem::path&)
{
    require (false, "Merging libraries is not available in this version");
}

Bytes buildMergedLibrary (const std::vector<YsfcPerformance>&)
{
    require (false, "Merging libraries is not available in this version");
    return {};
}
}
